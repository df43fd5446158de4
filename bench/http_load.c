/* A small HTTP load client for the serve benchmark: CONNECTIONS keep-alive connections, each
 * sending one GET after another (no pipelining) and reading each whole answer before the next.
 * It stops after SECONDS, or once REQUESTS answers have come when REQUESTS is given, and prints
 * "answers N seconds S per_second R reconnects C". Any answer other than 200 with the expected
 * length, or a connection lost mid-answer, ends it with status 1.
 * Usage: http_load HOST PORT PATH CONNECTIONS SECONDS [REQUESTS] */
#define _GNU_SOURCE /* memmem */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { kMaxConnections = 256, kBuffer = 1 << 20 };

struct Connection {
  int fd;
  char *buffer;
  size_t have;
};

static struct sockaddr_in server;
static char request[1024];
static size_t requestLength;
static long bodyLength = -1; /* taken from the first answer; every later one must match */

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

static int sendRequest(int fd) {
  size_t sent = 0;
  while (sent < requestLength) {
    ssize_t w = send(fd, request + sent, requestLength - sent, MSG_NOSIGNAL);
    if (w <= 0) return -1;
    sent += (size_t)w;
  }
  return 0;
}

static int openConnection(struct Connection *c) {
  c->fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (c->fd < 0 || connect(c->fd, (struct sockaddr *)&server, sizeof server) != 0) {
    perror("http_load: connect");
    return -1;
  }
  c->have = 0;
  return sendRequest(c->fd);
}

/* The length of the whole answer at the front of the buffer once it has all come, 0 before,
 * -1 when it is not a 200 with a Content-Length. */
static long wholeAnswer(struct Connection *c) {
  char *end = memmem(c->buffer, c->have, "\r\n\r\n", 4);
  if (!end) return 0;
  long header = end + 4 - c->buffer;
  if (strncmp(c->buffer, "HTTP/1.1 200 ", 13) != 0 && strncmp(c->buffer, "HTTP/1.0 200 ", 13) != 0)
    return -1;
  long length = -1;
  for (char *line = c->buffer; line < end; line = strstr(line, "\r\n") + 2)
    if (strncasecmp(line, "Content-Length:", 15) == 0) length = strtol(line + 15, NULL, 10);
  if (length < 0 || (bodyLength >= 0 && length != bodyLength)) return -1;
  bodyLength = length;
  return (long)c->have >= header + length ? header + length : 0;
}

int main(int argc, char **argv) {
  if (argc < 6 || argc > 7) {
    fprintf(stderr, "usage: http_load HOST PORT PATH CONNECTIONS SECONDS [REQUESTS]\n");
    return 2;
  }
  server.sin_family = AF_INET;
  server.sin_port = htons((unsigned short)atoi(argv[2]));
  if (inet_pton(AF_INET, argv[1], &server.sin_addr) != 1) return 2;
  requestLength = (size_t)snprintf(
      request, sizeof request, "GET %s HTTP/1.1\r\nHost: %s:%s\r\nConnection: keep-alive\r\n\r\n",
      argv[3], argv[1], argv[2]);
  int count = atoi(argv[4]);
  double seconds = atof(argv[5]);
  long limit = argc == 7 ? atol(argv[6]) : -1;
  if (count < 1 || count > kMaxConnections || seconds <= 0) return 2;

  struct Connection connections[kMaxConnections];
  struct pollfd polls[kMaxConnections];
  for (int i = 0; i < count; ++i) {
    connections[i].buffer = malloc(kBuffer);
    if (openConnection(&connections[i]) != 0) return 1;
  }
  long answers = 0, reconnects = 0;
  const double start = now();
  double stop = start + seconds;
  while ((limit < 0 || answers < limit) && now() < stop) {
    for (int i = 0; i < count; ++i) polls[i] = (struct pollfd){connections[i].fd, POLLIN, 0};
    if (poll(polls, (nfds_t)count, 1000) < 0 && errno != EINTR) return 1;
    for (int i = 0; i < count; ++i) {
      struct Connection *c = &connections[i];
      if (!(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t r = recv(c->fd, c->buffer + c->have, kBuffer - c->have, 0);
      if (r <= 0) {
        if (c->have != 0) {
          fprintf(stderr, "http_load: connection lost in the middle of an answer\n");
          return 1;
        }
        close(c->fd); /* a server that closes after each answer: open the next one */
        ++reconnects;
        if (openConnection(c) != 0) return 1;
        continue;
      }
      c->have += (size_t)r;
      long whole;
      while ((whole = wholeAnswer(c)) > 0) {
        ++answers;
        memmove(c->buffer, c->buffer + whole, c->have - (size_t)whole);
        c->have -= (size_t)whole;
        if (c->have == 0 && (limit < 0 || answers < limit) && sendRequest(c->fd) != 0) {
          close(c->fd);
          ++reconnects;
          if (openConnection(c) != 0) return 1;
        }
      }
      if (whole < 0) {
        fprintf(stderr, "http_load: unexpected answer: %.60s\n", c->buffer);
        return 1;
      }
    }
  }
  const double took = now() - start;
  printf("answers %ld seconds %.3f per_second %.0f reconnects %ld\n", answers, took, answers / took,
         reconnects);
  return 0;
}
