/* The least a device can do to take a web image whose length it is told: it reads each frame
 * by its known length and acknowledges it. The benchmark's yardstick for `webup device`.
 * Usage: min_device SIZE   (listens on 127.0.0.1, a free port, printed as "listening on ...") */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

static int readAll(int fd, unsigned char *to, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = recv(fd, to + got, n - got, 0);
    if (r <= 0) return -1;
    got += (size_t)r;
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 2) return fprintf(stderr, "usage: min_device SIZE\n"), 2;
  unsigned long size = strtoul(argv[1], NULL, 10);
  int server = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in at = {.sin_family = AF_INET, .sin_port = 0};
  inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
  socklen_t length = sizeof at;
  if (bind(server, (struct sockaddr *)&at, sizeof at) != 0 || listen(server, 1) != 0)
    return perror("listen"), 1;
  getsockname(server, (struct sockaddr *)&at, &length);
  printf("listening on 127.0.0.1:%d\n", ntohs(at.sin_port));
  fflush(stdout);
  int fd = accept(server, NULL, NULL);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  unsigned char frame[516];
  if (readAll(fd, frame, 6) != 0) return 1;
  unsigned char ready[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  send(fd, ready, 4, 0);
  for (unsigned long block = 0;; ++block) {
    unsigned long offset = block * 512;
    size_t payload = size - offset < 512 ? size - offset : 512;
    if (readAll(fd, frame, 4 + payload) != 0) return 1;
    unsigned char ack[4] = {0x00, 0x04, (unsigned char)(block >> 8), (unsigned char)block};
    send(fd, ack, 4, 0);
    if (payload < 512) break;
  }
  while (recv(fd, frame, sizeof frame, 0) > 0) {
  }
  close(fd);
  return 0;
}
