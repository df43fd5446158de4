// pack with a project file (webup.json): the image is byte for byte the one pack makes from the
// same settings given as flags; and pages that need the internet, named or refused.
#include <QDir>
#include <QFile>
#include <QTest>

#include "support/run_command.h"
#include "support/temp_tree.h"

namespace {
QByteArray readFile(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

// A Vite-like project: ui/webup.json beside ui/dist, source maps in the build.
void writeProject(TempTree &tree, const QByteArray &json) {
  // The padding and the large map make the build compressible and give the map real weight, so a
  // gzip or exclude setting that is lost changes the image.
  tree.write("ui/dist/index.html",
             "<!doctype html><script src=/assets/app.js></script>" + QByteArray(300, ' '));
  tree.write("ui/dist/assets/app.js", "console.log(1);" + QByteArray(500, ';'));
  tree.write("ui/dist/assets/app.js.map", QByteArray(2000, 'm'));
  tree.write("ui/webup.json", json);
}

// Runs in `folder`, as a user who typed the command there.
CommandResult runIn(const QString &folder, const QStringList &args) {
  // runCommandInProcess runs inside this process, so the working folder is changed for the whole
  // process and must be restored before the next call.
  const QString before = QDir::currentPath();
  QDir::setCurrent(folder);
  const CommandResult result = runCommandInProcess(args);
  QDir::setCurrent(before);
  return result;
}
}  // namespace

class PackProjectTest : public QObject {
  Q_OBJECT
 private slots:
  // Each row: the project file, where pack runs and what it is given, and the flags that must
  // give the same image without it.
  void sameImageAsFlags_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("where");  // relative to the tree
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("flags");
    // The settings as the file holds them: start as bare hex, max with a 0x prefix (equal to the
    // flag 20800), exclude as a list, and the texts and name encoding.
    const QByteArray all =
        "{\"folder\":\"dist\",\"start\":\"10000\",\"max\":\"0x20800\","
        "\"gzip\":true,\"exclude\":[\"*.map\"],\"version\":\"1.1.0\","
        "\"compatible\":\"acme-x1\",\"names\":\"utf-8\"}";
    const QStringList allFlags{"ui/dist",      "--start",   "10000",   "--max",     "20800",
                               "--gzip",       "--exclude", "*.map",   "--version", "1.1.0",
                               "--compatible", "acme-x1",   "--names", "utf-8"};
    // An empty where runs pack at the tree's top.
    QTest::newRow("a file above the folder") << all << "" << QStringList{"ui/dist"} << allFlags;
    // With no folder argument, the file's "folder":"dist" is taken relative to ui/webup.json,
    // giving ui/dist, the same folder allFlags names.
    QTest::newRow("no folder: the file's own, found from the current folder")
        << all << "ui/dist/assets" << QStringList{} << allFlags;
    // Flags replace the file's values rather than adding to them: --exclude *.js takes the place
    // of *.map, so the map is packed, and start becomes 20000.
    QTest::newRow("flags win over the file")
        << all << "" << QStringList{"ui/dist", "--start", "20000", "--exclude", "*.js"}
        << QStringList{"ui/dist",      "--start",   "20000",   "--max",     "20800",
                       "--gzip",       "--exclude", "*.js",    "--version", "1.1.0",
                       "--compatible", "acme-x1",   "--names", "utf-8"};
    // With the file ignored, start and max have to come from flags.
    QTest::newRow("--no-project reads none")
        << all << "" << QStringList{"ui/dist", "--no-project", "--start", "100", "--max", "9000"}
        << QStringList{"ui/dist", "--start", "100", "--max", "9000"};
    // Null, an empty exclude list and gzip false each leave the setting at its default.
    QTest::newRow("nulls are as if left out")
        << QByteArray(
               "{\"folder\":null,\"start\":\"100\",\"max\":\"9000\",\"version\":null,"
               "\"exclude\":[],\"gzip\":false}")
        << "" << QStringList{"ui/dist"}
        << QStringList{"ui/dist", "--start", "100", "--max", "9000"};
  }
  void sameImageAsFlags() {
    QFETCH(QByteArray, json);
    QFETCH(QString, where);
    QFETCH(QStringList, args);
    QFETCH(QStringList, flags);
    TempTree tree;
    writeProject(tree, json);
    const QString fromFile = tree.absolute("from-file.bin"), fromFlags = tree.absolute("flags.bin");
    QStringList given = args;
    // Arguments that begin with ui/ are made absolute, because pack runs in where rather than at
    // the tree's top.
    given.replaceInStrings(QRegularExpression("^ui/"), tree.absolute("ui/"));
    const CommandResult project =
        runIn(tree.absolute(where), QStringList{"pack", "-o", fromFile} + given);
    QVERIFY2(project.code == 0, qPrintable(project.err));
    // The note naming the project file is expected in every row except the one that passes
    // --no-project.
    const bool used = !args.contains("--no-project");
    QCOMPARE(project.err.contains("webup pack: note: project file " +
                                  tree.absolute("ui/webup.json") + "\n"),
             used);
    flags.replaceInStrings(QRegularExpression("^ui/"), tree.absolute("ui/"));
    const CommandResult plain =
        runCommandInProcess(QStringList{"pack", "--no-project", "-o", fromFlags} + flags);
    QVERIFY2(plain.code == 0, qPrintable(plain.err));
    QCOMPARE(readFile(fromFile).toHex(), readFile(fromFlags).toHex());
  }

