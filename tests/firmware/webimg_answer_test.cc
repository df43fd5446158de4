// The kit's answer rule: a page found in its gzip form is sent as stored, with its coding, the
// type of the name asked for and Vary, or refused with 406 when Accept-Encoding rules gzip out.
#include "webimg/webimg_answer.h"

#include <QTest>

#include "support/etag_answers.h"
#include "support/gzip_answers.h"
#include "support/gzip_bytes.h"

namespace {
webimg_accept accepting(const QList<QByteArray> &lines) {
  webimg_accept accept{};
  for (const QByteArray &line : lines)
    webimg_accept_line(&accept, line.constData(), size_t(line.size()));
  return accept;
}

// The lines stay in `lines` while the answer is made.
webimg_match matching(const QList<QByteArray> &lines) {
  webimg_match match{};
  for (const QByteArray &line : lines)
    webimg_match_line(&match, line.constData(), size_t(line.size()));
  return match;
}

const uint8_t *bytesOf(const QByteArray &image) {
  return reinterpret_cast<const uint8_t *>(image.constData());
}

// The answer as the rule gives it, with the image's manifest when it holds one.
webimg_answer answerOf(const QByteArray &image, const QByteArray &path,
                       const QList<QByteArray> &accept, const QList<QByteArray> &match) {
  webimg_manifest manifest{};
  const bool held = webimg_manifest_find(bytesOf(image), uint32_t(image.size()), &manifest) == 1;
  const webimg_accept codings = accepting(accept);
  const webimg_match tags = matching(match);
  webimg_answer answer{};
  webimg_answer_path(bytesOf(image), uint32_t(image.size()), held ? &manifest : nullptr,
                     path.constData(), size_t(path.size()), &codings, &tags, &answer);
  return answer;
}

QByteArray etagText(const webimg_answer &answer) {
  if (!answer.etag) return {};
  return '"' + QByteArray(reinterpret_cast<const char *>(answer.etag), WEBIMG_ETAG_DIGITS) + '"';
}

QByteArray text(const char *value) { return value ? QByteArray(value) : QByteArray(); }
}  // namespace

