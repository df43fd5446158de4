#pragma once

#include <QtGlobal>
#include <chrono>
#include <optional>
#include <unordered_map>

// The open connections of the HTTP face, each with the time by which its next request must have
// arrived whole. libmicrohttpd closes a connection that goes quiet, but one that trickles a byte
// now and then it would keep for ever, and with it one of the few places there are. Used on the
// server's one thread only.
class HttpConnections {
 public:
  using Clock = std::chrono::steady_clock;
  struct Connection {
    int fd = -1;
    std::optional<Clock::time_point> due;  // none while its request is answered
    qsizetype bodyBytes = 0;               // of the request on the way, read and dropped
  };

  HttpConnections(std::chrono::seconds timeout, unsigned most) : timeout_(timeout), most_(most) {}

  // Keyed by the library's connection; valid until closed(). Past the most it holds, a new one
  // is shut at once and not kept: its client sees it end at once rather than wait for a place.
  Connection *opened(const void *key, int fd, Clock::time_point now);
  Connection *find(const void *key);
  void closed(const void *key) {
    connections_.erase(key);
    ++closedSoFar_;
  }
  quint64 closedSoFar() const { return closedSoFar_; }

  // The request is whole: no deadline while it is answered.
  static void arrived(Connection &connection) { connection.due.reset(); }
  // Its answer has gone: the next request is due in turn.
  void answered(Connection &connection, Clock::time_point now);

  // Shuts each connection that is past its deadline (the library then sees it end and closes
  // it); how long until the next deadline, if there is one.
  std::optional<Clock::duration> closeLate(Clock::time_point now);

 private:
  std::chrono::seconds timeout_;
  unsigned most_;
  quint64 closedSoFar_ = 0;
  std::unordered_map<const void *, Connection> connections_;
};
