#include "net/page_fetch.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSet>
#include <QTimer>
#include <memory>

#include "core/stored_name.h"
#include "net/plain_request.h"

QByteArray requestPathFor(const QByteArray &name) {
  return rootedName(name).toPercentEncoding("/");
}

std::optional<QUrl> pageUrl(const QUrl &base, const QByteArray &name) {
  const QByteArray path = requestPathFor(name);
  QUrl url = base;
  url.setPath(QString::fromLatin1(path), QUrl::StrictMode);
  // What the manager sends is the normalised path.
  if (url.adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyEncoded).toLatin1() != path)
    return std::nullopt;
  return url;
}

namespace {
// How much QNetworkAccessManager may hold for one reply before we read it.
constexpr qint64 kReadBuffer = 64 * 1024;

class PageFetch {
 public:
  // One base for every request, or, eachOwn, one for each: servers of their own.
  PageFetch(const QList<QUrl> &bases, const QList<PageRequest> &requests,
            const PageFetchOptions &options, bool eachOwn)
      : bases_(bases),
        requests_(requests),
        options_(options),
        answers_(requests.size()),
        eachOwn_(eachOwn) {
    manager_.setProxy(QNetworkProxy::NoProxy);
  }

  QList<ServedAnswer> run() {
    QTimer whole;
    whole.setSingleShot(true);
    QObject::connect(&whole, &QTimer::timeout, &whole, [this] { overrun(); });
    if (options_.wholeMs > 0) whole.start(options_.wholeMs);
    for (int i = 0; i < options_.concurrency && next_ < requests_.size(); ++i) startNext();
    if (inFlight_ > 0) loop_.exec();
    return answers_;
  }

 private:
  void startNext();
  void read(QNetworkReply *reply, qsizetype index);
  void headersIn(QNetworkReply *reply, qsizetype index);
  void finished(QNetworkReply *reply, qsizetype index);
  void giveUpOnTheRest(const ServedAnswer &failure);
  void overrun();
  QString overrunText() const;

  QList<QUrl> bases_;
  const QList<PageRequest> &requests_;
  PageFetchOptions options_;
  QList<ServedAnswer> answers_;
  QNetworkAccessManager manager_;
  QEventLoop loop_;
  // Whether a request can be started now: the next one, or one asked again.
  bool more() const { return next_ < requests_.size() || (anyAnswer_ && !again_.isEmpty()); }

  qsizetype next_ = 0;
  int inFlight_ = 0;
  bool overran_ = false;  // the whole fetch ran out of time
  QSet<QNetworkReply *> live_;
  bool anyAnswer_ = false;
  // Files whose request failed before the server had answered anything (a small server refuses
  // connections past its few): asked once more when it has.
  QList<qsizetype> again_;
  QSet<qsizetype> askedAgain_;
  bool eachOwn_;  // a base for each request: no failure stands for another's
};

QNetworkRequest requestFor(const QUrl &url, bool acceptGzip, int timeoutMs) {
  QNetworkRequest request = plainRequest(url);
  // The bytes as the device sends them: a header of our own keeps the manager from unpacking
  // them (it does only when it chose the header itself).
  request.setRawHeader("Accept-Encoding", acceptGzip ? "gzip" : "identity");
  // One answer per connection: one whose length is wrong cannot spill into the next.
  request.setRawHeader("Connection", "close");
  request.setTransferTimeout(timeoutMs);
  return request;
}

void PageFetch::startNext() {
  const bool retry = anyAnswer_ && !again_.isEmpty();
  const qsizetype index = retry ? again_.takeFirst() : next_++;
  if (retry) {
    askedAgain_.insert(index);
    answers_[index] = {};
  }
  const std::optional<QByteArray> &path = requests_[index].path;
  const QUrl &base = eachOwn_ ? bases_[index] : bases_.first();
  const std::optional<QUrl> url = path ? pageUrl(base, *path) : std::nullopt;
  if (!url) {
    answers_[index].error =
        path ? QStringLiteral("no HTTP client can ask for this name as it is")
             : QStringLiteral(
                   "no link can name it: its stored name is not text in the image's "
                   "encoding (--names)");
    if (more()) startNext();
    return;
  }
  QNetworkReply *reply =
      manager_.get(requestFor(*url, requests_[index].acceptGzip, options_.timeoutMs));
  live_.insert(reply);
  reply->setReadBufferSize(std::min(kReadBuffer, requests_[index].bodyLimit + 1));
  ++inFlight_;
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply,
                   [this, reply, index] { headersIn(reply, index); });
  QObject::connect(reply, &QIODevice::readyRead, reply,
                   [this, reply, index] { read(reply, index); });
  QObject::connect(reply, &QNetworkReply::finished, reply,
                   [this, reply, index] { finished(reply, index); });
  // Servers of their own share no deadline: each has its time, dripping or not.
  if (eachOwn_)
    QTimer::singleShot(options_.timeoutMs, reply, [this, reply] {
      if (live_.contains(reply)) reply->abort();
    });
}

