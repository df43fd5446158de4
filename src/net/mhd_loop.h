#pragma once

#include <functional>
#include <thread>

#include "net/http_acceptor.h"
#include "net/http_connections.h"

struct MHD_Daemon;

// Runs a libmicrohttpd daemon started without a thread or a listening socket of its own
// (MHD_USE_EPOLL | MHD_USE_NO_LISTEN_SOCKET): a thread waits on the daemon's epoll set and the
// listening socket, takes each newcomer itself and hands it to the library, and between two runs
// closes the connections whose request is late. The library, at its limit or out of descriptors,
// would leave newcomers in the backlog while idle connections keep their places; taking them here
// lets a newcomer take the place of the connection that has waited longest. Closing here keeps
// every connection on one thread, with no lock.
class MhdLoop {
 public:
  // Takes listenFd. mostHeld is the library's own limit on connections. onPoke runs on the
  // loop's thread after each poke(), before the library runs again: where connections held
  // back (MHD_suspend_connection) are resumed, since the library is used on this thread only.
  // Throws WebupError when it cannot run.
  MhdLoop(MHD_Daemon *daemon, HttpConnections &connections, int listenFd, unsigned mostHeld,
          std::function<void()> onPoke = {});
  ~MhdLoop();  // stops the thread; the daemon is then the caller's to stop

  // From any thread: runs onPoke soon on the loop's thread.
  void poke();
  MhdLoop(const MhdLoop &) = delete;
  MhdLoop &operator=(const MhdLoop &) = delete;

 private:
  void run();
  void takeNewcomers();
  bool libraryHasRoom() const;
  void listen(bool on);

  MHD_Daemon *daemon_;
  HttpConnections &connections_;
  HttpAcceptor acceptor_;
  unsigned mostHeld_;
  bool listening_ = true;
  std::function<void()> onPoke_;
  int wake_ = -1;    // an eventfd, written once to stop
  int poked_ = -1;   // an eventfd, written by poke()
  int events_ = -1;  // epoll over the daemon's epoll set, the listening socket, wake_, poked_
  std::thread thread_;
};
