#include "net/http_proxy.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>
#include <memory>

#include "net/plain_request.h"

namespace {
ProxyAnswer badGateway(const QUrl &base, const QString &why) {
  ProxyAnswer answer;
  answer.headers = {{"Content-Type", "text/plain"}, {"Cache-Control", "no-store"}};
  answer.body = ("502 Bad Gateway: " + base.toString() + " " + why + "\n").toUtf8();
  return answer;
}

QList<QByteArray> connectionNames(const HeaderList &headers) {
  QList<QByteArray> names;
  for (const auto &[name, value] : headers)
    if (name.compare("connection", Qt::CaseInsensitive) == 0)
      for (const QByteArray &item : value.split(',')) names << item.trimmed().toLower();
  return names;
}

// One reply on its way: the answer once it is whole, or why not.
struct Exchange {
  QByteArray body;
  QString givenUp;  // set when the proxy stopped it
};
}  // namespace

bool isHopByHop(const QByteArray &name, const QList<QByteArray> &connectionNames) {
  static const QList<QByteArray> fixed{"connection",         "keep-alive", "proxy-connection",
                                       "proxy-authenticate", "te",         "trailer",
                                       "transfer-encoding",  "upgrade"};
  const QByteArray lower = name.toLower();
  return fixed.contains(lower) || connectionNames.contains(lower);
}

HttpProxy::HttpProxy(const QUrl &base, const HttpLimits &limits)
    : base_(base), limits_(limits), manager_(new QNetworkAccessManager) {
  manager_->setProxy(QNetworkProxy::NoProxy);
  manager_->setCookieJar(nullptr);
  manager_->moveToThread(&thread_);
  thread_.start();
}

HttpProxy::~HttpProxy() {
  QMetaObject::invokeMethod(
      manager_, [manager = manager_] { delete manager; }, Qt::BlockingQueuedConnection);
  thread_.quit();
  thread_.wait();
}

void HttpProxy::forward(ProxyRequest request, std::function<void(ProxyAnswer)> done) {
  QMetaObject::invokeMethod(manager_, [this, request = std::move(request), done] {
    QUrl url = base_;
    const qsizetype query = request.target.indexOf('?');
    QByteArray path = query < 0 ? request.target : request.target.left(query);
    if (base_.path().endsWith('/') && path.startsWith('/')) path.remove(0, 1);
    url.setPath(base_.path() + QString::fromLatin1(path), QUrl::TolerantMode);
    url.setQuery(query < 0 ? QString() : QString::fromLatin1(request.target.mid(query + 1)),
                 QUrl::TolerantMode);
    QNetworkRequest ask = plainRequest(url);
    ask.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    bool encoding = false;
    for (const auto &[name, value] : request.headers) {
      if (name.compare("host", Qt::CaseInsensitive) == 0 ||
          name.compare("content-length", Qt::CaseInsensitive) == 0)
        continue;
      encoding = encoding || name.compare("accept-encoding", Qt::CaseInsensitive) == 0;
      ask.setRawHeader(name, value);
    }
    // Qt would ask for gzip itself and undo it: the browser gets what the device sent.
    if (!encoding) ask.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply *reply = manager_->sendCustomRequest(ask, request.method, request.body);
    auto exchange = std::make_shared<Exchange>();
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply, exchange, this] {
      exchange->givenUp = QStringLiteral("did not answer within %1 s").arg(limits_.timeout.count());
      reply->abort();
    });
    deadline->start(std::chrono::milliseconds(limits_.timeout));
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, exchange, this] {
      exchange->body += reply->readAll();
      if (exchange->body.size() > limits_.proxyAnswerBytes && exchange->givenUp.isEmpty()) {
        exchange->givenUp =
            QStringLiteral("answered more than %1 bytes").arg(limits_.proxyAnswerBytes);
        reply->abort();
      }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, exchange, done, this] {
      reply->deleteLater();
      if (reply->isOpen()) exchange->body += reply->readAll();  // an aborted one is closed
      const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
      if (!exchange->givenUp.isEmpty() || !status.isValid()) {
        done(badGateway(base_, exchange->givenUp.isEmpty()
                                   ? "did not answer: " + reply->errorString()
                                   : exchange->givenUp));
        return;
      }
      ProxyAnswer answer;
      answer.status = status.toInt();
      const HeaderList headers = reply->rawHeaderPairs();
      const QList<QByteArray> named = connectionNames(headers);
      for (const auto &[name, value] : headers)
        if (!isHopByHop(name, named) && name.compare("content-length", Qt::CaseInsensitive) != 0 &&
            name.compare("cache-control", Qt::CaseInsensitive) != 0)
          answer.headers.append(std::pair(name, value));
      answer.headers.append(std::pair<QByteArray, QByteArray>("Cache-Control", "no-store"));
      answer.body = exchange->body;
      done(answer);
    });
  });
}
