#pragma once

#include <QString>
#include <thread>

#include "net/http_connections.h"

struct MHD_Daemon;

// Runs a libmicrohttpd daemon started without a thread of its own (MHD_USE_EPOLL alone): a thread
// waits on the daemon's epoll set and calls MHD_run, and between two runs closes the connections
// whose request is late. The library times out a quiet connection only; closing the others here
// keeps every connection on one thread, with no lock.
class MhdLoop {
 public:
  MhdLoop(MHD_Daemon *daemon, HttpConnections &connections);
  ~MhdLoop();  // stops the thread; the daemon is then the caller's to stop
  MhdLoop(const MhdLoop &) = delete;
  MhdLoop &operator=(const MhdLoop &) = delete;

  QString error() const { return error_; }  // why it does not run; empty when it does

 private:
  void run();

  MHD_Daemon *daemon_;
  HttpConnections &connections_;
  int wake_ = -1;    // an eventfd, written once to stop
  int events_ = -1;  // epoll over the daemon's epoll set and wake_
  QString error_;
  std::thread thread_;
};
