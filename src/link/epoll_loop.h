#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "core/file_handle.h"
#include "link/readiness.h"

// Readiness from epoll, on the one thread that calls run(): the command line's loop, for one
// device or thousands. A turn costs one epoll_wait and the calls of the clients that are ready;
// a deadline that moves later, as the answer time-out does on every block, costs nothing until
// it is due.
class EpollLoop : public Readiness {
 public:
  EpollLoop();
  ~EpollLoop() override;
  EpollLoop(const EpollLoop &) = delete;
  EpollLoop &operator=(const EpollLoop &) = delete;

  std::unique_ptr<Watch> watch(Client &client) override;
  void post(std::function<void()> job) override;
  void expectPost() override { ++expected_; }

  // Turns until stop() is called (from a client, or a posted job).
  void run();
  void stop() { stopped_ = true; }

  struct Node;

 private:
  friend class EpollWatch;
  void retire(Node *node);
  void change(Node *node, int fd, unsigned interest);
  void schedule(Node *node, std::optional<Clock::time_point> deadline);
  void unlink(Node *node);
  void siftUp(size_t at);
  void siftDown(size_t at);
  void place(size_t at, Node *node);
  int waitMilliseconds() const;
  void runDue();
  void runPosted();
  bool waitInSolo();

  FileHandle epoll_;
  FileHandle wake_;  // an eventfd: post() from another thread ends the wait
  bool stopped_ = false;
  // The deadlines as a binary heap, the earliest first: every client moves its deadline on
  // every block (an answer time, a flash delay, an idle time), each in O(log n).
  std::vector<Node *> deadlines_;
  int watched_ = 0;                // nodes with a descriptor to watch
  Node *lastWatched_ = nullptr;    // the node that took a descriptor last, while it watches
  std::atomic<int> expected_ = 0;  // posts announced and not yet run
  std::vector<Node *> retired_;    // freed once the turn that may still name them has ended
  std::mutex postedLock_;
  std::deque<std::function<void()>> posted_;
};
