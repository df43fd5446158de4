#include "cli/commands/net/request_log.h"

#include "cli/text/numbers.h"
#include "cli/text/shown_text.h"

namespace {
QString shownBytes(const QByteArray &bytes) {
  QString shown;
  for (const char c : bytes) {
    const auto byte = uchar(c);
    if (byte > 0x20 && byte < 0x7F)
      shown += QChar(byte);
    else
      shown += QStringLiteral("%%1").arg(byte, 2, 16, QChar('0')).toUpper();
  }
  return shown;
}
}  // namespace

QString requestLine(const ImageHttpServer::Exchange &exchange) {
  return QStringLiteral("%1 %2 %3 %4")
      .arg(shownBytes(exchange.method), shownBytes(exchange.path))
      .arg(exchange.status)
      .arg(exchange.bytes < 0 ? QStringLiteral("event stream") : counted(exchange.bytes, "byte"));
}

ImageHttpServer::ExchangeLog RequestLog::hook() {
  if (quiet_) return {};
  return [this](const ImageHttpServer::Exchange &exchange) { say(requestLine(exchange)); };
}

// Through the one rule for a peer's bytes, whatever the line holds (a name from an image, a
// reason a reader gave): the terminal shows escapes, never obeys them.
void RequestLog::say(const QString &line) {
  const std::lock_guard lock(mutex_);
  err_ << escapedText(line) << '\n';
  err_.flush();
}
