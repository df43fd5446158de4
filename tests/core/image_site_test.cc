// Requests against an image's files, the way a small device web server answers them.
#include "core/image_site.h"

#include <QTest>

#include "core/errors.h"
#include "core/image_layout.h"
#include "core/web_types.h"
#include "support/gzip_answers.h"
#include "support/layout_image.h"
#include "webimg/webimg_find.h"

namespace {
const QByteArray kGbkName = "/\xCB\xB5\xC3\xF7.txt";  // /说明.txt in GBK
// The same name's UTF-8 bytes; kEncodedName percent-escapes them byte for byte, as a browser sends
// the name.
const QByteArray kUtf8Name = "/\xE8\xAF\xB4\xE6\x98\x8E.txt";
const QByteArray kEncodedName = "/%E8%AF%B4%E6%98%8E.txt";

// Fourteen files: folders with either or both index files, a folder without one, a blank and a '?'
// in names, an empty file, two files of one name and a GBK name.
QByteArray siteImage() {
  return layoutImage(0x10000, {{"/index.htm", "<p>home</p>"},
                               {"/css/style.css", "h1{}"},
                               {"/js/app.js", "go()"},
                               {"/img/logo.gif", "GIF89a"},
                               {"/img/a b.png", "PNG"},
                               {"/sub/index.html", "sub html"},
                               {"/both/index.html", "both html"},
                               {"/both/index.htm", "both htm"},
                               {"/none/page.htm", "no index here"},
                               {"/empty.txt", ""},
                               {"/q?.txt", "question"},
                               {"/dup.txt", "first"},
                               {"/dup.txt", "second"},
                               {kGbkName, "gbk text"}});
}

// Compares pointers, so it holds only when the body points into the image's own buffer.
bool insideImage(const SiteResponse &response, const QByteArray &image) {
  const char *begin = response.body.constData();
  return begin >= image.constData() && begin + response.body.size() <= image.constEnd();
}
}  // namespace

