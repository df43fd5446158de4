/* The system calls newlib's stdio refers to. The device writes its lines through semihosting
 * (semihost.h) and has no files, processes or signals: these answer as a system without them. */
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "semihost.h"

int _write(int fd, const char *bytes, int length);
int _read(int fd, char *bytes, int length);
int _close(int fd);
int _fstat(int fd, struct stat *st);
int _isatty(int fd);
int _lseek(int fd, int offset, int whence);
int _kill(int pid, int signal_number);
int _getpid(void);
void _exit(int code);

int _write(int fd, const char *bytes, int length)
{
  (void)fd;
  char piece[65];
  for (int at = 0; at < length; at += 64) {
    int n = length - at < 64 ? length - at : 64;
    for (int i = 0; i < n; ++i) piece[i] = bytes[at + i];
    piece[n] = '\0';
    semihost_write(piece);
  }
  return length;
}

int _read(int fd, char *bytes, int length)
{
  (void)fd;
  (void)bytes;
  (void)length;
  errno = EBADF;
  return -1;
}

int _close(int fd)
{
  (void)fd;
  errno = EBADF;
  return -1;
}

int _fstat(int fd, struct stat *st)
{
  (void)fd;
  st->st_mode = S_IFCHR;
  return 0;
}

int _isatty(int fd)
{
  (void)fd;
  return 1;
}

int _lseek(int fd, int offset, int whence)
{
  (void)fd;
  (void)offset;
  (void)whence;
  errno = ESPIPE;
  return -1;
}

int _kill(int pid, int signal_number)
{
  (void)pid;
  (void)signal_number;
  errno = EINVAL;
  return -1;
}

int _getpid(void) { return 1; }

void _exit(int code) { semihost_exit(code); }

void abort(void)
{
  semihost_write("the device stopped: abort\n");
  semihost_exit(70);
}
