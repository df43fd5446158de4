/*
 * Resolves host names on detached worker threads and hands each answer back to the loop's thread
 * through post(). find() files the callback under a new ticket, announces the coming post with
 * expectPost(), queues a job, and either starts a worker or wakes an idle one. Workers and the
 * HostLookup share one Shared object held by shared_ptr, so a worker can outlive its HostLookup. A
 * worker that waits two seconds with no job ends. The destructor clears owner and loop, so results
 * that arrive later are dropped.
 */
#include "link/host_lookup.h"

#include <netdb.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace {
constexpr int kMostWorkers = 64;
constexpr auto kIdleWorkerLife = std::chrono::seconds(2);

struct Job {
  HostLookup::Ticket ticket;
  QByteArray host;
  quint16 port;
};

std::vector<LinkAddress> addressesOf(const addrinfo *list) {
  std::vector<LinkAddress> addresses;
  for (const addrinfo *a = list; a; a = a->ai_next) {
    // An entry longer than sockaddr_storage is skipped, since the memcpy below would overrun the
    // address.
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    LinkAddress address;
    std::memcpy(&address.address, a->ai_addr, a->ai_addrlen);
    address.length = a->ai_addrlen;
    addresses.push_back(address);
  }
  return addresses;
}

addrinfo streamHints(int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  return hints;
}
}  // namespace

// What the workers and the loop share. The workers outlive neither the process nor this; they
// may outlive the HostLookup, which then only stops them posting.
struct HostLookup::Shared {
  explicit Shared(Resolve r) : resolve(std::move(r)) {}
  const Resolve resolve;
  std::mutex lock;
  std::condition_variable work;
  std::deque<Job> jobs;
  int workers = 0, idle = 0;
  Readiness *loop = nullptr;    // none once the HostLookup is gone
  HostLookup *owner = nullptr;  // touched on the loop's thread only

  void serve(const std::shared_ptr<Shared> &self) {
    std::unique_lock held(lock);
    for (;;) {
      ++idle;
      // The result is false only when the idle time passes with no job while the loop is still
      // set. The predicate also wakes the worker when the destructor clears loop.
      const bool got = work.wait_for(held, kIdleWorkerLife, [&] { return !jobs.empty() || !loop; });
      --idle;
      if (!got || !loop) break;
      Job job = std::move(jobs.front());
      jobs.pop_front();
      // The lock is released around the resolver, so find() and the other workers are not held
      // while a name takes seconds to resolve.
      held.unlock();
      LookupResult result = resolve(job.host, job.port);
      held.lock();
      // The HostLookup may have been destroyed while the resolver ran. Then nothing is posted and
      // the result is dropped.
      if (!loop) break;
      loop->post([self, ticket = job.ticket, result = std::move(result)] {
        // The copy of self keeps Shared alive until the job runs. owner is read again at that
        // point because the HostLookup may be gone by then.
        if (self->owner) self->owner->deliver(ticket, result);
      });
    }
    --workers;
  }
};

LookupResult HostLookup::systemResolve(const QByteArray &host, quint16 port) {
  const addrinfo hints = streamHints(AI_ADDRCONFIG);
  addrinfo *list = nullptr;
  const int status =
      ::getaddrinfo(host.constData(), QByteArray::number(port).constData(), &hints, &list);
  if (status != 0) {
    // These three codes become "Host not found". Any other code keeps the resolver's own text.
    const bool unknown = status == EAI_NONAME || status == EAI_NODATA || status == EAI_FAIL;
    return {{},
            unknown ? QStringLiteral("Host not found")
                    : QString::fromLocal8Bit(::gai_strerror(status))};
  }
  LookupResult result{addressesOf(list), {}};
  ::freeaddrinfo(list);
  if (result.addresses.empty()) result.error = QStringLiteral("Host not found");
  return result;
}

std::optional<LinkAddress> HostLookup::numeric(const QByteArray &host, quint16 port) {
  const addrinfo hints = streamHints(AI_NUMERICHOST | AI_NUMERICSERV);
  addrinfo *list = nullptr;
  if (::getaddrinfo(host.constData(), QByteArray::number(port).constData(), &hints, &list) != 0)
    return std::nullopt;
  const std::vector<LinkAddress> addresses = addressesOf(list);
  ::freeaddrinfo(list);
  if (addresses.empty()) return std::nullopt;
  return addresses.front();
}

HostLookup::HostLookup(Readiness &loop, Resolve resolve)
    : loop_(loop), shared_(std::make_shared<Shared>(std::move(resolve))) {
  shared_->loop = &loop;
  shared_->owner = this;
}

HostLookup::~HostLookup() {
  shared_->owner = nullptr;
  const std::lock_guard held(shared_->lock);
  shared_->loop = nullptr;
  shared_->jobs.clear();
  shared_->work.notify_all();
}

HostLookup::Ticket HostLookup::find(const QByteArray &host, quint16 port, Done done) {
  const Ticket ticket = next_++;
  pending_.insert(ticket, std::move(done));
  loop_.expectPost();
  const std::lock_guard held(shared_->lock);
  shared_->jobs.push_back({ticket, host, port});
  // Every job beyond the idle workers gets a worker of its own, up to the pool's size.
  if (qsizetype(shared_->jobs.size()) > shared_->idle && shared_->workers < kMostWorkers) {
    ++shared_->workers;
    std::thread([self = shared_] { self->serve(self); }).detach();
  } else {
    shared_->work.notify_one();
  }
  return ticket;
}

void HostLookup::deliver(Ticket ticket, const LookupResult &result) {
  const auto found = pending_.constFind(ticket);
  if (found == pending_.constEnd()) return;  // cancelled
  // The callback is copied before erase, which would otherwise destroy the function it is about to
  // run.
  const Done done = *found;
  pending_.erase(found);
  done(result);
}