  // A file at fault is bad usage, named with its key, and nothing is written.
  void refused_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("reason");  // after "webup pack: PATH: "
    // Each reason is checked as a prefix of what follows "webup pack: PATH: ".
    QTest::newRow("a start that is no number") << QByteArray("{\"start\":\"zz\",\"max\":\"100\"}")
                                               << "\"start\": 'zz' is not a hexadecimal number";
    // Only the key is checked here; the rest of the message is the manifest's own rule for texts.
    QTest::newRow("a version outside the manifest's form")
        << QByteArray("{\"start\":\"0\",\"max\":\"100\",\"version\":\"1 \\\"x\\\"\"}")
        << "\"version\": ";
    QTest::newRow("a wrong type") << QByteArray("{\"exclude\":\"*.map\"}")
                                  << "\"exclude\" is a string; it takes a list of globs";
  }
  void refused() {
    QFETCH(QByteArray, json);
    QFETCH(QString, reason);
    TempTree tree;
    writeProject(tree, json);
    const CommandResult result =
        runCommandInProcess({"pack", tree.absolute("ui/dist"), "-o", tree.absolute("out.bin")});
    // A bad project file counts as bad usage, code 2.
    QCOMPARE(result.code, 2);
    QVERIFY2(result.err.startsWith("webup pack: " + tree.absolute("ui/webup.json") + ": " + reason),
             qPrintable(result.err));
    QVERIFY(!QFile::exists(tree.absolute("out.bin")));
  }

  // The file inside the folder packed is never packed; init writes one that pack reads, and
  // never overwrites one.
  void initAndTheFileInsideTheFolder() {
    TempTree tree;
    tree.write("site/index.htm", "<p>x</p>");
    // init with no argument writes webup.json in the current folder.
    const CommandResult init = runIn(tree.absolute("site"), {"init"});
    QCOMPARE(init.code, 0);
    QVERIFY(QFile::exists(tree.absolute("site/webup.json")));
    // A second init is refused with code 1 even when it names a folder.
    const CommandResult again = runIn(tree.absolute("site"), {"init", "dist"});
    QCOMPARE(again.code, 1);
    QVERIFY2(again.err.contains("there is one already"), qPrintable(again.err));

    // The dry run lists what would be packed; webup.json inside the packed folder must not appear.
    const CommandResult listed = runCommandInProcess(
        {"pack", tree.absolute("site"), "--start", "0", "--max", "1000", "--dry-run"});
    QVERIFY2(listed.code == 0, qPrintable(listed.err));
    QVERIFY(listed.out.contains("/index.htm"));
    QVERIFY2(!listed.out.contains("webup.json"), qPrintable(listed.out));
  }

  // Pages that need the internet: a note each, with the file and line; --offline refuses.
  void onlineReferences_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QString>("noted");  // the reference named, or empty
    // The script is on the page's second line, hence :2 in the note.
    QTest::newRow("a CDN script") << "index.htm"
                                  << QByteArray("<p>\n<script src=\"https://cdn.example/a.js\">")
                                  << "index.htm:2: https://cdn.example/a.js";
    QTest::newRow("a font in CSS")
        << "css/site.css" << QByteArray("@font-face{src:url(//fonts.example/f.woff2)}")
        << "css/site.css:1: //fonts.example/f.woff2";
    // Relative paths, data: URLs and URLs inside HTML comments give no note.
    QTest::newRow("a relative path") << "index.htm" << QByteArray("<script src=\"js/a.js\">") << "";
    QTest::newRow("a data: URL") << "index.htm"
                                 << QByteArray("<img src=\"data:image/gif;base64,R0\">") << "";
    QTest::newRow("a URL in a comment")
        << "index.htm" << QByteArray("<!-- <script src=\"https://cdn.example/a.js\"> -->") << "";
  }
  void onlineReferences() {
    QFETCH(QString, name);
    QFETCH(QByteArray, page);
    QFETCH(QString, noted);
    TempTree tree;
    tree.write("site/" + name, page);
    const QStringList pack{"pack", tree.absolute("site"), "--start", "0", "--max", "1000",
                           "-o",   tree.absolute("1.bin")};
    const CommandResult plain = runCommandInProcess(pack);
    QCOMPARE(plain.code, 0);
    const QString note = "webup pack: note: " + noted +
                         " needs the internet, which a device on a closed LAN cannot reach\n";
    // Checks the exact note, and then that no other mention of the internet was printed.
    QCOMPARE(plain.err.contains(note), !noted.isEmpty());
    QCOMPARE(plain.err.contains("needs the internet"), !noted.isEmpty());
    // Removed so the next check can show that the --offline run writes nothing.
    QFile::remove(tree.absolute("1.bin"));
    const CommandResult offline = runCommandInProcess(pack + QStringList{"--offline"});
    // --offline refuses with 1 only when some reference was noted; otherwise it packs as usual.
    QCOMPARE(offline.code, noted.isEmpty() ? 0 : 1);
    if (!noted.isEmpty()) {
      QVERIFY2(offline.err.endsWith(
                   "webup pack: --offline: a page needs the internet; store what it loads in the "
                   "folder\n"),
               qPrintable(offline.err));
      QVERIFY(!QFile::exists(tree.absolute("1.bin")));
    }
  }
};

QTEST_GUILESS_MAIN(PackProjectTest)
#include "pack_project_test.moc"