class WebimgAnswerTest : public QObject {
  Q_OBJECT
 private slots:
  void answersByTheRule_data() { gzipAnswerRows(); }
  void answersByTheRule() {
    const auto [path, accept, status, type, encoding, vary, body] = gzipAnswerRow();
    const QByteArray image = gzipAnswerImage();
    const webimg_accept codings = accepting(accept);
    webimg_answer answer{};
    webimg_answer_path(reinterpret_cast<const uint8_t *>(image.constData()), uint32_t(image.size()),
                       nullptr, path.constData(), size_t(path.size()), &codings, nullptr, &answer);
    QCOMPARE(answer.status, status);
    QCOMPARE(text(answer.vary), vary);
    // The lookup says which form it matched, so that no caller looks again.
    QCOMPARE(answer.file.gzip, vary.isEmpty() ? 0 : 1);
    if (status != 200) return;
    QCOMPARE(text(answer.type), type);
    QCOMPARE(text(answer.encoding), encoding);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(answer.file.data), answer.file.size), body);
  }

  // With a manifest: each listed file's hash as its ETag, Cache-Control, and 304 for a tag
  // If-None-Match names.
  void validators_data() { etagAnswerRows(); }
  void validators() {
    const EtagAnswerRow row = etagAnswerRow();
    const QByteArray image = etagAnswerImage();
    const webimg_answer answer = answerOf(image, row.path, row.accept, row.match);
    QCOMPARE(answer.status, row.status);
    QCOMPARE(etagText(answer), row.etag);
    QCOMPARE(text(answer.cache_control), "no-cache");  // on every answer, a 404's too
    QCOMPARE(text(answer.vary), row.vary);
    QCOMPARE(text(answer.type), row.status == 200 ? row.type : QByteArray());
    QCOMPARE(text(answer.encoding), row.status == 200 && !row.vary.isEmpty() ? "gzip" : "");
    if (row.status == 200 || row.status == 304)  // a 304 says the length of the 200's body
      QCOMPARE(QByteArray(reinterpret_cast<const char *>(answer.file.data), answer.file.size),
               row.body);
  }

  // Without a manifest the answer is the one of the gzip table, whatever If-None-Match names:
  // no ETag, never 304; Cache-Control as on every answer.
  void noManifestNoValidators_data() { gzipAnswerRows(); }
  void noManifestNoValidators() {
    const auto [path, accept, status, type, encoding, vary, body] = gzipAnswerRow();
    const QByteArray image = gzipAnswerImage();
    for (const QList<QByteArray> &match :
         {QList<QByteArray>{"*"}, QList<QByteArray>{etagOf(body)}, QList<QByteArray>{}}) {
      const webimg_answer answer = answerOf(image, path, accept, match);
      QCOMPARE(answer.status, status);
      QCOMPARE(answer.etag, nullptr);
      QCOMPARE(text(answer.cache_control), "no-cache");
      QCOMPARE(text(answer.vary), vary);
      if (status == 200) QCOMPARE(text(answer.encoding), encoding);
    }
  }

  // A manifest the caller does not pass (one it has not checked) gives no validators either.
  void manifestNotPassed() {
    const QByteArray image = etagAnswerImage();
    const QByteArray path = "/index.htm";
    const webimg_accept none{};
    const QList<QByteArray> lines = {"*"};
    const webimg_match all = matching(lines);
    webimg_answer answer{};
    webimg_answer_path(bytesOf(image), uint32_t(image.size()), nullptr, path.constData(),
                       size_t(path.size()), &none, &all, &answer);
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.etag, nullptr);
  }

  // A whole request: the status line's reason, the header lines as pairs in the order they are
  // written, and the body the kit gives, for its own statuses as for a file.
  void answersARequest_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("body");  // 0: none, 1: longer than 1024 bytes
    QTest::addColumn<bool>("image");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QByteArray>("headers");  // "Name: value" lines
    QTest::addColumn<QByteArray>("sent");     // the body sent; null: none (HEAD, 304)
    const QByteArray text = "Content-Type: text/plain; charset=utf-8\n";
    const QByteArray noCache = "Cache-Control: no-cache\n";
    const QByteArray tooLarge =
        "413 Content Too Large: the pages are only read, and a request body longer than 1024 "
        "bytes is not taken.\n";
    const QByteArray noImage =
        "503 Service Unavailable: no complete web image has arrived yet. Send one with webup "
        "upgrade or the window's Upgrade button, then reload.\n";
    const QByteArray notAllowed = "405 Method Not Allowed: only GET and HEAD read the image.\n";
    const QByteArray notFound = "404 Not Found: the image holds no such file.\n";
    const auto length = [](const QByteArray &body) {
      return "Content-Length: " + QByteArray::number(body.size()) + "\n";
    };
    const QByteArray raw = "h1 { color: rgb(32, 80, 128) }\n";  // /raw.css of the gzip table
    QTest::newRow("a file") << QByteArray("GET") << QByteArray("/raw.css") << 0 << true << 200
                            << QByteArray("OK")
                            << "Content-Type: text/css\n" + length(raw) + noCache << raw;
    QTest::newRow("its gzip form, HEAD")
        << QByteArray("HEAD") << QByteArray("/gz.css") << 0 << true << 200 << QByteArray("OK")
        << "Content-Type: text/css\nContent-Encoding: gzip\n" +
               length(gzipBytes("p { margin: 0 }\n")) + noCache + "Vary: Accept-Encoding\n"
        << QByteArray();
    QTest::newRow("not found") << QByteArray("GET") << QByteArray("/nope") << 0 << true << 404
                               << QByteArray("Not Found") << text + length(notFound) + noCache
                               << notFound;
    QTest::newRow("a path refused")
        << QByteArray("GET") << QByteArray() << 0 << true << 404 << QByteArray("Not Found")
        << text + length(notFound) + noCache << notFound;
    QTest::newRow("another method") << QByteArray("POST") << QByteArray("/raw.css") << 0 << true
                                    << 405 << QByteArray("Method Not Allowed")
                                    << text + length(notAllowed) + noCache + "Allow: GET, HEAD\n"
                                    << notAllowed;
    QTest::newRow("a method in lower case")
        << QByteArray("get") << QByteArray("/raw.css") << 0 << true << 405
        << QByteArray("Method Not Allowed")
        << text + length(notAllowed) + noCache + "Allow: GET, HEAD\n"
        << notAllowed;
    QTest::newRow("no image yet") << QByteArray("GET") << QByteArray("/raw.css") << 0 << false
                                  << 503 << QByteArray("Service Unavailable")
                                  << text + length(noImage) + noCache << noImage;
    QTest::newRow("no image yet, HEAD")
        << QByteArray("HEAD") << QByteArray("/raw.css") << 0 << false << 503
        << QByteArray("Service Unavailable") << text + length(noImage) + noCache << QByteArray();
    QTest::newRow("a body too long, before the method")
        << QByteArray("PUT") << QByteArray("/raw.css") << 1 << false << 413
        << QByteArray("Content Too Large") << text + length(tooLarge) + noCache << tooLarge;
  }
  void answersARequest() {
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(int, body);
    QFETCH(bool, image);
    QFETCH(int, status);
    QFETCH(QByteArray, reason);
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, sent);
    const QByteArray bytes = gzipAnswerImage();
    const webimg_accept none{};
    webimg_request request{};
    request.method = method.constData();
    request.method_length = size_t(method.size());
    request.path = path.isEmpty() ? nullptr : path.constData();
    request.path_length = size_t(path.size());
    request.accept = &none;
    request.body_too_long = body > 0;
    request.body_limit = 1024;
    webimg_answer answer{};
    webimg_answer_request(image ? bytesOf(bytes) : nullptr, uint32_t(bytes.size()), nullptr,
                          &request, &answer);
    QCOMPARE(answer.status, status);
    QCOMPARE(QByteArray(answer.reason), reason);
    QByteArray lines;
    for (unsigned k = 0; k < answer.headers; ++k)
      lines += QByteArray(answer.header[k].name) + ": " +
               QByteArray(answer.header[k].value, qsizetype(answer.header[k].length)) + '\n';
    QCOMPARE(lines, headers);
    const QByteArray bodySent =
        answer.send_body
            ? QByteArray(reinterpret_cast<const char *>(answer.body), answer.body_length)
            : QByteArray();
    QCOMPARE(bodySent, sent);
  }

  void notFound() {
    const QByteArray image = gzipAnswerImage();
    const webimg_accept none{};
    for (const QByteArray path : {"/gz", "/raw.css.gz", "/d", "/e/", "/gz.css.g"}) {
      webimg_answer answer{};
      webimg_answer_path(reinterpret_cast<const uint8_t *>(image.constData()),
                         uint32_t(image.size()), nullptr, path.constData(), size_t(path.size()),
                         &none, nullptr, &answer);
      QCOMPARE(answer.status, 404);
      QCOMPARE(answer.vary, nullptr);
    }
  }

  // Accept-Encoding by RFC 9110: the weight of gzip (or x-gzip) when it is named, else that of
  // "*", else none; a field that does not follow the grammar is disregarded, as if absent.
  void readsAcceptEncoding_data() {
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<bool>("gzip");
    const QList<std::pair<QByteArray, bool>> one = {
        {"gzip", true},
        {"GZIP", true},
        {"x-gzip", true},
        {"X-Gzip", true},
        {"gzip;q=0", false},
        {"gzip;q=0.000", false},
        {"gzip;q=0.", false},
        {"gzip;Q=0", false},
        {"gzip ; q=0", false},
        {"\tgzip\t;\tq=0.0\t", false},
        {"gzip;q=0.001", true},
        {"gzip;q=1", true},
        {"gzip;q=1.000", true},
        {"gzip;q=0.5", true},
        {"identity", false},
        {"identity;q=0", false},
        {"br", false},
        {"deflate, br", false},
        {"", false},  // an empty field: no coding is wanted
        {" , ,", false},
        {"*", true},
        {"*;q=0", false},
        {"*;q=0, gzip", true},
        {"gzip;q=0, *", false},
        {"*;q=0.5, gzip;q=0", false},
        {"gzip, deflate, br", true},
        {"gzip, deflate, br, zstd", true},
        {"br;q=1.0, gzip;q=0.8, *;q=0.1", true},
        {",gzip,", true},
        {"deflate,  gzip ,br", true},
        // Not the grammar: disregarded, as if there were none.
        {"gzip;q=2", true},
        {"gzip;q=1.5", true},
        {"gzip;q=0.5.0", true},
        {"gzip;q=", true},
        {"gzip;q = 0", true},
        {"gzip;level=9", true},
        {"gzip;q=0;q=0", true},
        {"gzip q=0", true},
        {"\"gzip\";q=0", true},
        {"br, gzip;q=0, @", true},
        {QByteArray("gzip;q=0\0", 9), true},
    };
    for (const auto &[line, gzip] : one)
      QTest::newRow(line.isEmpty() ? "empty" : line.constData()) << QList<QByteArray>{line} << gzip;
    QTest::newRow("none") << QList<QByteArray>{} << true;
    // A field on several lines is one list.
    QTest::newRow("gzip;q=0 | *") << QList<QByteArray>{"gzip;q=0", "*"} << false;
    QTest::newRow("br | gzip") << QList<QByteArray>{"br", "gzip"} << true;
    QTest::newRow("br | empty") << QList<QByteArray>{"br", ""} << false;
    QTest::newRow("gzip;q=0 | unreadable") << QList<QByteArray>{"gzip;q=0", "a;;"} << true;
  }
  void readsAcceptEncoding() {
    QFETCH(QList<QByteArray>, lines);
    QFETCH(bool, gzip);
    const webimg_accept accept = accepting(lines);
    QCOMPARE(webimg_accepts_gzip(&accept), gzip ? 1 : 0);
  }
};

QTEST_APPLESS_MAIN(WebimgAnswerTest)
#include "webimg_answer_test.moc"
