#pragma once

#include <QtGlobal>
#include <chrono>

// What one client may cost the HTTP face: the limits are set here and nowhere else.
struct HttpLimits {
  // At these, or out of descriptors, a newcomer takes the place of the connection that has
  // waited longest for its request; when every one is being answered, it is shut at once.
  unsigned connections = 256;
  // A connection that sends or reads nothing for this long is closed, and so is one whose
  // request has not arrived whole this long after the connection was ready for it.
  std::chrono::seconds timeout{10};
  // No request reads a body: a longer one is refused with 413, and none is kept.
  qsizetype bodyBytes = 64 * 1024;
  // The request line, the headers and the buffers of one connection. Longer headers get 431,
  // a longer path 414.
  size_t connectionMemory = 32 * 1024;
  // Event streams of `serve --reload` open at once, each one browser tab: a newcomer ends the
  // oldest, so that they never hold more than these of the places above.
  unsigned eventStreams = 16;
  // `serve --proxy`: the longest answer passed back from the device's web server (502 past it);
  // the device must answer whole within `timeout`, a request's body is bound by bodyBytes.
  qsizetype proxyAnswerBytes = 4 * 1024 * 1024;
};
