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

#include "core/errno_text.h"
#include "core/errors.h"

using Clock = HttpConnections::Clock;

namespace {
// Out of descriptors with none in reserve, the loop tries again this often, in case what freed
// one was not a connection of its own.
constexpr qint64 kRetryMs = 100;
}  // namespace

MhdLoop::MhdLoop(MHD_Daemon *daemon, HttpConnections &connections, int listenFd, unsigned mostHeld,
                 std::function<void()> onPoke)
    : daemon_(daemon),
      connections_(connections),
      acceptor_(listenFd),
      mostHeld_(mostHeld),
      onPoke_(std::move(onPoke)) {
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  poked_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  events_ = ::epoll_create1(EPOLL_CLOEXEC);
  const MHD_DaemonInfo *info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_EPOLL_FD);
  for (const int fd : {info ? info->epoll_fd : -1, acceptor_.listenFd(), wake_, poked_}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (fd < 0 || events_ < 0 || ::epoll_ctl(events_, EPOLL_CTL_ADD, fd, &event) != 0) {
      const int error = errno;
      for (const int own : {wake_, poked_, events_})  // no destructor runs for one that throws
        if (own >= 0) ::close(own);
      throw WebupError(errnoText(error));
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
  for (const int fd : {wake_, poked_, events_})
    if (fd >= 0) ::close(fd);
}

void MhdLoop::poke() {
  const quint64 one = 1;
  (void)!::write(poked_, &one, sizeof one);
}

bool MhdLoop::libraryHasRoom() const {
  const MHD_DaemonInfo *info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
  return info && info->num_connections < mostHeld_;
}

void MhdLoop::listen(bool on) {
  if (on == listening_) return;
  // Level-triggered: while the loop cannot take a newcomer, a client in the backlog must not
  // wake it again and again.
  epoll_event event{};
  event.events = on ? uint32_t(EPOLLIN) : 0;
  event.data.fd = acceptor_.listenFd();
  if (::epoll_ctl(events_, EPOLL_CTL_MOD, event.data.fd, &event) == 0) listening_ = on;
}

void MhdLoop::takeNewcomers() {
  // The library's limit leaves a few places for the connections shut and not yet closed; when
  // those are full, the rest wait for its next run.
  while (libraryHasRoom()) {
    std::optional<HttpAcceptor::Client> client = acceptor_.next();
    if (!client) return;
    if (!connections_.makeRoom(client->outOfDescriptors)) {
      ::close(client->fd);  // every place is being answered: the client hears so at once
      continue;
    }
    // The library closes the socket itself when it cannot take it.
    MHD_add_connection(daemon_, client->fd, reinterpret_cast<const sockaddr *>(&client->address),
                       client->length);
  }
}

void MhdLoop::run() {
  // The library's own threads keep SIGPIPE from a client that went away; this one is ours.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  for (;;) {
    MHD_run(daemon_);  // also closes those shut, which frees their descriptors
    if (acceptor_.stalled()) acceptor_.refill();
    const std::optional<Clock::duration> late = connections_.closeLate(Clock::now());
    listen(!acceptor_.stalled() && libraryHasRoom());
    MHD_UNSIGNED_LONG_LONG quiet = 0;
    qint64 wait = MHD_get_timeout(daemon_, &quiet) == MHD_YES
                      ? qint64(std::min<MHD_UNSIGNED_LONG_LONG>(quiet, INT_MAX))
                      : -1;
    const auto sooner = [&wait](qint64 ms) { wait = wait < 0 ? ms : std::min(wait, ms); };
    if (late) sooner(std::chrono::ceil<std::chrono::milliseconds>(*late).count());
    if (acceptor_.stalled()) sooner(kRetryMs);
    epoll_event ready[4];
    const int count = ::epoll_wait(events_, ready, 4, int(wait));
    for (int i = 0; i < count; ++i) {
      if (ready[i].data.fd == wake_) return;
      if (ready[i].data.fd == acceptor_.listenFd()) takeNewcomers();
      if (ready[i].data.fd == poked_) {
        quint64 pokes = 0;
        (void)!::read(poked_, &pokes, sizeof pokes);
        if (onPoke_) onPoke_();
      }
    }
  }
}
