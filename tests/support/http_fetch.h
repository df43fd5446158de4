#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// One HTTP answer as a test looks at it.
struct HttpReply {
  int status = 0;                         // 0 when no answer came
  QHash<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;
  QString error;
};

// Through QNetworkAccessManager, the way an ordinary client asks; the event loop turns meanwhile.
HttpReply fetch(const QString &url, const QByteArray &method = "GET");

// Bytes written as they are to 127.0.0.1:port, for requests no ordinary client would send; the
// answers to each request in turn on the one connection (keep-alive).
QList<HttpReply> rawRequests(quint16 port, const QByteArray &bytes, int answers = 1);
