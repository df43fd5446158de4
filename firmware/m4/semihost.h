#ifndef SEMIHOST_H
#define SEMIHOST_H

/* ARM semihosting, as QEMU gives it with -semihosting-config enable=on,target=native: the
 * device's lines on QEMU's standard output, its command line, the files it reads (a key) and
 * its exit status. */

#include <stddef.h>
#include <stdint.h>

void semihost_write(const char *text);
/* The command line QEMU was given for the program: 0, or -1 when it is longer than size. */
int semihost_command_line(char *line, size_t size);
/* A whole file of at most size bytes: its length, or -1. */
long semihost_read_file(const char *path, uint8_t *bytes, size_t size);
__attribute__((noreturn)) void semihost_exit(int code);

#endif
