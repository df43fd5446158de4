/*
 * Readiness loop over epoll: each watch owns a node holding its descriptor, its interest and a
 * place in a min-heap of deadlines. run() waits for events or the earliest deadline, hands ready
 * directions to clients, runs due deadlines, then deletes nodes retired during the round. Jobs
 * from other threads queue under a lock and wake the wait through an eventfd registered with a
 * null node.
 */
#include "link/epoll_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/errno_text.h"
#include "core/errors.h"

struct EpollLoop::Node {
  Client *client;
  int fd = -1;
  unsigned interest = 0;
  bool dead = false;
  static constexpr size_t kNotTimed = size_t(-1);
  size_t slot = kNotTimed;  // its place in the heap of deadlines
  Clock::time_point deadline{};
};

namespace {
// The loop cannot go on: an I/O failure like any other, for the command's front door to tell.
[[noreturn]] void epollFailed() { throw WebupError("epoll: " + errnoText()); }
}  // namespace

class EpollWatch : public Readiness::Watch {
 public:
  EpollWatch(EpollLoop &loop, EpollLoop::Node *node) : loop_(loop), node_(node) {}
  // The node is retired, not deleted, since an event batch being handled may still point at it.
  ~EpollWatch() override { loop_.retire(node_); }
  void setDescriptor(int fd, unsigned interest) override { loop_.change(node_, fd, interest); }
  void setDeadline(std::optional<Readiness::Clock::time_point> deadline) override {
    loop_.schedule(node_, deadline);
  }

 private:
  EpollLoop &loop_;
  EpollLoop::Node *node_;
};

namespace {
uint32_t epollEvents(unsigned interest) {
  return (interest & Readiness::Readable ? EPOLLIN : 0u) |
         (interest & Readiness::Writable ? EPOLLOUT : 0u);
}
}  // namespace

EpollLoop::EpollLoop() {
  epoll_ = FileHandle(::epoll_create1(EPOLL_CLOEXEC));
  if (epoll_.isOpen()) wake_ = FileHandle(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // Covers both failures: when epoll_create1 fails, wake_ is never opened.
  if (!wake_.isOpen()) epollFailed();
  epoll_event event{EPOLLIN, {.ptr = nullptr}};  // no node: the wake-up
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &event);
}

EpollLoop::~EpollLoop() {
  for (Node *node : retired_) delete node;
}

std::unique_ptr<Readiness::Watch> EpollLoop::watch(Client &client) {
  return std::make_unique<EpollWatch>(*this, new Node{&client});
}

void EpollLoop::retire(Node *node) {
  change(node, -1, 0);
  unlink(node);
  // Marked dead so that an event for it already fetched in this batch is skipped; run() deletes it
  // after the batch.
  node->dead = true;
  retired_.push_back(node);
}

// A client takes its descriptor out (fd -1) before it closes it, so a number the system hands
// out again is never mistaken for the old one.
void EpollLoop::change(Node *node, int fd, unsigned interest) {
  if (fd < 0) interest = 0;
  if (fd == node->fd && interest == node->interest) return;
  bool registered = node->fd >= 0 && node->interest;
  // Removed when the descriptor changes or interest drops to 0; new interest on the same
  // descriptor becomes a MOD below.
  if (registered && (fd != node->fd || !interest)) {
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, node->fd, nullptr);
    registered = false;
  }
  if (interest) {
    epoll_event event{epollEvents(interest), {.ptr = node}};
    ::epoll_ctl(epoll_.get(), registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event);
  }
  // watched_ counts nodes with interest, and lastWatched_ is the latest node to gain it, for
  // waitInSolo. Example: A watched (1, A), B watched (2, B), B dropped (1, null): solo waiting
  // stays off until some node gains interest again.
  if (!node->interest != !interest) {
    watched_ += interest ? 1 : -1;
    if (interest) lastWatched_ = node;
    if (!interest && node == lastWatched_) lastWatched_ = nullptr;
  }
  node->fd = fd;
  node->interest = interest;
}

void EpollLoop::schedule(Node *node, std::optional<Clock::time_point> deadline) {
  if (!deadline) return unlink(node);
  // A deadline moved later can only sink in the heap; a new or earlier one can only rise.
  const bool later = node->slot != Node::kNotTimed && *deadline > node->deadline;
  node->deadline = *deadline;
  if (node->slot == Node::kNotTimed) {
    deadlines_.push_back(node);
    node->slot = deadlines_.size() - 1;
  }
  later ? siftDown(node->slot) : siftUp(node->slot);
}

