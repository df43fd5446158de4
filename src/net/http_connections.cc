/*
 * Keeps one record per library connection, keyed by its pointer, each with the deadline for its
 * next whole request. makeRoom and closeLate shut connections without erasing them; shutHeld_
 * counts those until closed() drops them. This way the limit check counts only live ones.
 */
#include "net/http_connections.h"

#include <sys/socket.h>

HttpConnections::Connection *HttpConnections::opened(const void *key, int fd,
                                                     Clock::time_point now) {
  Connection &connection = connections_[key];
  connection = {fd, now + timeout_, 0, false};
  return &connection;
}

HttpConnections::Connection *HttpConnections::find(const void *key) {
  const auto it = connections_.find(key);
  return it == connections_.end() ? nullptr : &it->second;
}

void HttpConnections::closed(const void *key) {
  const auto it = connections_.find(key);
  if (it == connections_.end()) return;
  // A shut record leaves the shutHeld_ count as it goes, keeping that count to shut records still
  // held.
  if (it->second.shut) --shutHeld_;
  connections_.erase(it);
}

void HttpConnections::shut(Connection &connection) {
  if (connection.shut) return;
  // The library owns the descriptor: it sees the end and closes it on its next run.
  ::shutdown(connection.fd, SHUT_RDWR);
  connection.shut = true;
  connection.due.reset();
  ++shutHeld_;
}

bool HttpConnections::makeRoom(bool outOfDescriptors) {
  // Shut ones are not counted: with most_ 256, 260 held and 5 shut, 255 are live, so there is room
  // without shutting.
  if (!outOfDescriptors && connections_.size() - shutHeld_ < most_) return true;
  Connection *oldest = nullptr;
  for (auto &[key, connection] : connections_)
    if (connection.due && (!oldest || *connection.due < *oldest->due)) oldest = &connection;
  if (!oldest) return false;
  shut(*oldest);
  return true;
}

void HttpConnections::answered(Connection &connection, Clock::time_point now) {
  if (connection.shut) return;
  connection.due = now + timeout_;
  connection.bodyBytes = 0;
}

std::optional<HttpConnections::Clock::duration> HttpConnections::closeLate(Clock::time_point now) {
  std::optional<Clock::duration> next;
  for (auto &[key, connection] : connections_) {
    if (!connection.due) continue;
    // A deadline equal to now counts as passed.
    if (*connection.due <= now)
      shut(connection);
    else if (!next || *connection.due - now < *next)
      next = *connection.due - now;
  }
  return next;
}
