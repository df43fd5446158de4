#pragma once

// Room for sockets under the limit on open files (RLIMIT_NOFILE). The soft limit is raised to the
// hard one first: the soft one is often 1,024, far below what a bench of devices needs.
struct DescriptorRoom {
  int limit = 0;  // the soft limit, once raised
  int free = 0;   // descriptors not open yet, less a few kept for everything else
};
DescriptorRoom descriptorRoom();
