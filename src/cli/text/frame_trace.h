#pragma once

#include <QByteArrayView>
#include <QElapsedTimer>
#include <QIODevice>

// One line per frame, for --trace:
//
//   MICROSECONDS DIRECTION LENGTH HEX
//
// microseconds since the connection began, '>' for what this side sent and '<' for what it
// received, the length in bytes, and the first 16 bytes in hexadecimal, a space between bytes.
class FrameTrace {
 public:
  static constexpr const char *kFormat =
      "one line per frame: microseconds since the connection began, '>' sent or '<' received, "
      "the length in bytes, its first 16 bytes in hexadecimal";

  explicit FrameTrace(QIODevice &to) : to_(to) {}
  void begin() { clock_.start(); }  // a new connection: time 0
  void record(char direction, QByteArrayView frame);

 private:
  QIODevice &to_;
  QElapsedTimer clock_;
};
