// webup verify: an image, or a dump read back from a device, against the folder it should hold.
#include <QFile>
#include <QTest>

#include "support/layout_image.h"
#include "support/run_command.h"
#include "support/temp_tree.h"

// VerifyTest runs the verify command in process against a temporary folder and an image laid out
// from the same two files, one row for each way the two sides can differ.
class VerifyTest : public QObject {
  Q_OBJECT
 private slots:
  // The image holds /index.htm "0123456789" and /js/app.js "abcdefg"; each row changes the folder
  // (or the image) first.
  void compares_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    // "@" in every expected string stands for the temporary tree's path and is filled in by
    // compares(); an empty err means nothing at all may reach stderr.
    QTest::newRow("match") << "" << 0 << "@/1.bin matches @/site: 2 files\n"
                           << "";
    QTest::newRow("missing from the image")
        << "add site/new.css" << 1 << "missing  /new.css: in the folder, not in the image\n"
        << "webup verify: @/1.bin does not match @/site: 1 missing, 0 extra, 0 different\n";
    QTest::newRow("extra in the image")
        << "remove site/js/app.js" << 1 << "extra    /js/app.js: in the image, not in the folder\n"
        << "webup verify: @/1.bin does not match @/site: 0 missing, 1 extra, 0 different\n";
    // Writing "0123456X89" over "0123456789" changes only index 7, so the first difference is
    // reported at offset 7.
    QTest::newRow("a changed byte")
        << "change byte 7 of site/index.htm" << 1
        << "differs  /index.htm: first difference at offset 7\n"
        << "webup verify: @/1.bin does not match @/site: 0 missing, 0 extra, 1 different\n";
    // The image holds the 7 bytes "abcdefg" and the folder holds the 8 bytes "abcdefgh"; the first
    // 7 agree, so the first difference is at offset 7, where only the folder has a byte.
    QTest::newRow("a longer file")
        << "append to site/js/app.js" << 1
        << "differs  /js/app.js: first difference at offset 7 (7 bytes in the image, 8 in the "
           "folder)\n"
        << "webup verify: @/1.bin does not match @/site: 0 missing, 0 extra, 1 different\n";
    // This row adds app.js.map and .git/HEAD to the folder; the two patterns leave both out, so
    // the folder still counts the image's 2 files.
    QTest::newRow("files left out by --exclude")
        << "exclude" << 0 << "@/1.bin matches @/site: 2 files\n"
        << "";
    // Only the start of stderr is checked here, because the reader appends its own reason after
    // this text.
    QTest::newRow("damaged image") << "damage 1.bin" << 1 << ""
                                   << "webup verify: Not a valid web image: ";
    // The folder holds index.htm once while the image lists it twice, so the second entry counts
    // as extra.
    QTest::newRow("a name twice in the image")
        << "twice" << 1 << "extra    /index.htm: in the image a second time\n"
        << "webup verify: @/1.bin does not match @/site: 0 missing, 1 extra, 0 different\n";
  }
  void compares() {
    QFETCH(QString, change);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, err);
    TempTree tree;
    tree.write("site/index.htm", "0123456789");
    tree.write("site/js/app.js", "abcdefg");
    QList<ImageFileBytes> files = {{"/index.htm", "0123456789"}, {"/js/app.js", "abcdefg"}};
    // The duplicate is added before layoutImage runs, so the image itself carries the name twice.
    if (change == "twice") files.append(ImageFileBytes{"/index.htm", "0123456789"});
    QByteArray image = layoutImage(0x100, files);
    if (change == "add site/new.css") tree.write("site/new.css", "p{}");
    if (change == "remove site/js/app.js") QVERIFY(QFile::remove(tree.absolute("site/js/app.js")));
    if (change == "change byte 7 of site/index.htm") tree.write("site/index.htm", "0123456X89");
    if (change == "append to site/js/app.js") tree.write("site/js/app.js", "abcdefgh");
    // Raising the first byte by one makes the image unreadable as a web image.
    if (change == "damage 1.bin") image[0] = image[0] + 1;
    QStringList excludes;
    if (change == "exclude") {
      tree.write("site/js/app.js.map", "{}");
      tree.write("site/.git/HEAD", "ref");
      excludes = {"--exclude", "*.map", "--exclude=/.git/*"};
    }
    // The image is written beside site, not inside it, so it never becomes one of the compared
    // files.
    tree.write("1.bin", image);

    const CommandResult r = runCommandInProcess(
        QStringList{"verify", tree.absolute("1.bin"), tree.absolute("site")} + excludes);
    QCOMPARE(r.out, QString(out).replace("@", tree.path()));
    // The reader's reasons are its own; the line says the image is not valid.
    QVERIFY2(err.isEmpty() ? r.err.isEmpty() : r.err.startsWith(err.replace("@", tree.path())),
             qPrintable(r.err));
    // Every failing row writes exactly one line to stderr, either the summary or the reader's
    // error, and a match writes none.
    QCOMPARE(r.err.count('\n'), code ? 1 : 0);
    QCOMPARE(r.code, code);
  }
};

QTEST_GUILESS_MAIN(VerifyTest)
#include "verify_test.moc"
