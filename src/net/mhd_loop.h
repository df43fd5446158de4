#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "net/http_acceptor.h"
#include "net/http_connections.h"

struct MHD_Daemon;
class MhdLoop;

// One thread that runs any number of libmicrohttpd daemons (MhdLoop), each started without a
// thread of its own: one epoll set holds every daemon's own epoll set and listening socket, and
// a daemon runs only when one of its descriptors is ready or its next deadline has come. A bench
// of a thousand devices' web servers is a few of these, not a thousand threads.
class MhdThread {
 public:
  // Throws WebupError when no thread or descriptor can be had for it.
  MhdThread();
  ~MhdThread();  // every loop on it must have gone first
  MhdThread(const MhdThread &) = delete;
  MhdThread &operator=(const MhdThread &) = delete;

  // Why the thread could not start, for a caller that starts several: its words for the user.
  static QString cannotStart(const std::system_error &error);

  struct Source;  // what a descriptor in the epoll set belongs to

 private:
  friend class MhdLoop;
  // Runs job on the thread and waits for it; at once when called on it.
  void call(const std::function<void()> &job);
  void wake();
  void run();
  void schedule(MhdLoop *loop, std::optional<HttpConnections::Clock::time_point> due);

  int events_ = -1;  // epoll over every loop's descriptors and wake_
  int wake_ = -1;    // an eventfd: a call, a poke or the stop
  std::unique_ptr<Source> wakeSource_;
  std::mutex lock_;
  std::condition_variable done_;
  std::vector<std::function<void()>> calls_;  // under lock_
  quint64 callsDone_ = 0, callsMade_ = 0;     // under lock_
  bool stopping_ = false;                     // under lock_
  std::atomic<bool> poked_ = false;
  std::vector<MhdLoop *> loops_;                                            // on the thread only
  std::set<std::pair<HttpConnections::Clock::time_point, MhdLoop *>> due_;  // on the thread only
  std::thread thread_;
};

// A libmicrohttpd daemon started without a thread or a listening socket of its own
// (MHD_USE_EPOLL | MHD_USE_NO_LISTEN_SOCKET), run on an MhdThread: the thread takes each
// newcomer itself from the listening socket, hands it to the library, and between two runs
// closes the connections whose request is late. The library, at its limit or out of
// descriptors, would leave newcomers in the backlog while idle connections keep their places;
// taking them here lets a newcomer take the place of the connection that has waited longest.
// Everything of one daemon happens on its thread, with no lock.
class MhdLoop {
 public:
  // Takes listenFd. mostHeld is the library's own limit on connections. onPoke runs on the
  // thread after each poke(), before the library runs again: where connections held back
  // (MHD_suspend_connection) are resumed, since the library is used on that thread only.
  // Throws WebupError when it cannot run.
  MhdLoop(std::shared_ptr<MhdThread> thread, MHD_Daemon *daemon, HttpConnections &connections,
          int listenFd, unsigned mostHeld, std::function<void()> onPoke = {});
  ~MhdLoop();  // off the thread when this returns; the daemon is then the caller's to stop

  // From any thread: runs onPoke soon on the loop's thread.
  void poke();
  MhdLoop(const MhdLoop &) = delete;
  MhdLoop &operator=(const MhdLoop &) = delete;

 private:
  friend class MhdThread;
  void attach();
  void detach();
  void service();  // runs the library, closes the late, and says when to run again
  void takeNewcomers();
  bool libraryHasRoom() const;
  void listen(bool on);

  std::shared_ptr<MhdThread> thread_;
  MHD_Daemon *daemon_;
  HttpConnections &connections_;
  HttpAcceptor acceptor_;
  unsigned mostHeld_;
  bool listening_ = true;
  std::function<void()> onPoke_;
  std::atomic<bool> poked_ = false;
  int daemonFd_ = -1;  // the library's epoll set
  std::unique_ptr<MhdThread::Source> daemonSource_, listenSource_;
  std::optional<HttpConnections::Clock::time_point> due_;  // in the thread's due_
  bool touched_ = false;                                   // to be serviced at the end of this turn
};
