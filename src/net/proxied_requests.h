#pragma once

#include <QByteArray>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "net/http_proxy.h"

struct MHD_Connection;

// The requests of `serve --proxy` on the server's thread: each one's body as it comes (within
// the server's limit), then the request passed on while its connection is held back
// (MHD_suspend_connection), and let go once the answer is in, or when the server stops.
class ProxiedRequests {
 public:
  // poke: from the proxy's thread, asks the server's loop for a wake() between two runs.
  ProxiedRequests(HttpProxy &proxy, std::function<void()> poke)
      : proxy_(proxy), poke_(std::move(poke)) {}

  void open(MHD_Connection *c) { calls_[c]; }
  bool has(MHD_Connection *c) const { return calls_.count(c) != 0; }
  void append(MHD_Connection *c, const char *data, size_t size);
  // The request is whole: passes it on and holds the connection back (nothing), or, once it
  // has been let go, the answer.
  std::optional<ProxyAnswer> step(MHD_Connection *c, const char *method, const char *url);
  void forget(MHD_Connection *c) { calls_.erase(c); }
  // Between two runs of the library: lets go of each connection whose answer is in.
  void wake();
  // Before the daemon stops: lets go of every one, which then gets 502.
  void endAll();

 private:
  struct Mailbox {
    std::mutex mutex;
    std::optional<ProxyAnswer> answer;
  };
  struct Call {
    QByteArray body;
    bool sent = false, held = false, ending = false;
    std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
  };

  HttpProxy &proxy_;
  std::function<void()> poke_;
  std::unordered_map<MHD_Connection *, Call> calls_;
};
