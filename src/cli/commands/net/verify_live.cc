/*
 * Checks an image against what a live device's web server sends and reports, in text fit for a
 * terminal, each file that comes back differently. verifyServedPages builds one request per
 * servable file, fetches them all with fetchPages, and turns a run where nothing answered into a
 * single unreachable line. Otherwise it asks checkServed about each answer and prints one describe
 * line per finding, then the verdict line. waitForServer polls the server's root until any HTTP
 * status comes back or its bound runs out, and serverUrlFrom reduces a typed address to an http
 * URL whose path is "/". Every piece of text that came from the server passes through outside
 * before it is shown.
 */
#include "cli/commands/net/verify_live.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>

#include "cli/options/image_options.h"
#include "cli/text/numbers.h"
#include "cli/text/shown_text.h"
#include "core/gzip_form.h"
#include "core/served_check.h"
#include "core/stored_name.h"
#include "net/page_fetch.h"

namespace {
const QString kCommand = "verify";

// Text that came from the server, fit for a terminal: printable ASCII only, and not too long.
QString outside(const QString &text) {
  // The first 120 characters are kept, and "..." is added only when there were more: a
  // 130-character reason phrase comes out as 123 characters.
  constexpr qsizetype kLongest = 120;
  QString shown;
  for (const QChar c : text.left(kLongest))
    shown += c.unicode() >= 0x20 && c.unicode() < 0x7F ? c : u'?';
  if (text.size() > kLongest) shown += QStringLiteral("...");
  return shown;
}
// Latin-1 maps each byte to exactly one character, so header bytes are never decoded as UTF-8, and
// every byte at or above 0x80 is shown as '?'.
QString outside(const QByteArray &bytes) { return outside(QString::fromLatin1(bytes)); }

QString bytes(qint64 count) { return counted(count, "byte"); }

// Builds a line such as "the device answers 404 Not Found, to /x". The reason phrase is trimmed,
// and a Location is added only when the answer carried one, as a redirect does.
QString missing(const ServedAnswer &answer) {
  QString line = QStringLiteral("the device answers %1").arg(answer.status);
  if (!answer.reasonPhrase.isEmpty()) line += ' ' + outside(answer.reasonPhrase.trimmed());
  if (!answer.location.isEmpty()) line += ", to " + outside(answer.location);
  return line;
}

QString failed(const ServedAnswer &answer, const LiveVerifyOptions &options) {
  const QString silence = QStringLiteral("within %1 ms").arg(QString::number(options.timeoutMs));
  // Status 0 means no HTTP answer came at all: either silence past timeoutMs, or the transport's
  // own error text.
  if (answer.status == 0) return answer.timedOut ? "no answer " + silence : outside(answer.error);
  // Here an answer began and then broke off, for example "the answer stopped after 1,000 of 4,096
  // bytes", with the announced total only when Content-Length was sent.
  QString line = QStringLiteral("the answer stopped after %1").arg(grouped(answer.body.size()));
  if (answer.contentLength) line += " of " + grouped(*answer.contentLength);
  // The singular is used only for exactly one byte with no Content-Length. With a length, the noun
  // follows the total, as in "1 of 10 bytes".
  line += answer.body.size() == 1 && !answer.contentLength ? " byte" : " bytes";
  return line + (answer.timedOut ? ": nothing more came " + silence : ": " + outside(answer.error));
}

QString differs(const ServedFinding &f) {
  QString line = "first difference at offset " + grouped(f.offset);
  // servedMore means the served size is only a lower bound, so it reads "more than". Sizes are
  // shown only when they tell something: when more was served, or when the two sizes differ.
  if (f.servedMore)
    line += QStringLiteral(" (%1 in the image, more than %2 served)")
                .arg(bytes(f.imageSize), grouped(f.servedSize));
  else if (f.servedSize != f.imageSize)
    line += QStringLiteral(" (%1 in the image, %2 served)")
                .arg(bytes(f.imageSize), grouped(f.servedSize));
  return line;
}

QString length(const ServedFinding &f) {
  // A missing Content-Length shows as 0 bytes here, through value_or(0).
  const QString said =
      "the device announces " + bytes(f.answer.contentLength.value_or(0)) + " (Content-Length)";
  // When the answer was cut off, the received count says nothing, so only the announced length and
  // the image's size are given.
  if (f.answer.cutOff) return said + ", the image holds " + grouped(f.imageSize);
  return said + " and sends " + grouped(f.servedSize) +
         (f.servedSize == f.imageSize ? ", as many as the image holds"
                                      : ", the image holds " + grouped(f.imageSize));
}

QString encoding(const ServedFinding &f, const QString &name, const QString &asked) {
  const QByteArray sent = f.answer.contentEncoding.trimmed();
  const QString how = sent.isEmpty() ? QString("without Content-Encoding")
                                     : "with Content-Encoding: " + outside(sent);
  // The shown asked name equals the shown stored name only when the file went out under its own
  // name; otherwise it was the gzip form, asked for by its link name.
  if (asked == name)  // stored raw
    return "stored as it is, the device sends it " + how +
           ", not none or identity: a browser would try to unpack bytes that are not packed";
  return "stored gzip, asked for as " + asked + ", the device sends it " + how +
         ", not gzip: a browser would show the compressed bytes";
}

QString type(const ServedFinding &f) {
  const std::optional<QByteArray> &sent = f.answer.contentType;
  const QString expected = QString::fromLatin1(f.expectedType);
  return "the device sends it " +
         (sent ? "with Content-Type: " + outside(sent->trimmed())
               : QString("without Content-Type")) +
         ", not " + expected + ": a browser handles a file by the type it comes with";
}

QString describe(const ServedFinding &f, const QString &name, const QString &asked,
                 const LiveVerifyOptions &options) {
  // Each label is padded to the same width, so the names line up in a column. Failed breaks out to
  // the shared return after the switch, so the function returns a line for every kind.
  switch (f.kind) {
    case ServedFinding::Missing:
      return "missing  " + name + ": " + missing(f.answer);
    case ServedFinding::Differs:
      return "differs  " + name + ": " + differs(f);
    case ServedFinding::Length:
      return "length   " + name + ": " + length(f);
    case ServedFinding::Encoding:
      return "encoding " + name + ": " + encoding(f, name, asked);
    case ServedFinding::Type:
      return "type     " + name + ": " + type(f);
    case ServedFinding::Failed:
      break;
  }
  return "failed   " + name + ": " + failed(f.answer, options);
}

// The one line for a server that gave no answer at all, rather than one per file.
QString unreachable(const QUrl &base, const ServedAnswer &first, const LiveVerifyOptions &options) {
  // The message comes from the first answer that was actually asked for, so its timeout or error
  // text stands for the whole run.
  const QString where = base.toDisplayString();
  const QString what = first.timedOut
                           ? QStringLiteral("no answer from %1 within %2 ms")
                                 .arg(where, QString::number(options.timeoutMs))
                           : QStringLiteral("cannot reach %1: %2").arg(where, outside(first.error));
  return what +
         ". Check the device's address and port, that it is on, and that its web server runs.";
}

// In the words of a verify against a folder: "1.bin matches site: 2 files".
QString verdictLine(const QString &image, const QUrl &base, qsizetype problems, qsizetype files) {
  const QString where = base.toDisplayString();
  if (problems == 0)
    return QStringLiteral("%1 matches %2: %3").arg(image, where, counted(files, "file"));
  return QStringLiteral("%1 does not match %2: %3 of %4 %5")
      .arg(image, where, grouped(problems), counted(files, "file"),
           problems == 1 ? "differs" : "differ");
}
}  // namespace

