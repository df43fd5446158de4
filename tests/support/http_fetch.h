#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <optional>

// One HTTP answer as a test looks at it.
struct HttpReply {
  int status = 0;                         // 0 when no answer came
  QByteArray statusLine;                  // "HTTP/1.1 200 OK"
  QHash<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;
  QString error;
};

// Through QNetworkAccessManager, the way an ordinary client asks; the event loop turns meanwhile.
HttpReply fetch(const QString &url, const QByteArray &method = "GET");

// Bytes written as they are to 127.0.0.1:port (or host), for requests no ordinary client would
// send, or that must show the answer as it was sent; the answers to each request in turn on the
// one connection (keep-alive).
QList<HttpReply> rawRequests(quint16 port, const QByteArray &bytes, int answers = 1,
                             const QString &host = QStringLiteral("127.0.0.1"));

// One answer from the front of `pending`, taken out once it has all arrived; `head` for the
// answer to a HEAD, whose length announces a body that does not come (as a 304's does).
std::optional<HttpReply> takeAnswer(QByteArray &pending, bool head = false);