void PageFetch::headersIn(QNetworkReply *reply, qsizetype index) {
  ServedAnswer &answer = answers_[index];
  const QByteArray length = reply->rawHeader("Content-Length");
  bool ok = false;
  const qint64 announced = length.trimmed().toLongLong(&ok);
  if (ok) answer.contentLength = announced;
  // A length announced past the limit is not waited for.
  if (ok && announced > requests_[index].bodyLimit) {
    answer.cutOff = true;
    reply->abort();
  }
}

void PageFetch::read(QNetworkReply *reply, qsizetype index) {
  ServedAnswer &answer = answers_[index];
  const qint64 room = requests_[index].bodyLimit - answer.body.size();
  const QByteArray bytes = reply->read(room + 1);
  answer.body += bytes.left(room);
  if (bytes.size() > room) {
    answer.cutOff = true;
    reply->abort();
  }
}

void PageFetch::finished(QNetworkReply *reply, qsizetype index) {
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> done(
      reply, [](QNetworkReply *r) { r->deleteLater(); });
  live_.remove(reply);
  ServedAnswer &answer = answers_[index];
  if (!answer.cutOff && reply->isOpen()) read(reply, index);
  answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  answer.reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
  answer.location = reply->rawHeader("Location");
  answer.contentEncoding = reply->rawHeader("Content-Encoding");
  if (reply->hasRawHeader("Content-Type")) answer.contentType = reply->rawHeader("Content-Type");
  // A status other than 200 is an error to the manager as well: the check looks at the status
  // first. Our own abort of a long answer is no error.
  const QNetworkReply::NetworkError error = reply->error();
  if (error != QNetworkReply::NoError && !answer.cutOff) {
    answer.timedOut = error == QNetworkReply::OperationCanceledError && !overran_;
    answer.error = overran_ ? overrunText() : reply->errorString();
  }
  if (answer.status != 0) anyAnswer_ = true;
  --inFlight_;
  // A failure before any answer starts nothing new: the server may be gone, and every file left
  // would wait out its time-out. The others in flight still tell: once one answers, the slots
  // fill again (a small server may refuse connections past its few); once none is left, the
  // rest is given up.
  const bool nothingYet = !eachOwn_ && answer.status == 0 && !anyAnswer_;
  if (nothingYet && !askedAgain_.contains(index)) again_.append(index);
  if (nothingYet && inFlight_ == 0)
    giveUpOnTheRest(answer);
  else if (!nothingYet)
    while (inFlight_ < options_.concurrency && more()) startNext();
  if (inFlight_ == 0 && !more()) loop_.quit();
}

void PageFetch::giveUpOnTheRest(const ServedAnswer &failure) {
  while (next_ < requests_.size()) answers_[next_++] = failure;
}

QString PageFetch::overrunText() const {
  return QStringLiteral("not served whole within %1 ms, the time the verify may take (--max-time)")
      .arg(options_.wholeMs);
}

// Out of time: what is in flight is aborted (and fails as overrun), what is left is not asked.
void PageFetch::overrun() {
  overran_ = true;
  ServedAnswer failure;
  failure.error = overrunText();
  again_.clear();
  giveUpOnTheRest(failure);
  for (QNetworkReply *reply : QSet<QNetworkReply *>(live_)) reply->abort();
  if (inFlight_ == 0) loop_.quit();
}
}  // namespace

QList<ServedAnswer> fetchPages(const QUrl &base, const QList<PageRequest> &requests,
                               const PageFetchOptions &options) {
  PageFetch fetch({base}, requests, options, false);
  return fetch.run();
}

QList<ServedAnswer> fetchFromEach(const QList<QUrl> &bases, const PageRequest &request,
                                  const PageFetchOptions &options) {
  const QList<PageRequest> requests(bases.size(), request);
  PageFetch fetch(bases, requests, options, true);
  return fetch.run();
}
