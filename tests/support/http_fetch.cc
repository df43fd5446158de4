/*
 * Gets HTTP answers two ways. fetch() goes through QNetworkAccessManager and blocks on a local
 * event loop. rawRequests() writes bytes over a bare QTcpSocket and splits the incoming stream
 * into answers with takeAnswer(). takeAnswer() removes only complete answers from the front of the
 * buffer, so it can be called again each time bytes arrive on a keep-alive connection.
 */
#include "support/http_fetch.h"

#include <QBuffer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

HttpReply fetch(const QString &url, const QByteArray &method) {
  QNetworkAccessManager manager;
  QNetworkRequest request{QUrl(url)};
  request.setTransferTimeout(10000);
  // A HEAD sent as a custom verb would wait for the body that Content-Length announces.
  QNetworkReply *reply =
      method == "HEAD" ? manager.head(request) : manager.sendCustomRequest(request, method);
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // Blocks until the reply finishes; the 10 s transfer timeout aborts a stalled transfer, which
  // also ends the loop.
  loop.exec();
  HttpReply result;
  result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  for (const auto &[name, value] : reply->rawHeaderPairs()) result.headers[name.toLower()] = value;
  if (reply->isOpen()) result.body = reply->readAll();
  // The error is set only when no HTTP status came, so a 404 or 406 counts as an answer rather
  // than a failure.
  if (reply->error() != QNetworkReply::NoError && result.status == 0)
    result.error = reply->errorString();
  delete reply;
  return result;
}

std::optional<HttpReply> takeAnswer(QByteArray &pending, bool head) {
  const qsizetype end = pending.indexOf("\r\n\r\n");
  if (end < 0) return std::nullopt;
  HttpReply reply;
  const QList<QByteArray> lines = pending.left(end).split('\n');
  reply.statusLine = lines.value(0).trimmed();
  // The status is the second space-separated word: "HTTP/1.1 406 Not Acceptable" gives 406, and a
  // malformed line gives 0.
  reply.status = reply.statusLine.split(' ').value(1).toInt();
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    // colon > 0 skips lines without a name. A repeated header keeps its last value.
    if (colon > 0)
      reply.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
  }
  // A 304's length is that of the 200 it stands for: it has no body.
  const bool bodiless = head || reply.status == 304;
  const qsizetype length = bodiless ? 0 : reply.headers.value("content-length").toLongLong();
  // Waits for the whole body. With the blank line found at index 40 and Content-Length 10, pending
  // must hold 54 bytes before the answer is taken.
  if (pending.size() < end + 4 + length) return std::nullopt;
  reply.body = pending.mid(end + 4, length);
  pending.remove(0, end + 4 + length);
  return reply;
}

QList<HttpReply> rawRequests(quint16 port, const QByteArray &bytes, int answers,
                             const QString &host) {
  QTcpSocket socket;
  socket.connectToHost(host, port);
  QList<HttpReply> replies;
  if (!socket.waitForConnected(5000)) return replies;
  socket.write(bytes);
  QByteArray pending;
  (void)QTest::qWaitFor(
      [&] {
        pending += socket.readAll();
        while (const std::optional<HttpReply> reply = takeAnswer(pending)) replies << *reply;
        // Stops once enough answers have come or the server has closed; on timeout, whatever was
        // parsed is returned.
        return replies.size() >= answers || socket.state() != QAbstractSocket::ConnectedState;
      },
      10000);
  return replies;
}
