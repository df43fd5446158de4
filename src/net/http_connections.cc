#include "net/http_connections.h"

#include <sys/socket.h>

HttpConnections::Connection *HttpConnections::opened(const void *key, int fd,
                                                     Clock::time_point now) {
  if (connections_.size() >= most_) {
    ::shutdown(fd, SHUT_RDWR);
    return nullptr;
  }
  Connection &connection = connections_[key];
  connection = {fd, now + timeout_, 0};
  return &connection;
}

HttpConnections::Connection *HttpConnections::find(const void *key) {
  const auto it = connections_.find(key);
  return it == connections_.end() ? nullptr : &it->second;
}

void HttpConnections::answered(Connection &connection, Clock::time_point now) {
  connection.due = now + timeout_;
  connection.bodyBytes = 0;
}

std::optional<HttpConnections::Clock::duration> HttpConnections::closeLate(Clock::time_point now) {
  std::optional<Clock::duration> next;
  for (auto &[key, connection] : connections_) {
    if (!connection.due) continue;
    if (*connection.due <= now) {
      ::shutdown(connection.fd, SHUT_RDWR);
      connection.due.reset();
    } else if (!next || *connection.due - now < *next) {
      next = *connection.due - now;
    }
  }
  return next;
}
