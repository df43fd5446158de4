#pragma once

#include <sys/types.h>

#include <QtGlobal>
#include <atomic>
#include <list>
#include <memory>
#include <optional>

struct MHD_Connection;
struct MHD_Response;

// The event streams of `serve --reload`, on the server's thread. Each says the generation of
// the image served as it opens, and again each time it changes; in between it is held back
// (MHD_suspend_connection), so that it costs the loop nothing. At most `most` are open: a
// newcomer ends the oldest, so that tabs left open cannot take the server's places, and the
// browser of an ended one opens it again. All end when the server stops.
class ReloadStreams {
 public:
  ReloadStreams(const std::atomic<quint64> &generation, unsigned most)
      : generation_(generation), most_(most) {}
  ReloadStreams(const ReloadStreams &) = delete;
  ReloadStreams &operator=(const ReloadStreams &) = delete;

  // The answer that opens a stream on c; null when the library cannot make one. The stream it
  // ends to make room goes at the next wake().
  MHD_Response *open(MHD_Connection *c);
  // Between two runs of the library: each stream held back that has more to say, or is ended,
  // goes on.
  void wake();
  // Before the daemon stops: the library must not stop with a connection held back.
  void endAll();

 private:
  struct Stream {
    ReloadStreams *owner;
    MHD_Connection *connection;
    std::optional<quint64> said;  // the generation it last said
    bool held = false;
    bool ended = false;
  };
  static ssize_t next(void *cls, uint64_t, char *buffer, size_t most);
  static void gone(void *cls);
  void resume(Stream &stream);

  const std::atomic<quint64> &generation_;
  unsigned most_;
  std::list<std::unique_ptr<Stream>> streams_;  // oldest first
};
