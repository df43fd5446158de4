#pragma once

// Raises the soft limit on open files (RLIMIT_NOFILE) to the hard one, since the soft one is often
// 1,024, far below what a bench of devices needs, and tells how much room that leaves.
struct DescriptorRoom {
  int limit = 0;  // the soft limit, once raised
  int free = 0;   // descriptors not open yet, less a few kept for everything else
};
DescriptorRoom raiseDescriptorLimit();
