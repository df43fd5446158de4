#pragma once

#include <sys/socket.h>

#include <QByteArray>
#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "link/readiness.h"

// One address of a device, as connect() takes it.
struct LinkAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
};

// What a name stands for: its addresses in the order to try them, or why there are none.
struct LookupResult {
  std::vector<LinkAddress> addresses;
  QString error;  // "Host not found", or the resolver's own words
};

// Looks names up off the loop's thread, so that a name that is slow to resolve never holds up the
// other devices: each lookup runs on a worker of a small pool that grows while every worker is
// busy, and its answer comes back through the loop. A numeric address needs no lookup: numeric()
// reads it on the spot.
class HostLookup {
 public:
  using Resolve = std::function<LookupResult(const QByteArray &host, quint16 port)>;
  using Done = std::function<void(const LookupResult &)>;
  using Ticket = quint64;

  // The system's resolver (getaddrinfo), which may block for as long as the name servers take.
  static LookupResult systemResolve(const QByteArray &host, quint16 port);
  // The address when the host is one written in digits (IPv4, or IPv6 with or without a zone).
  static std::optional<LinkAddress> numeric(const QByteArray &host, quint16 port);

  explicit HostLookup(Readiness &loop) : HostLookup(loop, systemResolve) {}
  // Answers still to come are dropped; a worker still in the resolver finishes on its own.
  ~HostLookup();
  HostLookup(const HostLookup &) = delete;
  HostLookup &operator=(const HostLookup &) = delete;

  // `done` runs later on the loop's thread, unless the lookup is cancelled first.
  Ticket find(const QByteArray &host, quint16 port, Done done);
  void cancel(Ticket ticket) { pending_.remove(ticket); }

  // For tests: a resolver in place of the system's.
  HostLookup(Readiness &loop, Resolve resolve);

  struct Shared;

 private:
  void deliver(Ticket ticket, const LookupResult &result);

  Readiness &loop_;
  std::shared_ptr<Shared> shared_;
  QHash<Ticket, Done> pending_;
  Ticket next_ = 1;
};