void EpollLoop::unlink(Node *node) {
  if (node->slot == Node::kNotTimed) return;
  const size_t at = node->slot;
  node->slot = Node::kNotTimed;
  Node *last = deadlines_.back();
  deadlines_.pop_back();
  if (last == node) return;
  // The last node fills the hole and may belong above or below it; siftUp starts from wherever
  // siftDown left it.
  place(at, last);
  siftDown(at);
  siftUp(last->slot);
}

void EpollLoop::place(size_t at, Node *node) {
  deadlines_[at] = node;
  node->slot = at;
}

void EpollLoop::siftUp(size_t at) {
  Node *node = deadlines_[at];
  while (at > 0) {
    const size_t parent = (at - 1) / 2;
    if (deadlines_[parent]->deadline <= node->deadline) break;
    place(at, deadlines_[parent]);
    at = parent;
  }
  place(at, node);
}

void EpollLoop::siftDown(size_t at) {
  Node *node = deadlines_[at];
  for (;;) {
    size_t child = 2 * at + 1;
    if (child >= deadlines_.size()) break;
    if (child + 1 < deadlines_.size() &&
        deadlines_[child + 1]->deadline < deadlines_[child]->deadline)
      ++child;
    if (node->deadline <= deadlines_[child]->deadline) break;
    place(at, deadlines_[child]);
    at = child;
  }
  place(at, node);
}

int EpollLoop::waitMilliseconds() const {
  return deadlines_.empty() ? -1 : millisecondsUntil(deadlines_.front()->deadline);
}

void EpollLoop::post(std::function<void()> job) {
  {
    const std::lock_guard lock(postedLock_);
    posted_.push_back(std::move(job));
    if (expected_ > 0) --expected_;
  }
  const uint64_t one = 1;
  // Each write adds to the eventfd counter; the single read in runPosted resets it, however many
  // jobs came.
  [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
}

void EpollLoop::run() {
  constexpr int kBatch = 256;
  epoll_event events[kBatch];
  stopped_ = false;
  while (!stopped_) {
    // When the client did the solo wait itself, no epoll event is read this round; only due
    // deadlines run.
    const int n = waitInSolo() ? 0 : ::epoll_wait(epoll_.get(), events, kBatch, waitMilliseconds());
    if (n < 0 && errno != EINTR) epollFailed();
    for (int i = 0; i < n && !stopped_; ++i) {
      auto *node = static_cast<Node *>(events[i].data.ptr);
      if (!node) {
        runPosted();
        continue;
      }
      if (node->dead) continue;
      const uint32_t e = events[i].events;
      unsigned ready = 0;
      // Errors and hang-ups count as both directions, so the client meets the failure in whichever
      // call it waits on; directions it did not ask for are masked off.
      if (e & (EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLRDHUP)) ready |= Readable;
      if (e & (EPOLLOUT | EPOLLERR | EPOLLHUP)) ready |= Writable;
      ready &= node->interest;
      if (ready) node->client->ready(ready);
    }
    if (!stopped_) runDue();
    for (Node *node : retired_) delete node;
    retired_.clear();
  }
}

// One device and nothing else (no other descriptor, no other deadline, no job to come from
// another thread): its client waits in its own read. A transfer to one device then costs what
// a blocking client costs, a send and a receive a block.
bool EpollLoop::waitInSolo() {
  // Blocking in the client's read is only sound when nothing else can become ready meanwhile: one
  // watched node, read-only interest, at most its own deadline, no job posted or expected.
  if (watched_ != 1 || expected_ > 0) return false;
  Node *node = lastWatched_;
  if (!node || node->interest != Readable) return false;
  if (!deadlines_.empty() && (deadlines_.front() != node || deadlines_.size() > 1)) return false;
  {
    const std::lock_guard lock(postedLock_);
    if (!posted_.empty()) return false;
  }
  const int wait = waitMilliseconds();
  // With no deadline the wait is 1<<30 ms; a false return sends run() to epoll_wait as usual.
  return node->client->waitInRead(std::chrono::milliseconds(wait < 0 ? 1 << 30 : wait));
}

void EpollLoop::runDue() {
  const Clock::time_point now = Clock::now();
  // A client that is due may set a new deadline: it lies past `now`, so this ends.
  while (!deadlines_.empty() && deadlines_.front()->deadline <= now && !stopped_) {
    Node *node = deadlines_.front();
    // Unlinked before due() so the client may set a new deadline from inside it.
    unlink(node);
    node->client->due();
  }
}

void EpollLoop::runPosted() {
  uint64_t count;
  [[maybe_unused]] const auto read = ::read(wake_.get(), &count, sizeof count);
  std::deque<std::function<void()>> jobs;
  {
    const std::lock_guard lock(postedLock_);
    // Jobs run outside the lock, so a job may post another; that one waits for the next wake-up.
    jobs.swap(posted_);
  }
  for (auto &job : jobs) job();
}
