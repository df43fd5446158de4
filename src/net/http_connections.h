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
    std::optional<Clock::time_point> due;  // none while its request is answered, or once shut
    qsizetype bodyBytes = 0;               // of the request on the way, read and dropped
    bool shut = false;                     // by us; the library has yet to see it end
  };

  HttpConnections(std::chrono::seconds timeout, unsigned most) : timeout_(timeout), most_(most) {}

  // Keyed by the library's connection; valid until closed().
  Connection *opened(const void *key, int fd, Clock::time_point now);
  Connection *find(const void *key);
  void closed(const void *key);

  // Room for a newcomer, at the most it holds or when the process is out of descriptors: the
  // connection that has waited longest for its request is shut, as nginx reuses connections, so
  // that a flood of idle or dripping clients cannot keep a real one out. It is also the one
  // whose deadline comes first. A connection being answered keeps its place; false when every
  // one is, and there is no room.
  bool makeRoom(bool outOfDescriptors);

  // The request is whole: no deadline while it is answered.
  static void arrived(Connection &connection) { connection.due.reset(); }
  // Its answer has gone: the next request is due in turn.
  void answered(Connection &connection, Clock::time_point now);

  // Shuts each connection that is past its deadline (the library then sees it end and closes
  // it); how long until the next deadline, if there is one.
  std::optional<Clock::duration> closeLate(Clock::time_point now);

 private:
  void shut(Connection &connection);

  std::chrono::seconds timeout_;
  unsigned most_;
  size_t shutHeld_ = 0;  // of those still held
  std::unordered_map<const void *, Connection> connections_;
};
