#include "core/mapped_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <mutex>

namespace {
// A few images a command at most; beyond them a file is read as before.
constexpr int kMost = 16;

struct Mapping {
  std::uintptr_t from = 0, to = 0;
};
std::array<Mapping, kMost> mappings;
std::array<QByteArray, kMost> paths;  // written before the mapping is published
std::atomic<int> published{0};
std::atomic<int> changed{-1};  // the first mapping a fault hit
std::mutex adding;
struct sigaction before {};

// On the faulting thread: a fault inside a mapping of ours is a file that became shorter. Its
// page is replaced by zeros and the read goes on; any other fault is the one it always was.
void onBus(int signal, siginfo_t *info, void *context) {
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  const int count = published.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) {
    if (at < mappings[size_t(i)].from || at >= mappings[size_t(i)].to) continue;
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    void *zeros = ::mmap(reinterpret_cast<void *>(at & ~(page - 1)), page, PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros == MAP_FAILED) break;
    int none = -1;
    changed.compare_exchange_strong(none, i);
    return;
  }
  if (before.sa_flags & SA_SIGINFO) {
    if (before.sa_sigaction) return before.sa_sigaction(signal, info, context);
  } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
    return before.sa_handler(signal);
  }
  ::signal(SIGBUS, SIG_DFL);  // the fault comes again on return, and ends the process as before
}
}  // namespace

std::optional<QByteArray> mapWholeFile(int fd, qint64 size, const QByteArray &path) {
  if (size <= 0 || size > qint64(INT32_MAX)) return std::nullopt;
  const std::lock_guard lock(adding);
  const int slot = published.load();
  if (slot == kMost) return std::nullopt;
  if (slot == 0) {
    struct sigaction action {};
    action.sa_sigaction = onBus;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGBUS, &action, &before) != 0) return std::nullopt;
  }
  // A page of zeros after the file's own, so that the bytes end with a NUL as a QByteArray's
  // do, whatever the file's length.
  const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
  const size_t whole = (size_t(size) + page - 1) & ~(page - 1);
  void *room = ::mmap(nullptr, whole + page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (room == MAP_FAILED) return std::nullopt;
  // Populated at once: the pages are read ahead in one call rather than fault by fault.
  void *at = ::mmap(room, size_t(size), PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_POPULATE, fd, 0);
  if (at == MAP_FAILED) {
    ::munmap(room, whole + page);
    return std::nullopt;
  }
  const auto from = reinterpret_cast<std::uintptr_t>(at);
  // The mapping covers whole pages: its last one is the file's too.
  mappings[size_t(slot)] = {from, from + whole};
  paths[size_t(slot)] = path;
  published.store(slot + 1, std::memory_order_release);
  return QByteArray::fromRawData(static_cast<const char *>(at), qsizetype(size));
}

std::optional<QByteArray> mappedFileChanged() {
  const int which = changed.load();
  if (which < 0) return std::nullopt;
  return paths[size_t(which)];
}