int verifyServedPages(const ImageFile &read, NameEncoding names, const QUrl &base,
                      const LiveVerifyOptions &options, CommandIo &io, ServedVerdict *verdict) {
  const ImageContents &image = read.contents;
  ServedVerdict ending;
  // Reads ending.files, which is set before either call. A verdict with problems goes to
  // failure(); a clean one is printed escaped on io.out, and ExitOk is returned.
  const auto ended = [&](qsizetype problems, const QString &line) {
    ending = {problems == 0, ending.files, problems, line};
    if (verdict) *verdict = ending;
    if (problems > 0) return failure(io, kCommand, line);
    io.out << escapedText(line) << '\n';
    io.out.flush();
    return int(ExitOk);
  };
  // Indexes into image.files. Below, k counts requests and answers while i = files[k] picks the
  // image file; gzip is indexed by i.
  const QList<qsizetype> files = servableFiles(image);
  ending.files = files.size();
  // Asked for as a browser follows a link, so that nothing is reported served that a page's
  // link would not reach: a GBK name goes out in UTF-8, as every browser sends it. A page
  // stored gzip-compressed is asked for by the name a link gives, as a browser does.
  const QList<bool> gzip = gzipForms(image);
  QList<PageRequest> requests;
  for (const qsizetype i : files)
    requests.append(
        {linkPath(askedName(image, gzip, i), names), bodyLimitFor(image.files[i]), gzip[i]});
  // The answers are read by k in the same order as requests, which both loops below rely on.
  const QList<ServedAnswer> answers =
      fetchPages(base, requests, {options.concurrency, options.timeoutMs, options.wholeMs});

  const auto answered = [](const ServedAnswer &a) { return a.status != 0; };
  const auto asked = [&](qsizetype k) {
    return requests[k].path && pageUrl(base, *requests[k].path);
  };
  qsizetype firstAsked = -1;
  for (qsizetype k = 0; k < files.size() && firstAsked < 0; ++k)
    if (asked(k)) firstAsked = k;
  // The run is reported as unreachable only when at least one request was really sent and no
  // answer at all carries a status. If nothing could be sent, each file is judged on its own in
  // the loop below. The unreachable case counts every file as a problem.
  if (firstAsked >= 0 && std::none_of(answers.begin(), answers.end(), answered))
    return ended(files.size(), unreachable(base, answers[firstAsked], options));

  qsizetype problems = 0;
  for (qsizetype k = 0; k < files.size(); ++k) {
    const qsizetype i = files[k];
    // An empty result means the file was served as stored.
    const std::optional<ServedFinding> finding = checkServed(read, i, answers[k], gzip[i]);
    if (!finding) continue;
    ++problems;
    // Both names go through shownName, so the equality test inside encoding compares the shown
    // forms.
    io.out << describe(*finding, shownName(image.files[i].name, names),
                       shownName(askedName(image, gzip, i), names), options)
           << '\n';
  }
  // Flushed before the verdict line, so every finding appears ahead of it.
  io.out.flush();
  return ended(problems, verdictLine(options.imageName, base, problems, files.size()));
}

