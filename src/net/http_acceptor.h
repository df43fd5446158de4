#pragma once

#include <sys/socket.h>

#include <optional>

// Takes the clients waiting on the HTTP face's listening socket, one descriptor kept in reserve.
// Out of descriptors, accept() fails and a client would wait in the backlog with no word while
// idle connections keep every place; the reserve is given up to take it instead, and the caller
// makes room by shutting another connection. Used on the server's one thread only.
class HttpAcceptor {
 public:
  explicit HttpAcceptor(int listenFd);  // takes the socket
  ~HttpAcceptor();
  HttpAcceptor(const HttpAcceptor &) = delete;
  HttpAcceptor &operator=(const HttpAcceptor &) = delete;

  int listenFd() const { return listenFd_; }

  struct Client {
    int fd = -1;
    bool outOfDescriptors = false;  // taken with the reserve
    sockaddr_storage address{};
    socklen_t length = sizeof address;
  };
  // The next client waiting, non-blocking; none when no more are, or when none can be taken
  // until a descriptor comes free (stalled() then says so).
  std::optional<Client> next();
  bool stalled() const { return stalled_; }
  // A descriptor may have come free: keeps one in reserve again, and takes clients again once
  // it has.
  void refill();

 private:
  int listenFd_;
  int reserve_ = -1;
  bool stalled_ = false;
};
