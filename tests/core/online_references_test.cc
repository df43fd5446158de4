/*
 * Checks onlineReferences, which lists the URLs in a file's bytes that a closed LAN could not
 * reach, each with its line counted from 1. The file name's extension decides how the bytes are
 * read: HTML tags, CSS url() and @import, and JavaScript imports are read, and other files are not
 * read at all. The rows also expect comments to be skipped in all three languages, and relative
 * paths, data: URLs and anchor links to be ignored. They expect results in the order they appear.
 */
#include "core/online_references.h"

#include <QTest>

// Each row: a file's name and bytes, and the references a closed LAN cannot reach, as
// "LINE URL" lines.
class OnlineReferencesTest : public QObject {
  Q_OBJECT
 private slots:
  void found_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("found");
    QTest::newRow("a CDN script")
        << QByteArray("/index.htm")
        << QByteArray("<html>\n<script src=\"https://cdn.example/x.js\"></script>")
        << QStringList{"2 https://cdn.example/x.js"};
    // Extension, tag and attribute names match in any case, and a protocol-relative // URL counts
    // as online.
    QTest::newRow("a style sheet, single quotes, upper case")
        << QByteArray("/a.HTML") << QByteArray("<LINK rel=stylesheet HREF='//fonts.example/a.css'>")
        << QStringList{"1 //fonts.example/a.css"};
    QTest::newRow("an unquoted src")
        << QByteArray("/a.htm") << QByteArray("<img src=http://x.example/a.png alt=a>")
        << QStringList{"1 http://x.example/a.png"};
    // An anchor's href loads nothing until a user follows it, so it is not reported.
    QTest::newRow("a link a user follows loads nothing")
        << QByteArray("/a.htm") << QByteArray("<a href=\"https://example.com/\">home</a>")
        << QStringList{};
    QTest::newRow("relative paths and data: URLs")
        << QByteArray("/a.htm")
        << QByteArray(
               "<script src=\"/app.js\"></script><img src=\"data:image/png;base64,AA\">"
               "<link href=\"s.css\">")
        << QStringList{};
    QTest::newRow("a URL in an HTML comment")
        << QByteArray("/a.htm") << QByteArray("<!-- <script src=\"https://cdn/x.js\"> -->")
        << QStringList{};
    QTest::newRow("a font in CSS")
        << QByteArray("/s.css")
        << QByteArray(
               "body{}\n@font-face{src:url(\"https://fonts.example/a.woff2\")}\n"
               "h1{background:url(img/a.png)}")
        << QStringList{"2 https://fonts.example/a.woff2"};
    // The spaces inside url( ) are left out of the reported URL.
    QTest::newRow("an unquoted url() and an @import")
        << QByteArray("/s.css")
        << QByteArray("@import 'https://a.example/b.css';\nx{y:url( //c.example/d.png )}")
        << QStringList{"1 https://a.example/b.css", "2 //c.example/d.png"};
    QTest::newRow("a URL in a CSS comment")
        << QByteArray("/s.css") << QByteArray("/* url(https://x/y.png) */") << QStringList{};
    // CSS inside <style> and JavaScript inside a module <script> are read by their own rules,
    // while line numbers still count from the top of the HTML file.
    QTest::newRow("inline style and module script")
        << QByteArray("/a.htm")
        << QByteArray(
               "<style>\nb{c:url(https://s.example/i.png)}</style>\n"
               "<script type=module>\nimport {h} from \"https://esm.example/preact\";\n"
               "</script>")
        << QStringList{"2 https://s.example/i.png", "4 https://esm.example/preact"};
    // Static, bare, dynamic and re-export forms each count, each on its own line; the relative
    // './e.js' does not.
    QTest::newRow("JavaScript imports of every kind")
        << QByteArray("/app.mjs")
        << QByteArray(
               "import a from 'https://a.example/a.js';\nimport 'https://b.example/b.js';\n"
               "const c = await import(\"https://c.example/c.js\");\n"
               "export * from \"//d.example/d.js\";\nimport e from './e.js';")
        << QStringList{"1 https://a.example/a.js", "2 https://b.example/b.js",
                       "3 https://c.example/c.js", "4 //d.example/d.js"};
    // A URL inside an ordinary string is not an import, and the // inside that string must not be
    // taken as the start of a comment.
    QTest::newRow("JavaScript comments and strings")
        << QByteArray("/app.js")
        << QByteArray(
               "// import x from 'https://a.example/a.js'\n"
               "/* import('https://b.example/b.js') */\n"
               "const u = \"see https://c.example // not a comment\"; import './d.js';")
        << QStringList{};
    // A .txt file yields nothing, even when it holds markup with an online URL.
    QTest::newRow("other files are not read")
        << QByteArray("/readme.txt") << QByteArray("<script src=\"https://cdn/x.js\">")
        << QStringList{};
  }
  void found() {
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, found);
    QStringList shown;
    // Formats each reference as "LINE URL" so a whole row, order included, compares in one
    // QCOMPARE.
    for (const OnlineReference &reference : onlineReferences(name, bytes))
      shown << QString::number(reference.line) + ' ' + reference.url;
    QCOMPARE(shown, found);
  }
};

QTEST_GUILESS_MAIN(OnlineReferencesTest)
#include "online_references_test.moc"
