/*
 * Drops CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH from the calling thread's effective set through
 * raw capget/capset, saving both effective words first. The destructor puts them back only if the
 * drop succeeded.
 */
#include "support/as_plain_user.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
struct Capabilities {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  bool read() { return ::syscall(SYS_capget, &header, data) == 0; }
  bool write() { return ::syscall(SYS_capset, &header, data) == 0; }
};
}  // namespace

AsPlainUser::AsPlainUser() {
  Capabilities caps;
  if (!caps.read()) return;
  effective_[0] = caps.data[0].effective;
  effective_[1] = caps.data[1].effective;
  // Both capability numbers are below 32, so they live in word 0.
  caps.data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
  changed_ = caps.write();
}

AsPlainUser::~AsPlainUser() {
  if (!changed_) return;
  Capabilities caps;
  if (!caps.read()) return;
  caps.data[0].effective = effective_[0];
  caps.data[1].effective = effective_[1];
  caps.write();
}
