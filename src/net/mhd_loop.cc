#include "net/mhd_loop.h"

#include <microhttpd.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

using Clock = HttpConnections::Clock;

MhdLoop::MhdLoop(MHD_Daemon *daemon, HttpConnections &connections)
    : daemon_(daemon), connections_(connections) {
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  events_ = ::epoll_create1(EPOLL_CLOEXEC);
  const MHD_DaemonInfo *info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_EPOLL_FD);
  for (const int fd : {info ? info->epoll_fd : -1, wake_}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (fd < 0 || events_ < 0 || ::epoll_ctl(events_, EPOLL_CTL_ADD, fd, &event) != 0) {
      error_ = QString::fromLocal8Bit(std::strerror(errno));
      return;
    }
  }
  thread_ = std::thread([this] { run(); });
}

MhdLoop::~MhdLoop() {
  if (thread_.joinable()) {
    const quint64 one = 1;
    (void)!::write(wake_, &one, sizeof one);
    thread_.join();
  }
  for (const int fd : {wake_, events_})
    if (fd >= 0) ::close(fd);
}

void MhdLoop::run() {
  // The library's own threads keep SIGPIPE from a client that went away; this one is ours.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  for (;;) {
    // Once a connection has closed the library listens again, if it had stopped at its limit
    // or out of descriptors, but only at the start of the next run: without one now, the
    // clients waiting in the backlog would wait for some other event.
    for (quint64 closed = ~quint64(0); closed != connections_.closedSoFar();) {
      closed = connections_.closedSoFar();
      MHD_run(daemon_);
    }
    const std::optional<Clock::duration> late = connections_.closeLate(Clock::now());
    MHD_UNSIGNED_LONG_LONG quiet = 0;
    qint64 wait = MHD_get_timeout(daemon_, &quiet) == MHD_YES
                      ? qint64(std::min<MHD_UNSIGNED_LONG_LONG>(quiet, INT_MAX))
                      : -1;
    if (late) {
      const qint64 due = std::chrono::ceil<std::chrono::milliseconds>(*late).count();
      wait = wait < 0 ? due : std::min(wait, due);
    }
    epoll_event ready[2];
    const int count = ::epoll_wait(events_, ready, 2, int(wait));
    for (int i = 0; i < count; ++i)
      if (ready[i].data.fd == wake_) return;
  }
}
