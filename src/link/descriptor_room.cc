#include "link/descriptor_room.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace {
// Left for what is not a device's socket: the event loop, a host lookup, a trace or a report.
constexpr int kKept = 16;

// How many are open; all of them when not even the folder that lists them can be opened.
int openDescriptors(int limit) {
  DIR *fds = opendir("/proc/self/fd");
  if (!fds) return errno == EMFILE ? limit : kKept;  // a guess, without /proc
  int count = -1;                                    // the folder's own descriptor
  while (const dirent *entry = readdir(fds))
    if (entry->d_name[0] != '.') ++count;
  closedir(fds);
  return std::max(count, 0);
}
}  // namespace

DescriptorRoom raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return {INT_MAX, INT_MAX};
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  const int soft = limit.rlim_cur > rlim_t(INT_MAX) ? INT_MAX : int(limit.rlim_cur);
  return {soft, std::max(soft - openDescriptors(soft) - kKept, 0)};
}
