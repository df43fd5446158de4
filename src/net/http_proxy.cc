#include "net/http_proxy.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "core/image_site.h"
#include "net/plain_request.h"

namespace {
// Qt opens at most this many connections to one host for one connection key and queues the
// rest (QHttpNetworkConnection's channels).
constexpr int kLaneWidth = 6;

ProxyAnswer badGateway(const QUrl &base, const QString &why) {
  ProxyAnswer answer;
  answer.headers = {{"Content-Type", "text/plain"}, {"Cache-Control", "no-store"}};
  answer.body = ("502 Bad Gateway: " + base.toString() + " " + why + "\n").toUtf8();
  return answer;
}

bool named(const QByteArray &name, const char *field) {
  return name.compare(field, Qt::CaseInsensitive) == 0;
}

// The request's fields, each once: Qt keeps one value per name, so a field sent on several
// lines is joined as RFC 9110 §5.3 allows (Cookie with "; ", RFC 6265 §5.4).
HeaderList joinedFields(const HeaderList &headers) {
  HeaderList joined;
  for (const auto &[name, value] : headers) {
    auto same = std::find_if(joined.begin(), joined.end(),
                             [&](const auto &field) { return named(field.first, name); });
    if (same == joined.end())
      joined.emplaceBack(name, value);
    else
      same->second += (named(name, "cookie") ? "; " : ", ") + value;
  }
  return joined;
}

// The device's fields as it sent them. Qt joins a field that came on several lines with ", ",
// but Set-Cookie with "\n", since a cookie's date holds a comma: each goes back on a line of its
// own, as RFC 9110 §5.3 asks.
HeaderList answerFields(const HeaderList &headers) {
  const QList<QByteArray> connection = connectionNames(headers);
  HeaderList fields;
  for (const auto &[name, value] : headers) {
    if (isHopByHop(name, connection) || named(name, "content-length") ||
        named(name, "cache-control"))
      continue;
    if (named(name, "set-cookie"))
      for (const QByteArray &line : value.split('\n')) fields.emplaceBack(name, line);
    else
      fields.emplaceBack(name, value);
  }
  fields.emplaceBack("Cache-Control", "no-store");
  return fields;
}

// One reply on its way: the answer once it is whole, or why not.
struct Exchange {
  QByteArray body;
  QString givenUp;  // set when the proxy stopped it
};
}  // namespace

QList<QByteArray> connectionNames(const HeaderList &headers) {
  QList<QByteArray> names;
  for (const auto &[name, value] : headers)
    if (named(name, "connection"))
      for (const QByteArray &item : value.split(',')) names << item.trimmed().toLower();
  return names;
}

bool isHopByHop(const QByteArray &name, const QList<QByteArray> &connectionNames) {
  static const QList<QByteArray> fixed{"connection", "keep-alive",        "te",
                                       "trailer",    "transfer-encoding", "upgrade"};
  const QByteArray lower = name.toLower();
  return fixed.contains(lower) || lower.startsWith("proxy-") || connectionNames.contains(lower);
}

QByteArray proxiedPath(const QByteArray &basePath, const QByteArray &target) {
  QByteArray path = requestPath(target);
  if (!path.startsWith('/')) path.prepend('/');  // "*", or a target of no form at all
  QByteArray base = basePath;
  if (base.endsWith('/')) base.chop(1);
  return base + path;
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
  QMetaObject::invokeMethod(manager_,
                            [this, request = std::move(request), done] { ask(request, done); });
}

// A lane is a connection key of its own (the peer-verify name is part of it, and means nothing
// over plain HTTP): its six connections are not the others'. Requests in flight fill the first
// lanes, so no request ever waits in Qt's queue for another's connection.
int HttpProxy::takeLane() {
  for (int lane = 0; lane < lanes_.size(); ++lane)
    if (lanes_[lane] < kLaneWidth) {
      ++lanes_[lane];
      return lane;
    }
  lanes_.append(1);
  return int(lanes_.size()) - 1;
}

void HttpProxy::ask(const ProxyRequest &request, const std::function<void(ProxyAnswer)> &done) {
  const qsizetype query = request.target.indexOf('?');
  QByteArray path = proxiedPath(base_.path(QUrl::FullyEncoded).toLatin1(),
                                query < 0 ? request.target : request.target.left(query));
  // Qt normalises the path it sends, which takes one slash off a leading "//" and turns a
  // leading "/./" into "/": this way the device gets the slashes as they came.
  if (path.startsWith("//")) path.prepend("/.");
  QUrl url = base_;
  url.setPath(QString::fromLatin1(path), QUrl::TolerantMode);
  url.setQuery(query < 0 ? QString() : QString::fromLatin1(request.target.mid(query + 1)),
               QUrl::TolerantMode);
  QNetworkRequest ask = plainRequest(url);
  ask.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  const int lane = takeLane();
  if (lane > 0) ask.setPeerVerifyName(QStringLiteral("lane%1").arg(lane));
  bool encoding = false;
  for (const auto &[name, value] : joinedFields(request.headers)) {
    if (named(name, "host") || named(name, "content-length")) continue;
    encoding = encoding || named(name, "accept-encoding");
    ask.setRawHeader(name, value);
  }
  // Qt would ask for gzip itself and undo it: the browser gets what the device sent.
  if (!encoding) ask.setRawHeader("Accept-Encoding", "identity");
  // A connection per request, given back as soon as it is answered: a small device has few.
  ask.setRawHeader("Connection", "close");
  // No body, no Content-Length: Qt would announce an empty one on a GET.
  QNetworkReply *reply =
      request.body.isEmpty()
          ? manager_->sendCustomRequest(ask, request.method, static_cast<QIODevice *>(nullptr))
          : manager_->sendCustomRequest(ask, request.method, request.body);
  auto exchange = std::make_shared<Exchange>();
  auto *deadline = new QTimer(reply);
  deadline->setSingleShot(true);
  deadline->setInterval(std::chrono::milliseconds(limits_.timeout));
  QObject::connect(deadline, &QTimer::timeout, reply, [reply, exchange, this] {
    exchange->givenUp = QStringLiteral("did not answer within %1 s").arg(limits_.timeout.count());
    reply->abort();
  });
  // The clock runs again from the moment the device is asked: a new connection's first step, or
  // the request written on one that was open. Until then it bounds the name's lookup.
  deadline->start();
  const auto asked = [deadline, once = std::make_shared<bool>(false)] {
    if (!std::exchange(*once, true)) deadline->start();
  };
  QObject::connect(reply, &QNetworkReply::socketStartedConnecting, deadline, asked);
  QObject::connect(reply, &QNetworkReply::requestSent, deadline, asked);
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, exchange, this] {
    exchange->body += reply->readAll();
    if (exchange->body.size() > limits_.proxyAnswerBytes && exchange->givenUp.isEmpty()) {
      exchange->givenUp =
          QStringLiteral("answered more than %1 bytes").arg(limits_.proxyAnswerBytes);
      reply->abort();
    }
  });
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, exchange, done, lane, this] {
    reply->deleteLater();
    --lanes_[lane];
    if (reply->isOpen()) exchange->body += reply->readAll();  // an aborted one is closed
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!exchange->givenUp.isEmpty() || !status.isValid()) {
      done(badGateway(base_, exchange->givenUp.isEmpty() ? "did not answer: " + reply->errorString()
                                                         : exchange->givenUp));
      return;
    }
    ProxyAnswer answer;
    answer.status = status.toInt();
    answer.headers = answerFields(reply->rawHeaderPairs());
    answer.body = exchange->body;
    done(answer);
  });
}
