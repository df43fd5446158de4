/*
 * Finds two targets that reach one device. Each target becomes a list of HOST:PORT texts it
 * reaches: numeric hosts at once, names through one lookup loop bounded by lookupMs. The lists are
 * then compared in target order. IPv4-mapped IPv6 addresses are written as plain IPv4, so both
 * spellings of one address give the same text.
 */
#include "cli/commands/net/same_device.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <QHash>
#include <chrono>
#include <cstring>

#include "link/alarm.h"
#include "link/epoll_loop.h"
#include "link/host_lookup.h"

namespace {
// An address as "HOST:PORT", an IPv4 address mapped into IPv6 as the IPv4 address it is.
QString addressText(const LinkAddress &a) {
  char text[INET6_ADDRSTRLEN + 16] = {};
  if (a.address.ss_family == AF_INET) {
    const auto *v4 = reinterpret_cast<const sockaddr_in *>(&a.address);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return QString::fromLatin1(text) + ':' + QString::number(ntohs(v4->sin_port));
  }
  const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&a.address);
  const quint16 port = ntohs(v6->sin6_port);
  if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
    ::inet_ntop(AF_INET, v6->sin6_addr.s6_addr + 12, text, sizeof text);
    return QString::fromLatin1(text) + ':' + QString::number(port);
  }
  ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
  QString host = QString::fromLatin1(text);
  // The scope id is kept so that one link-local address on two interfaces gives two different
  // keys.
  if (v6->sin6_scope_id) host += '%' + QString::number(v6->sin6_scope_id);
  return '[' + host + "]:" + QString::number(port);
}

// What each target reaches: its addresses, or its name and port when it has none.
QList<QStringList> reached(const QList<Target> &targets, int lookupMs) {
  QList<QStringList> keys(targets.size());
  EpollLoop loop;
  HostLookup lookup(loop);
  int pending = 0;
  for (qsizetype i = 0; i < targets.size(); ++i) {
    const QByteArray host = targets[i].host.toUtf8();
    const quint16 port = quint16(targets[i].port);
    if (const std::optional<LinkAddress> address = HostLookup::numeric(host, port)) {
      keys[i] << addressText(*address);
      continue;
    }
    ++pending;
    // The callback captures keys and pending by reference, which is valid because the loop runs
    // before this function returns. The last answer to arrive stops the loop.
    lookup.find(host, port, [&, i](const LookupResult &result) {
      for (const LinkAddress &a : result.addresses) keys[i] << addressText(a);
      if (--pending == 0) loop.stop();
    });
  }
  if (pending > 0) {
    // Stops the loop after lookupMs even if lookups are still pending; a target whose lookup did
    // not answer keeps an empty list.
    Alarm enough(loop, [&] { loop.stop(); });
    enough.after(std::chrono::milliseconds(lookupMs));
    loop.run();
  }
  // A name that was not found, or not looked up in time, falls back to its lowercased text and
  // port.
  for (qsizetype i = 0; i < targets.size(); ++i)
    if (keys[i].isEmpty())
      keys[i] << targets[i].host.toLower() + ':' + QString::number(targets[i].port);
  return keys;
}
}  // namespace

std::optional<SameDevice> sameDevice(const QList<Target> &targets, int lookupMs) {
  if (targets.size() < 2) return std::nullopt;
  const QList<QStringList> keys = reached(targets, lookupMs);
  QHash<QString, qsizetype> first;
  for (qsizetype i = 0; i < targets.size(); ++i) {
    for (const QString &key : keys[i]) {
      const auto seen = first.constFind(key);
      if (seen != first.cend() && *seen != i) return SameDevice{*seen, i, key};
    }
    // A target's keys are added only after they are checked, so they are compared only with
    // earlier targets. Any key shared with an earlier target has already returned above.
    for (const QString &key : keys[i]) first.insert(key, i);
  }
  return std::nullopt;
}