bool waitForServer(const QUrl &base, int boundMs, QString &why) {
  // A 200 ms pause between tries, and at most 1 s per try.
  constexpr int kPollMs = 200, kTryMs = 1000;
  const QDeadlineTimer bound(boundMs);
  // What the server last said for itself: a last try cut short by the bound says nothing new.
  QString said;
  for (;;) {
    // Clamped to at least 1 ms, so the last try still goes out with a positive timeout.
    const int left = int(std::max<qint64>(bound.remainingTime(), 1));
    const ServedAnswer answer =
        fetchPages(base, {{QByteArray("/"), 0}}, {1, std::min(left, kTryMs)})[0];
    // Any status, even 404 or 500, shows the web server is up.
    if (answer.status != 0) return true;
    // A timed-out try keeps the earlier error text, so the reason stays the last thing the server
    // actually reported.
    if (!answer.timedOut) said = outside(answer.error);
    // Gives up once less than one pause is left, since sleeping 200 ms would run past the bound.
    if (bound.hasExpired() || bound.remainingTime() < kPollMs) {
      why = QStringLiteral("no answer from %1 within %2 ms: %3")
                .arg(base.toDisplayString(), QString::number(boundMs),
                     said.isEmpty() ? QStringLiteral("it did not answer") : said);
      return false;
    }
    // A local event loop waits out the pause while Qt keeps processing events, instead of blocking
    // the thread.
    QEventLoop pause;
    QTimer::singleShot(kPollMs, &pause, &QEventLoop::quit);
    pause.exec();
  }
}

Parsed<QUrl> serverUrlFrom(const QString &text) {
  // Trimmed so that a pasted address with spaces still parses. StrictMode refuses characters that
  // tolerant parsing would quietly fix.
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  const QString form = QStringLiteral("give it as http://HOST[:PORT]/");
  if (!url.isValid()) return Refusal{"\"" + outside(text) + "\" is no URL: " + form};
  if (scheme == "https")
    return Refusal{"https is not asked for: a device serves its pages over plain HTTP; " + form};
  if (scheme != "http" || url.host().isEmpty())
    return Refusal{"\"" + outside(text) + "\" is no http:// address with a host: " + form};
  if (!url.userInfo().isEmpty())
    return Refusal{"a device's pages take no user name or password: " + form};
  // QUrl::port() gives -1 when no port was written, so only an explicit ":0" is refused.
  if (url.port() == 0) return Refusal{"port 0 is no port to ask a server on: " + form};
  // Only an empty path or "/" passes; any query or fragment is refused too.
  if ((url.path() != "/" && !url.path().isEmpty()) || url.hasQuery() || url.hasFragment())
    return Refusal{
        "the files are asked for by their names from the server's root, so the address takes "
        "no path: " +
        form};
  QUrl base = url;
  base.setPath("/");
  return base;
}
