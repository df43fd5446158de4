/* The least a client can do to send a web image: blocking socket, one read per answer, one
 * send per block. The benchmark's yardstick for `webup upgrade`.
 * Usage: min_client IMAGE HOST PORT */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* Loops because recv may return fewer bytes than asked; gives -1 on an error or when the peer
   closes (recv returns 0) before all n bytes have come, so a cut-short answer is never taken as
   whole. */
static int readAll(int fd, unsigned char *to, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = recv(fd, to + got, n - got, 0);
    if (r <= 0) return -1;
    got += (size_t)r;
  }
  return 0;
}

/* send may take only part of the buffer, so the pointer moves on and n shrinks until nothing is
   left; an error or a send of zero bytes gives -1. */
static int sendAll(int fd, const unsigned char *from, size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, from, n, 0);
    if (w <= 0) return -1;
    from += w;
    n -= (size_t)w;
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 4) return fprintf(stderr, "usage: min_client IMAGE HOST PORT\n"), 2;
  FILE *file = fopen(argv[1], "rb");
  if (!file) return perror(argv[1]), 1;
  fseek(file, 0, SEEK_END);
  long size = ftell(file);
  fseek(file, 0, SEEK_SET);
  /* One byte more than the file, so an empty file still asks malloc for a nonzero size. */
  unsigned char *image = malloc((size_t)size + 1);
  if (fread(image, 1, (size_t)size, file) != (size_t)size) return perror("read"), 1;
  fclose(file);

  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  struct sockaddr_in to = {.sin_family = AF_INET, .sin_port = htons((unsigned short)atoi(argv[3]))};
  inet_pton(AF_INET, argv[2], &to.sin_addr);
  if (connect(fd, (struct sockaddr *)&to, sizeof to) != 0) return perror("connect"), 1;

  /* Holds a 4-byte header and up to 512 bytes of one block; the six 0xFF bytes are the greeting
     sent before any block. */
  unsigned char frame[516] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  if (sendAll(fd, frame, 6) != 0) return perror("send"), 1;
  for (;;) {
    unsigned char answer[4];
    if (readAll(fd, answer, 4) != 0) return fprintf(stderr, "device left\n"), 1;
    unsigned long block;
    /* 00 04 followed by a big-endian block number acknowledges that block, so the next one is
       asked for: 00 04 00 07 gives block 8. Four 0xAA bytes ask for block 0. */
    if (answer[0] == 0x00 && answer[1] == 0x04)
      block = (answer[2] << 8 | answer[3]) + 1ul;
    else if (answer[0] == 0xAA && answer[1] == 0xAA && answer[2] == 0xAA && answer[3] == 0xAA)
      block = 0;
    else
      return fprintf(stderr, "no answer\n"), 1;
    /* With size 1024, blocks 0 and 1 go out full, and block 2 (offset 1024, equal to size) goes
       out as a bare 4-byte header. That short frame ends the transfer; its acknowledgement asks
       for block 3, whose offset of 1536 ends the loop. */
    unsigned long offset = block * 512;
    if (offset > (unsigned long)size) break;
    size_t length = (unsigned long)size - offset < 512 ? (unsigned long)size - offset : 512;
    /* Header 00 03, then the low 16 bits of the block number, high byte first. */
    frame[0] = 0x00, frame[1] = 0x03, frame[2] = (unsigned char)(block >> 8),
    frame[3] = (unsigned char)block;
    memcpy(frame + 4, image + offset, length);
    if (sendAll(fd, frame, 4 + length) != 0) return perror("send"), 1;
  }
  close(fd);
  free(image);
  return 0;
}
