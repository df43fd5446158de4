/*
 * Every request goes through call, which puts the operation in r0 and the address of its argument
 * block in r1, then traps with the semihosting breakpoint. The host's answer comes back in r0.
 * Reading a file opens, sizes, reads and closes it in that order, and the handle is closed whether
 * or not the read went through.
 */
#include "semihost.h"

#include <string.h>

enum {
  SYS_OPEN = 0x01,
  SYS_CLOSE = 0x02,
  SYS_WRITE0 = 0x04,
  SYS_READ = 0x06,
  SYS_FLEN = 0x0C,
  SYS_GET_CMDLINE = 0x15,
  SYS_EXIT_EXTENDED = 0x20
};

static uintptr_t call(uintptr_t op, const void *argument)
{
  register uintptr_t r0 __asm__("r0") = op;
  register const void *r1 __asm__("r1") = argument;
  /* The "memory" clobber makes the compiler store argument blocks and text before the trap, and
     reread any buffer the host filled after it. */
  __asm__ volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}

void semihost_write(const char *text) { call(SYS_WRITE0, text); }

int semihost_command_line(char *line, size_t size)
{
  uintptr_t block[2] = {(uintptr_t)line, size};
  return call(SYS_GET_CMDLINE, block) == 0 ? 0 : -1;
}

long semihost_read_file(const char *path, uint8_t *bytes, size_t size)
{
  const uintptr_t open[3] = {(uintptr_t)path, 1 /* "rb" */, strlen(path)};
  const intptr_t handle = (intptr_t)call(SYS_OPEN, open);
  if (handle < 0) return -1;
  const uintptr_t which[1] = {(uintptr_t)handle};
  const intptr_t length = (intptr_t)call(SYS_FLEN, which);
  long got = -1;
  /* A file longer than the buffer is refused whole, not cut short. */
  if (length >= 0 && (size_t)length <= size) {
    const uintptr_t read[3] = {(uintptr_t)handle, (uintptr_t)bytes, (uintptr_t)length};
    if (call(SYS_READ, read) == 0) got = (long)length; /* r0: the bytes not read */
  }
  call(SYS_CLOSE, which);
  return got;
}

void semihost_exit(int code)
{
  /* ADP_Stopped_ApplicationExit with the status, which QEMU exits with. */
  const uintptr_t block[2] = {0x20026, (uintptr_t)code};
  for (;;) call(SYS_EXIT_EXTENDED, block);
}