class ImageSiteTest : public QObject {
  Q_OBJECT
 private slots:
  void servesStoredFiles_data() {
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("type");
    QTest::newRow("root is index.htm")
        << QByteArray("/") << QByteArray("<p>home</p>") << QByteArray("text/html");
    QTest::newRow("a page") << QByteArray("/index.htm") << QByteArray("<p>home</p>")
                            << QByteArray("text/html");
    QTest::newRow("stylesheet") << QByteArray("/css/style.css") << QByteArray("h1{}")
                                << QByteArray("text/css");
    QTest::newRow("script") << QByteArray("/js/app.js") << QByteArray("go()")
                            << QByteArray("text/javascript");
    QTest::newRow("picture") << QByteArray("/img/logo.gif") << QByteArray("GIF89a")
                             << QByteArray("image/gif");
    // %20 decodes to the blank in /img/a b.png.
    QTest::newRow("encoded blank")
        << QByteArray("/img/a%20b.png") << QByteArray("PNG") << QByteArray("image/png");
    QTest::newRow("folder with index.html only")
        << QByteArray("/sub/") << QByteArray("sub html") << QByteArray("text/html");
    QTest::newRow("index.htm before index.html")
        << QByteArray("/both/") << QByteArray("both htm") << QByteArray("text/html");
    // An empty file is still a 200 with an empty body and text/plain.
    QTest::newRow("empty file") << QByteArray("/empty.txt") << QByteArray("")
                                << QByteArray("text/plain");
    // The query and fragment are dropped before the lookup.
    QTest::newRow("query ignored")
        << QByteArray("/index.htm?v=2#top") << QByteArray("<p>home</p>") << QByteArray("text/html");
    // An escaped '?' is part of the name, not the start of a query.
    QTest::newRow("encoded question mark")
        << QByteArray("/q%3F.txt") << QByteArray("question") << QByteArray("text/plain");
    // %2F becomes a slash inside the name, so this finds /css/style.css.
    QTest::newRow("encoded slash is a slash of the name")
        << QByteArray("/css%2Fstyle.css") << QByteArray("h1{}") << QByteArray("text/css");
    QTest::newRow("first of two equal names")
        << QByteArray("/dup.txt") << QByteArray("first") << QByteArray("text/plain");
    // Escaped GBK bytes reach the GBK name as stored.
    QTest::newRow("GBK name asked in GBK bytes")
        << QByteArray("/%CB%B5%C3%F7.txt") << QByteArray("gbk text") << QByteArray("text/plain");
  }
  void servesStoredFiles() {
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, type);
    const QByteArray image = siteImage();
    // Names are compared in GBK, which the last row relies on.
    const ImageSite site(image, NameEncoding::Gbk);
    // Both methods must give the same status, type and length; only GET sends the body.
    for (const QByteArray method : {"GET", "HEAD"}) {
      const SiteResponse response = site.respond(method, path);
      QCOMPARE(response.status, 200);
      QCOMPARE(response.contentType(), type);
      QCOMPARE(response.body, body);
      // Content-Length is the body size for HEAD too, though nothing is sent.
      QCOMPARE(response.contentLength(), body.size());
      QCOMPARE(response.sendBody, method == "GET");
      QVERIFY(insideImage(response, image));  // a view into the image, not a copy
    }
  }

  // The kit's rule for gzip forms, GET and HEAD alike: the headers in the order they go out.
  void gzipForms_data() { gzipAnswerRows(); }
  void gzipForms() {
    // A structured binding over the current row of gzipAnswerRows; an empty encoding or vary means
    // that header is absent.
    const auto [path, accept, status, type, encoding, vary, body] = gzipAnswerRow();
    const QByteArray image = gzipAnswerImage();
    const ImageSite site(image, NameEncoding::Utf8);
    // Built in output order, so the list comparison fails on a reordered header as well as a wrong
    // value.
    QList<std::pair<QByteArray, QByteArray>> headers = {{"Content-Type", type}};
    if (!encoding.isEmpty()) headers.emplaceBack("Content-Encoding", encoding);
    headers.emplaceBack("Content-Length", QByteArray::number(body.size()));
    headers.emplaceBack("Cache-Control", "no-cache");
    if (!vary.isEmpty()) headers.emplaceBack("Vary", vary);
    for (const QByteArray method : {"GET", "HEAD"}) {
      const SiteResponse response = site.respond(method, path, accept);
      QCOMPARE(response.status, status);
      QCOMPARE(responseHeaders(response), headers);
      QCOMPARE(response.body, body);
      QCOMPARE(response.sendBody, method == "GET");
      // Only 200 answers are required to point into the image.
      if (status == 200) QVERIFY(insideImage(response, image));
    }
  }

  // Whatever the path holds, the answer is the listing, never a byte from anywhere else.
  void traversal_data() {
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("dot dot") << QByteArray("/../secret.txt");
    QTest::newRow("dot dot deeper") << QByteArray("/css/../../../etc/passwd");
    QTest::newRow("encoded dots") << QByteArray("/%2e%2e/%2e%2e/etc/passwd");
    QTest::newRow("encoded slash after dots") << QByteArray("/..%2F..%2Fetc%2Fpasswd");
    // Even where the dots would resolve to a stored file, the path is not normalized and is not
    // found.
    QTest::newRow("dot dot to a stored file") << QByteArray("/css/../index.htm");
    QTest::newRow("dot segment") << QByteArray("/./index.htm");
    QTest::newRow("double slash") << QByteArray("//index.htm");
    QTest::newRow("absolute file path") << QByteArray("/etc/passwd");
    // A full URL handed to respond as a path is looked up as a name and found nowhere.
    QTest::newRow("absolute URL") << QByteArray("http://example.com/index.htm");
    QTest::newRow("backslashes") << QByteArray("/..\\..\\secret.txt");
    QTest::newRow("encoded backslash") << QByteArray("/%5C..%5Csecret.txt");
    // %00 puts a NUL inside the asked name; the name is not cut there.
    QTest::newRow("NUL cuts nothing") << QByteArray("/index.htm%00.png");
    QTest::newRow("overlong UTF-8 dots") << QByteArray("/%C0%AE%C0%AE/secret.txt");
    QTest::newRow("no leading slash") << QByteArray("index.htm");
    QTest::newRow("asterisk") << QByteArray("*");
    // An empty path finds nothing, not the root index.
    QTest::newRow("empty") << QByteArray("");
    // Names compare byte for byte, case included.
    QTest::newRow("case differs") << QByteArray("/INDEX.HTM");
    // A folder asked without its trailing slash is not served its index.
    QTest::newRow("folder without slash") << QByteArray("/sub");
    // /none/ holds page.htm but no index, and nothing else is served for it.
    QTest::newRow("folder without index") << QByteArray("/none/");
    // A % without two hex digits stays as it is, so /%zz% is just an unknown name.
    QTest::newRow("stray percent") << QByteArray("/%zz%");
    // A 70,001-byte path, against the 4096-byte bound on the page below.
    QTest::newRow("overlong path") << "/" + QByteArray(70000, 'a');
    QTest::newRow("home folder") << QByteArray("/~/.ssh/id_rsa");
  }
  void traversal() {
    QFETCH(QByteArray, path);
    const ImageSite site(siteImage(), NameEncoding::Gbk);
    const SiteResponse response = site.respond("GET", path);
    // Every such path gets the same 404 page listing the image.
    QCOMPARE(response.status, 404);
    QCOMPARE(response.contentType(), QByteArray("text/html; charset=utf-8"));
    QVERIFY(response.body.contains("404 Not Found"));
    QVERIFY(response.body.contains("<a href=\"/index.htm\">/index.htm</a>"));
    QVERIFY(response.body.size() < 4096);  // an overlong path is not echoed back whole
  }

  void notFoundListsTheImage() {
    const ImageSite site(siteImage(), NameEncoding::Gbk);
    // Markup in the path must come back escaped inside the page.
    const SiteResponse response = site.respond("GET", "/<script>x</script>");
    QCOMPARE(response.status, 404);
    // Read as UTF-8, so the GBK name can be checked as its characters.
    const QString page = QString::fromUtf8(response.body);
    QVERIFY(page.contains("<code>/&lt;script&gt;x&lt;/script&gt;</code>"));
    QVERIFY(page.contains("It holds 14 files:"));
    // The href escapes the blank while the text shows the name as stored, with its size.
    QVERIFY(page.contains("<a href=\"/img/a%20b.png\">/img/a b.png</a> (3 bytes)"));
    // A browser following a link would ask for the UTF-8 name, which the device does not hold.
    QVERIFY(page.contains(QString("<li>/说明.txt (8 bytes) &mdash; no link reaches it")));
    QVERIFY(!page.contains(kEncodedName));
    QVERIFY(!page.contains("<script>"));
    const SiteResponse head = site.respond("HEAD", "/missing");
    QCOMPARE(head.status, 404);
    QVERIFY(!head.sendBody);
    // A HEAD 404 states the page's length but sends nothing.
    QVERIFY(head.contentLength() > 0);
  }

  // However many files an image holds and however long their names, a 404 lists only the first
  // that fit in a bounded page, each name cut short, and says how many more there are: it is
  // copied into every 404.
  void notFoundListsABoundedPart_data() {
    QTest::addColumn<QList<ImageFileBytes>>("files");
    QTest::addColumn<qsizetype>("listed");
    QTest::addColumn<QByteArray>("rest");
    QTest::addColumn<QString>("shown");
    // Names of `width` bytes; `shown` is the last one listed.
    const auto name = [](qsizetype i, qsizetype width) {
      // A slash and the number padded with zeros to width - 1 digits: name(99, 10) is
      // "/000000099".
      return "/" + QByteArray::number(i).rightJustified(width - 1, '0');
    };
    const auto numbered = [&](qsizetype count, qsizetype width) {
      QList<ImageFileBytes> files;
      for (qsizetype i = 0; i < count; ++i) files.append({name(i, width), "x"});
      return files;
    };
    // 100 of 5,000 short names are listed; one more <li> counts the other 4,900.
    QTest::newRow("5,000 files") << numbered(5000, 10) << qsizetype(100)
                                 << QByteArray("It holds 5,000 files:")
                                 << QString(name(99, 10) +
                                            "</a> (1 bytes)</li>\n<li>and 4,900 more");
    // Each entry takes 435 bytes: 37 fit in 16 KiB.
    QTest::newRow("300 names of 200 bytes")
        << numbered(300, 200) << qsizetype(37) << QByteArray("and 263 more files")
        << QString(name(36, 200) + "</a>");
    QList<ImageFileBytes> huge = numbered(10, 10);
    // Inserted at index 5, making eleven files; ten are listed and the last, name(9), is among
    // them.
    huge.insert(5, {"/" + QByteArray(60000, 'h'), "x"});
    QTest::newRow("a name of 60,000 bytes among ten")
        << huge << qsizetype(10) << QByteArray("and 1 more file")
        << QString(name(9, 10) + "</a> (1 bytes)</li>\n<li>and 1 more file</li>");
    const QByteArray gbk = "\xCB\xB5";  // 说
    // 1,000 GBK characters are shown as 199 and an ellipsis.
    QTest::newRow("a name of 1,000 characters")
        << QList<ImageFileBytes>{{"/" + gbk.repeated(1000), "x"}} << qsizetype(1)
        << QByteArray("It holds 1 file:") << QString("<li>/" + QString("说").repeated(199) + "… (");
  }
  void notFoundListsABoundedPart() {
    QFETCH(QList<ImageFileBytes>, files);
    QFETCH(qsizetype, listed);
    QFETCH(QByteArray, rest);
    QFETCH(QString, shown);
    const ImageSite site(layoutImage(0x10000, files), NameEncoding::Gbk);
    const SiteResponse response = site.respond("GET", "/missing");
    QCOMPARE(response.status, 404);
    // The page stays under 20 KiB whatever the files; for the list, 37 × 435 = 16,095 fits in 16
    // KiB, 38 would take 16,530.
    QVERIFY2(response.body.size() < 20 * 1024, qPrintable(QString::number(response.body.size())));
    // One <li> per listed file, plus the 'and N more' line when some are left out.
    QCOMPARE(response.body.count("<li>"), listed + (listed < files.size() ? 1 : 0));
    QVERIFY(response.body.contains(rest));
    QVERIFY(QString::fromUtf8(response.body).contains(shown));
    // A cut list still closes the page.
    QVERIFY(response.body.endsWith("</ul>\n</body></html>\n"));
  }

  // One rule for names, the device's: the preview answers a request as the kit's lookup does,
  // so it never promises a page that the device will not serve.
  void answersAsTheDevice_data() {
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    // Raw GBK bytes and their escapes both match the stored name; the UTF-8 escape does not.
    QTest::newRow("GBK name in UTF-8, as a browser asks") << kEncodedName << 404;
    QTest::newRow("GBK name in its stored bytes") << QByteArray("/%CB%B5%C3%F7.txt") << 200;
    QTest::newRow("GBK name in raw bytes") << kGbkName << 200;
    QTest::newRow("ASCII") << QByteArray("/js/app.js") << 200;
    QTest::newRow("ASCII, escaped") << QByteArray("/js/%61pp.js") << 200;
  }
  void answersAsTheDevice() {
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    const QByteArray image = siteImage();
    const SiteResponse served = ImageSite(image, NameEncoding::Gbk).respond("GET", path);
    QCOMPARE(served.status, status);
    // The kit's lookup takes the decoded name bytes and their length.
    const QByteArray decoded = QByteArray::fromPercentEncoding(path);
    webimg_file file{};
    // webimg_find runs on the same image bytes; it must find exactly the names the preview answers
    // with 200.
    const bool kitFinds =
        webimg_find(reinterpret_cast<const uint8_t *>(image.constData()), uint32_t(image.size()),
                    decoded.constData(), size_t(decoded.size()), &file);
    QCOMPARE(kitFinds, status == 200);
    // On a hit the kit's file points into the image, and the preview must serve the same bytes.
    if (kitFinds)
      QCOMPARE(served.body, QByteArray(reinterpret_cast<const char *>(file.data), file.size));
  }

  void otherMethodsAreNotAllowed_data() {
    QTest::addColumn<QByteArray>("method");
    // Lowercase get and an empty method are refused as well as unknown ones.
    for (const char *method :
         {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE", "CONNECT", "BREW", "get", ""})
      QTest::newRow(method) << QByteArray(method);
  }
  void otherMethodsAreNotAllowed() {
    QFETCH(QByteArray, method);
    const ImageSite site(siteImage(), NameEncoding::Gbk);
    for (const QByteArray path : {"/index.htm", "/missing"}) {
      const SiteResponse response = site.respond(method, path);
      QCOMPARE(response.status, 405);
      // Allow names the two methods that are served.
      QCOMPARE(response.header("Allow"), QByteArray("GET, HEAD"));
      // A 405 for a stored page holds none of its content.
      QVERIFY(!response.body.contains("home"));
    }
  }

  void withoutAnImage() {
    for (const QByteArray method : {"GET", "HEAD"}) {
      // With no image at all, GET and HEAD get 503, the page sent only for GET; POST still gets
      // 405.
      const SiteResponse response = respondWithoutImage(method);
      QCOMPARE(response.status, 503);
      QVERIFY(response.body.contains("no complete web image has arrived yet"));
      QCOMPARE(response.sendBody, method == "GET");
    }
    QCOMPARE(respondWithoutImage("POST").status, 405);
  }

  void aLongBodyIsRefused() {
    for (const QByteArray method : {"POST", "GET", "HEAD"}) {
      // Every method gets 413 for a body over the limit 65536; only HEAD goes without the page.
      const SiteResponse response = respondTooLarge(method, 65536);
      QCOMPARE(response.status, 413);
      QVERIFY(response.body.contains("longer than 65536 bytes"));
      QCOMPARE(response.sendBody, method != "HEAD");
    }
  }

  // The request line's target as the path respond() takes.
  void requestPaths_data() {
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("a path") << QByteArray("/css/a.css") << QByteArray("/css/a.css");
    QTest::newRow("escapes kept") << QByteArray("/a%2Fb%3F") << QByteArray("/a%2Fb%3F");
    // The scheme and authority are dropped, leaving the path.
    QTest::newRow("absolute URL") << QByteArray("http://127.0.0.1:8080/a.htm")
                                  << QByteArray("/a.htm");
    QTest::newRow("absolute URL, no path") << QByteArray("http://127.0.0.1") << QByteArray("/");
    // A target that begins with / is kept as a path even when it holds a URL.
    QTest::newRow("path that names a URL")
        << QByteArray("/http://x/a") << QByteArray("/http://x/a");
    // * passes through unchanged; as a path it gets the 404 of traversal.
    QTest::newRow("asterisk") << QByteArray("*") << QByteArray("*");
  }
  void requestPaths() {
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, path);
    // requestPath keeps escapes; decoding is left to respond.
    QCOMPARE(requestPath(target), path);
  }

  void namesWithoutLeadingSlashAreRooted() {
    // What a folder packed from a drive root stores.
    const ImageSite site(layoutImage(0, {{"index.htm", "root"}, {"js/app.js", "js"}}),
                         NameEncoding::Gbk);
    // / finds index.htm even when it is stored without its slash.
    QCOMPARE(site.respond("GET", "/").body, QByteArray("root"));
    QCOMPARE(site.respond("GET", "/js/app.js").body, QByteArray("js"));
    // The type comes from the stored name's extension, with or without its slash.
    QCOMPARE(site.respond("GET", "/js/app.js").contentType(), QByteArray("text/javascript"));
  }

  void utf8Names_data() {
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("asked in UTF-8") << kEncodedName << 200 << QByteArray("utf8 text");
    // Bytes that are not UTF-8 are still reachable byte for byte, as a device compares them.
    QTest::newRow("not UTF-8, byte for byte")
        << QByteArray("/bad%FF.txt") << 200 << QByteArray("raw");
    // A name that begins with U+FEFF: the character is part of the name, not a byte order mark.
    QTest::newRow("U+FEFF in front") << QByteArray("/%EF%BB%BFbom.htm") << 200 << QByteArray("bom");
    // The stored name keeps U+FEFF, so without it the file is not found.
    QTest::newRow("U+FEFF not dropped") << QByteArray("/bom.htm") << 404 << QByteArray();
  }
  void utf8Names() {
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    // Names are compared as UTF-8 here, unlike the GBK images above.
    const ImageSite site(layoutImage(0, {{kUtf8Name, "utf8 text"},
                                         {"/bad\xFF.txt", "raw"},
                                         {"\xEF\xBB\xBF"
                                          "bom.htm",
                                          "bom"}}),
                         NameEncoding::Utf8);
    const SiteResponse response = site.respond("GET", path);
    QCOMPARE(response.status, status);
    if (status == 200) QCOMPARE(response.body, body);
  }

  // "%" and two hexadecimal digits are one byte; any other "%" is itself, as browsers read it.
  void percentEscapes_data() {
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // %41 decodes to A, found as /A.
    QTest::newRow("escape") << QByteArray("/%41") << 200 << QByteArray("a");
    // %25 is an escaped %, reaching /100%.txt.
    QTest::newRow("escaped percent") << QByteArray("/100%25.txt") << 200 << QByteArray("pct");
    QTest::newRow("lone percent") << QByteArray("/100%.txt") << 200 << QByteArray("pct");
    QTest::newRow("no hex digits, no other byte") << QByteArray("/%uGET") << 404 << QByteArray();
    // One hex digit: %4G stays three bytes, so no stored name matches.
    QTest::newRow("one hex digit") << QByteArray("/%4G") << 404 << QByteArray();
    // /%4 must not become the byte 0x04 and find the file named by it.
    QTest::newRow("cut at the end") << QByteArray("/%4") << 404 << QByteArray();
    // The query begins before the escape is complete, leaving /%4.
    QTest::newRow("cut by the query") << QByteArray("/%4?1") << 404 << QByteArray();
    // Escapes only in the query or fragment: the name itself is asked for as it stands.
    QTest::newRow("escape only in the query") << QByteArray("/A?x=%42") << 200 << QByteArray("a");
    QTest::newRow("escapes before and after the query")
        << QByteArray("/%41?x=%42") << 200 << QByteArray("a");
    QTest::newRow("bad escape only in the fragment")
        << QByteArray("/100%25.txt#%zz") << 200 << QByteArray("pct");
  }
  void percentEscapes() {
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    // "/%uGET" read as Qt reads escapes would be "/WET", "/%4G" would be "/G".
    const ImageSite site(
        layoutImage(
            0,
            {{"/A", "a"}, {"/100%.txt", "pct"}, {"/WET", "wet"}, {"/G", "g"}, {"/\x04", "four"}}),
        NameEncoding::Gbk);
    const SiteResponse response = site.respond("GET", path);
    QCOMPARE(response.status, status);
    if (status == 200) QCOMPARE(response.body, body);
  }

  void aDamagedImageIsRefused() {
    QByteArray image = siteImage();
    // Overwrites the header word, so the chain no longer starts at file 0's entry.
    putWord(image.data(), 0xDEADBEEF);
    QVERIFY_THROWS_EXCEPTION(WebupError, ImageSite(image, NameEncoding::Gbk));
    // An intact image laid out at 0x10000 is refused when 0x20000 is given as its start.
    QVERIFY_THROWS_EXCEPTION(WebupError, ImageSite(siteImage(), NameEncoding::Gbk, 0x20000));
  }
};

QTEST_GUILESS_MAIN(ImageSiteTest)
#include "image_site_test.moc"
