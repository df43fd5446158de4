#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// What a connection waits for, and the loop that tells it: a descriptor that is readable or
// writable, and a deadline. Two loops implement it: QSocketNotifier and QTimer on the window's
// thread (QtReadiness), and epoll on one thread of the command line (EpollLoop), for one device
// or thousands. Everything is called on the loop's own thread, except post().
class Readiness {
 public:
  using Clock = std::chrono::steady_clock;
  enum Event : unsigned { Readable = 1, Writable = 2 };

  class Client {
   public:
    // What the descriptor is ready for (Readable, Writable, or both). An error or a hang-up is
    // readable: the next read tells which.
    virtual void ready(unsigned events) = 0;
    // The deadline has come; it is not set any more.
    virtual void due() = 0;
    // The loop has nothing to wait for but this client's descriptor, for reading, and no
    // deadline but this client's own, which falls after `limit`: the client may wait in its own
    // read, up to `limit`, and take what comes, one system call where the loop would make two.
    // False when it would rather the loop waited.
    virtual bool waitInRead(std::chrono::milliseconds limit) {
      (void)limit;
      return false;
    }

   protected:
    ~Client() = default;
  };

  // One client's place in the loop: its descriptor, what it waits for and its deadline.
  class Watch {
   public:
    virtual ~Watch() = default;
    // fd -1 watches no descriptor; interest is a set of Events.
    virtual void setDescriptor(int fd, unsigned interest) = 0;
    virtual void setDeadline(std::optional<Clock::time_point> deadline) = 0;
  };

  virtual ~Readiness() = default;
  // The watch lives as long as the pointer; the loop may still hold it until its turn ends, so
  // it may be dropped from inside its own client's calls.
  virtual std::unique_ptr<Watch> watch(Client &client) = 0;
  // Runs `job` on the loop's thread at its next turn. Safe from any thread, for as long as the
  // loop exists.
  virtual void post(std::function<void()> job) = 0;
  virtual Clock::time_point now() const { return Clock::now(); }
  // A job will be posted from another thread: until it has run, the loop keeps itself free to
  // take it. Each call is matched by the job's own post().
  virtual void expectPost() {}

  // What a millisecond timer waits for a deadline: rounded up, so that it never wakes before it,
  // and 0 for one that has passed.
  static int millisecondsUntil(Clock::time_point deadline) {
    using namespace std::chrono;
    const auto left = ceil<milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<decltype(left)>(left, 0, 1 << 30));
  }
};
