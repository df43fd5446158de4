#include "net/mhd_loop.h"

#include <microhttpd.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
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
constexpr auto kRetry = std::chrono::milliseconds(100);
// Ready descriptors taken in one turn.
constexpr int kBatch = 64;
}  // namespace

struct MhdThread::Source {
  MhdLoop *loop = nullptr;  // none: the thread's wake-up
  bool listening = false;   // the loop's listening socket, else the library's epoll set
};

MhdThread::MhdThread() : wakeSource_(std::make_unique<Source>()) {
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  events_ = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = wakeSource_.get();
  if (wake_ < 0 || events_ < 0 || ::epoll_ctl(events_, EPOLL_CTL_ADD, wake_, &event) != 0) {
    const int error = errno;
    for (const int own : {wake_, events_})  // no destructor runs for one that throws
      if (own >= 0) ::close(own);
    throw WebupError(errnoText(error));
  }
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error &error) {  // the limit on processes (ulimit -u)
    ::close(wake_);
    ::close(events_);
    throw WebupError(cannotStart(error));
  }
}

MhdThread::~MhdThread() {
  {
    const std::lock_guard lock(lock_);
    stopping_ = true;
  }
  wake();
  thread_.join();
  ::close(wake_);
  ::close(events_);
}

QString MhdThread::cannotStart(const std::system_error &error) {
  return QStringLiteral(
             "cannot start a thread for the web servers: %1 (the limit on processes: "
             "ulimit -u)")
      .arg(errnoText(error.code().value()));
}

void MhdThread::wake() {
  const quint64 one = 1;
  (void)!::write(wake_, &one, sizeof one);
}

void MhdThread::call(const std::function<void()> &job) {
  if (std::this_thread::get_id() == thread_.get_id()) {
    job();
    return;
  }
  std::unique_lock lock(lock_);
  calls_.push_back(job);
  const quint64 mine = ++callsMade_;
  wake();
  done_.wait(lock, [&] { return callsDone_ >= mine; });
}

void MhdThread::schedule(MhdLoop *loop, std::optional<Clock::time_point> due) {
  if (loop->due_) due_.erase({*loop->due_, loop});
  loop->due_ = due;
  if (due) due_.insert({*due, loop});
}

void MhdThread::run() {
  // The library's own threads keep SIGPIPE from a client that went away; this one is ours.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  std::vector<MhdLoop *> touched;
  for (;;) {
    int wait = -1;
    if (!due_.empty()) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(due_.begin()->first - Clock::now());
      wait = int(std::clamp<qint64>(left.count(), 0, INT_MAX));
    }
    epoll_event ready[kBatch];
    const int count = ::epoll_wait(events_, ready, kBatch, wait);
    bool woken = false;
    const auto touch = [&touched](MhdLoop *loop) {
      if (!std::exchange(loop->touched_, true)) touched.push_back(loop);
    };
    for (int i = 0; i < count; ++i) {
      const auto *source = static_cast<const Source *>(ready[i].data.ptr);
      if (!source->loop) {
        woken = true;
        continue;
      }
      if (source->listening) source->loop->takeNewcomers();
      touch(source->loop);
    }
    if (woken) {
      quint64 times = 0;
      (void)!::read(wake_, &times, sizeof times);
      if (poked_.exchange(false))
        for (MhdLoop *loop : loops_)
          if (loop->poked_.exchange(false)) {
            if (loop->onPoke_) loop->onPoke_();
            touch(loop);
          }
    }
    for (const Clock::time_point now = Clock::now(); !due_.empty() && due_.begin()->first <= now;) {
      MhdLoop *loop = due_.begin()->second;
      schedule(loop, std::nullopt);
      touch(loop);
    }
    for (MhdLoop *loop : touched) {
      loop->touched_ = false;
      loop->service();
    }
    touched.clear();
    if (!woken) continue;
    // Loops come and go only here, between two turns: nothing of this turn names one gone.
    std::vector<std::function<void()>> calls;
    {
      const std::lock_guard lock(lock_);
      calls.swap(calls_);
      if (stopping_ && calls.empty()) return;
    }
    for (const auto &job : calls) job();
    {
      const std::lock_guard lock(lock_);
      callsDone_ += calls.size();
    }
    done_.notify_all();
  }
}

MhdLoop::MhdLoop(std::shared_ptr<MhdThread> thread, MHD_Daemon *daemon,
                 HttpConnections &connections, int listenFd, unsigned mostHeld,
                 std::function<void()> onPoke)
    : thread_(std::move(thread)),
      daemon_(daemon),
      connections_(connections),
      acceptor_(listenFd),
      mostHeld_(mostHeld),
      onPoke_(std::move(onPoke)),
      daemonSource_(std::make_unique<MhdThread::Source>(MhdThread::Source{this, false})),
      listenSource_(std::make_unique<MhdThread::Source>(MhdThread::Source{this, true})) {
  const MHD_DaemonInfo *info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_EPOLL_FD);
  daemonFd_ = info ? info->epoll_fd : -1;
  int error = 0;
  thread_->call([&] {
    for (const auto &[fd, source] :
         {std::pair{daemonFd_, daemonSource_.get()}, {acceptor_.listenFd(), listenSource_.get()}}) {
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.ptr = source;
      if (fd < 0 || ::epoll_ctl(thread_->events_, EPOLL_CTL_ADD, fd, &event) != 0) {
        error = fd < 0 ? EBADF : errno;
        detach();
        return;
      }
    }
    thread_->loops_.push_back(this);
    service();
  });
  if (error) throw WebupError(errnoText(error));
}

MhdLoop::~MhdLoop() {
  thread_->call([this] {
    detach();
    std::erase(thread_->loops_, this);
  });
}

void MhdLoop::detach() {
  for (const int fd : {daemonFd_, acceptor_.listenFd()})
    if (fd >= 0) ::epoll_ctl(thread_->events_, EPOLL_CTL_DEL, fd, nullptr);
  thread_->schedule(this, std::nullopt);
}

void MhdLoop::poke() {
  poked_ = true;
  thread_->poked_ = true;
  thread_->wake();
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
  event.data.ptr = listenSource_.get();
  if (::epoll_ctl(thread_->events_, EPOLL_CTL_MOD, acceptor_.listenFd(), &event) == 0)
    listening_ = on;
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

void MhdLoop::service() {
  MHD_run(daemon_);  // also closes those shut, which frees their descriptors
  if (acceptor_.stalled()) acceptor_.refill();
  const Clock::time_point now = Clock::now();
  const std::optional<Clock::duration> late = connections_.closeLate(now);
  listen(!acceptor_.stalled() && libraryHasRoom());
  std::optional<Clock::time_point> due;
  const auto sooner = [&due, now](Clock::duration in) {
    due = due ? std::min(*due, now + in) : now + in;
  };
  MHD_UNSIGNED_LONG_LONG quiet = 0;
  if (MHD_get_timeout(daemon_, &quiet) == MHD_YES)
    sooner(std::chrono::milliseconds(std::min<MHD_UNSIGNED_LONG_LONG>(quiet, INT_MAX)));
  if (late) sooner(*late);
  if (acceptor_.stalled()) sooner(kRetry);
  thread_->schedule(this, due);
}
