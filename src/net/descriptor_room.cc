#include "net/descriptor_room.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <climits>

namespace {
// Left for what is not a device's socket: the event loop, a host lookup, a trace or a report.
constexpr int kKept = 16;

int openDescriptors() {
  DIR *fds = opendir("/proc/self/fd");
  if (!fds) return kKept;  // a guess
  int count = -1;          // the folder's own descriptor
  while (const dirent *entry = readdir(fds))
    if (entry->d_name[0] != '.') ++count;
  closedir(fds);
  return std::max(count, 0);
}
}  // namespace

DescriptorRoom descriptorRoom() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return {INT_MAX, INT_MAX};
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  const int soft = limit.rlim_cur > rlim_t(INT_MAX) ? INT_MAX : int(limit.rlim_cur);
  return {soft, std::max(soft - openDescriptors() - kKept, 0)};
}
