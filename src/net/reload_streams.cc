/*
 * Keeps the reload event streams on the server's thread. open() makes a callback response per
 * connection and ends the oldest open stream when most_ are open. next() writes one event per new
 * generation and otherwise suspends the connection. wake() resumes each held stream that has news
 * or is ended. gone() frees a stream once the library drops its response.
 */
#include "net/reload_streams.h"

#include <microhttpd.h>

#include <algorithm>
#include <cstring>

#include "net/reload_script.h"

MHD_Response *ReloadStreams::open(MHD_Connection *c) {
  const auto open = std::count_if(streams_.begin(), streams_.end(),
                                  [](const auto &stream) { return !stream->ended; });
  // streams_ is oldest first, so the first one not yet ended is the oldest open one; only its flag
  // is set here, and wake() resumes it later.
  if (unsigned(open) >= most_)
    for (auto &stream : streams_)
      if (!stream->ended) {
        stream->ended = true;  // wake() lets it go: not from within the library's own run
        break;
      }
  // said starts empty, so the first next() always sends the current generation.
  auto stream = std::make_unique<Stream>(Stream{this, c, std::nullopt, false, false});
  MHD_Response *response =
      MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 256, &next, stream.get(), &gone);
  // On failure the stream is freed here and never enters streams_.
  if (!response) return nullptr;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream");
  MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  streams_.push_back(std::move(stream));
  return response;
}

ssize_t ReloadStreams::next(void *cls, uint64_t, char *buffer, size_t most) {
  Stream &stream = *static_cast<Stream *>(cls);
  if (stream.ended) return MHD_CONTENT_READER_END_OF_STREAM;
  const quint64 now = stream.owner->generation_.load();
  // Nothing new to say: the connection is suspended, and returning 0 writes nothing.
  if (stream.said == now) {
    stream.held = true;
    MHD_suspend_connection(stream.connection);
    return 0;
  }
  // The first event also asks a browser to come back soon after serve is started again.
  const QByteArray event = (stream.said ? QByteArray() : "retry: 1000\n") + reloadEvent(now);
  if (size_t(event.size()) > most) return 0;  // the library offers room for far more
  std::memcpy(buffer, event.constData(), size_t(event.size()));
  stream.said = now;
  return ssize_t(event.size());
}

void ReloadStreams::gone(void *cls) {
  Stream *stream = static_cast<Stream *>(cls);
  auto &streams = stream->owner->streams_;
  // The library is done with the response, so the Stream it points at is freed.
  streams.remove_if([stream](const auto &held) { return held.get() == stream; });
}

void ReloadStreams::resume(Stream &stream) {
  if (!stream.held) return;
  stream.held = false;
  MHD_resume_connection(stream.connection);
}

void ReloadStreams::wake() {
  const quint64 now = generation_.load();
  for (auto &stream : streams_)
    if (stream->ended || stream->said != now) resume(*stream);
}

void ReloadStreams::endAll() {
  for (auto &stream : streams_) stream->ended = true;
  wake();
}
