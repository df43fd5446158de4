// The build button, driven through the real window with the dialogs answered by a fake.
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "cli/options/hex_value.h"
#include "core/build.h"
#include "core/scan.h"
#include "gui/panel_bar.h"
#include "gui/tform1.h"
#include "support/fake_dialogs.h"
#include "support/run_command.h"
#include "support/temp_tree.h"

namespace {
const QString kPrompt = "Please select folder included web";
const QString kInput = "StartAddress or MaxLength is null！";
const QString kSelectPath = "Please select upgrade folder path.";
const QString kScanning = "Scanning file...";
const QString kInit = "Initializing...";
// The designed text names the default maximum; the window names the one typed.
QString sizeBe(const QString &max) {
  return QStringLiteral("File size should < %1 bytes")
      .arg(QLocale(QLocale::English).toString(max.toUInt(nullptr, 16)));
}
const QString kSaveOk = "Bin save finished";

QString completed(qsizetype length) {
  return "Completed, size of file " + QString::number(length) + ",Can start to upgrade";
}

QByteArray readFile(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<cannot read>");
}

// What `webup pack` saves for the folder: the image the button must build too.
// What `webup pack` writes for the folder at that start. The builder itself, not the command:
// the command refuses starts a device cannot use (off 4-byte boundaries, wrapping past
// FFFFFFFF), which the window takes as it was designed to.
QByteArray packed(const QString &folder, const QString &start) {
  const Parsed<quint32> address = readHexValue(start);
  if (!address) return "<not a start: " + start.toUtf8() + ">";
  const QByteArray dir = QFile::encodeName(folder);
  TFileListInfo info;
  ScanFolder(dir, info);
  const PackResult result = packImage(dir, info, *address, 0xFFFFFFFFu, NameEncoding::Gbk);
  if (result.outcome != PackOutcome::Packed) return "<pack failed>";
  return result.image;
}

void writeSite(TempTree &tree) {
  tree.write("index.htm", "<html><script src=js/app.js></script></html>");
  tree.write("js/app.js", "alert(1)");
  tree.write("img/logo.gif", QByteArray(300, 'g'));
}

// The window with fake dialogs, "1.bin" going to a folder of its own, and every text written
// into panel 0 recorded in order.
struct Window {
  FakeDialogs dialogs;
  TForm1 form{&dialogs};
  TempTree bin;
  QStringList statuses;

  Window() {
    form.binFolder = bin.path();
    QObject::connect(form.stat1, &PanelBar::panelTextChanged, form.stat1,
                     [this](int panel, const QString &text) {
                       if (panel == 0) statuses << text;
                     });
  }

  void build(const QString &start, const QString &max, const QString &folder) {
    form.edtStartAddr->setText(start);
    form.edtMaxSize->setText(max);
    dialogs.folder = folder;
    statuses.clear();
    dialogs.errors.clear();
    dialogs.prompts.clear();
    form.btn1->click();
  }

  QString status() const { return form.stat1->panelText(0); }
  QString binFile() const { return bin.absolute("1.bin"); }
  QByteArray saved() const { return readFile(binFile()); }
};

// Runs fn the next time the window handles its events: inside the scan's hook during a build.
void duringScan(TForm1 &form, std::function<void()> fn) {
  QMetaObject::invokeMethod(&form, std::move(fn), Qt::QueuedConnection);
}
}  // namespace

class BuildButtonTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  // The user types 10000 and 20800, clicks "......" and picks a folder.
  void typicalRun_data() {
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<QStringList>("texts");  // prompt, scanning, init, completed, can-up, saved
    QTest::newRow("English") << false << QStringList{kPrompt,
                                                     kScanning,
                                                     kInit,
                                                     "Completed, size of file ",
                                                     ",Can start to upgrade",
                                                     kSaveOk};
    QTest::newRow("Chinese") << true << QStringList{"请选择网页文件夹",  "正在搜索文件...",
                                                    "正在初始化...",     "处理完毕，文件大小",
                                                    "，可以开始升级...", "Bin文件保存完毕"};
  }
  void typicalRun() {
    QFETCH(bool, chinese);
    QFETCH(QStringList, texts);
    TempTree site;
    writeSite(site);
    const QByteArray expected = packed(site.path(), "10000");
    Window w;
    if (chinese) w.form.CN1->trigger();
    w.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    w.form.edtStartAddr->setText("10000");
    w.form.edtMaxSize->setText("20800");
    w.dialogs.folder = site.path();
    QTest::mouseClick(w.form.btn1, Qt::LeftButton);

    QCOMPARE(w.dialogs.prompts, QStringList{texts[0]});
    QCOMPARE(w.statuses,
             (QStringList{texts[1], texts[2],
                          texts[3] + QString::number(expected.size()) + texts[4], texts[5]}));
    QCOMPARE(w.dialogs.errors, QStringList());
    QCOMPARE(w.saved().toHex(), expected.toHex());
    QCOMPARE(w.form.image().toHex(), expected.toHex());
    QCOMPARE(w.form.imageSize(), qint64(expected.size()));
    QCOMPARE(w.form.edt_Path->text(), site.path());
    QCOMPARE(w.form.edt_Path->toolTip(), site.path());
  }

  // Every way a build ends, after an earlier build left an image in memory and in "1.bin".
  void outcomes_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("max");
    QTest::addColumn<QString>("folder");  // what the picked folder holds; "cancel": none picked
    QTest::addColumn<QString>("bin");     // "ok", "no folder" or "folder named 1.bin"
    QTest::addColumn<bool>("picker");     // the picker opened
    QTest::addColumn<QString>("status");  // {folder}, {L}, {bin} filled in
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("replaced");  // the new image is in memory
    // The earlier build's last text stays when the build ends before it writes one.
    const QString earlier = kSaveOk;

    QTest::newRow("start empty") << ""
                                 << "20800"
                                 << "site"
                                 << "ok" << false << kInput << "" << false;
    QTest::newRow("max empty") << "10000"
                               << ""
                               << "site"
                               << "ok" << false << kInput << "" << false;
    QTest::newRow("both empty") << ""
                                << ""
                                << "site"
                                << "ok" << false << kInput << "" << false;
    QTest::newRow("start not hex")
        << "xyz"
        << "20800"
        << "site"
        << "ok" << false << earlier << "'$xyz' is not a valid integer value" << false;
    QTest::newRow("blanks are not empty")
        << "10000"
        << "  "
        << "site"
        << "ok" << false << earlier << "'$  ' is not a valid integer value" << false;
    QTest::newRow("cancel") << "10000"
                            << "20800"
                            << "cancel"
                            << "ok" << true << kSelectPath << "" << false;
    QTest::newRow("no files") << "10000"
                              << "20800"
                              << "empty"
                              << "ok" << true << kInit << "" << false;
    QTest::newRow("only empty subfolders") << "10000"
                                           << "20800"
                                           << "empty subfolders"
                                           << "ok" << true << kInit << "" << false;
    QTest::newRow("too large") << "10000"
                               << "10"
                               << "site"
                               << "ok" << true << sizeBe("10") << "" << false;
    QTest::newRow("FIFO cannot be opened")
        << "10000"
        << "20800"
        << "fifo"
        << "ok" << true << kInit << "Cannot open file \"{folder}/b.htm\". Not a regular file"
        << false;
    QTest::newRow("dangling link cannot be opened")
        << "10000"
        << "20800"
        << "dangling"
        << "ok" << true << kInit << "Cannot open file \"{folder}/b.htm\". No such file or directory"
        << false;
    QTest::newRow("name GBK cannot store")
        << "10000"
        << "20800"
        << "emoji"
        << "ok" << true << "A file name cannot be stored in GBK: {folder}/smile\U0001F600.htm"
        << "" << false;
    QTest::newRow("success") << "10000"
                             << "20800"
                             << "site"
                             << "ok" << true << kSaveOk << "" << true;
    QTest::newRow("1.bin: no such folder")
        << "10000"
        << "20800"
        << "site"
        << "no folder" << true << completed(-1)
        << "Cannot create file \"{bin}\". No such file or directory" << true;
    QTest::newRow("1.bin: a folder of that name")
        << "10000"
        << "20800"
        << "site"
        << "folder named 1.bin" << true << completed(-1)
        << "Cannot create file \"{bin}\". Is a directory" << true;
  }
  void outcomes() {
    QFETCH(QString, start);
    QFETCH(QString, max);
    QFETCH(QString, folder);
    QFETCH(QString, bin);
    QFETCH(bool, picker);
    QFETCH(QString, status);
    QFETCH(QString, error);
    QFETCH(bool, replaced);

    TempTree earlierSite;
    earlierSite.write("old.htm", "the earlier image");
    TempTree site;
    if (folder == "site" || folder == "fifo" || folder == "dangling" || folder == "emoji")
      writeSite(site);
    if (folder == "empty subfolders") {
      site.mkdir("a/b");
      site.mkdir("c");
    }
    const QByteArray bad = QFile::encodeName(site.absolute("b.htm"));
    if (folder == "fifo") QVERIFY(::mkfifo(bad.constData(), 0600) == 0);
    if (folder == "dangling") QVERIFY(::symlink("nowhere", bad.constData()) == 0);
    if (folder == "emoji") site.write("smile\U0001F600.htm", "x");

    Window w;
    w.build("10000", "FFFFFFFF", earlierSite.path());
    const QByteArray earlierImage = w.form.image();
    QCOMPARE(w.saved(), earlierImage);
    QCOMPARE(w.status(), kSaveOk);

    TempTree otherBin;
    if (bin == "no folder") w.form.binFolder = otherBin.absolute("missing");
    if (bin == "folder named 1.bin") {
      otherBin.mkdir("1.bin");
      w.form.binFolder = otherBin.path();
    }
    const QString binFile = w.form.binFolder + "/1.bin";
    const QString picked = folder == "cancel" ? QString() : site.path();
    w.build(start, max, picked);

    const QByteArray newImage = replaced ? packed(site.path(), start) : earlierImage;
    const auto fill = [&](QString text) {
      if (text == completed(-1)) text = completed(newImage.size());
      return text.replace("{folder}", site.path()).replace("{bin}", binFile);
    };
    QCOMPARE(w.status(), fill(status));
    QCOMPARE(w.dialogs.errors, error.isEmpty() ? QStringList() : QStringList{fill(error)});
    QCOMPARE(w.dialogs.prompts, picker ? QStringList{kPrompt} : QStringList());
    const bool chosen = picker && folder != "cancel";
    QCOMPARE(w.form.edt_Path->text(), chosen ? site.path() : earlierSite.path());
    QCOMPARE(w.form.edt_Path->toolTip(), chosen ? site.path() : earlierSite.path());
    QCOMPARE(w.form.image().toHex(), newImage.toHex());
    QCOMPARE(w.form.imageSize(), qint64(newImage.size()));
    // "1.bin" changes only when it was saved.
    QCOMPARE(w.saved().toHex(), (replaced && bin == "ok" ? newImage : earlierImage).toHex());
    if (bin == "no folder") QVERIFY(!QFileInfo::exists(binFile));
    if (bin == "folder named 1.bin") QVERIFY(QFileInfo(binFile).isDir());
  }

  // The hex reader's own table holds every way of writing a number; here one of each kind shows
  // the window's side of it: the image built, or the error box before the picker opens.
  void numbers_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("max");
    QTest::addColumn<QString>("asPacked");  // the start address `webup pack` is given; or none
    QTest::addColumn<QString>("error");
    QTest::newRow("10000") << "10000"
                           << "20800"
                           << "10000"
                           << "";
    QTest::newRow("start FFFFFFFF, addresses wrap") << "FFFFFFFF"
                                                    << "20800"
                                                    << "FFFFFFFF"
                                                    << "";
    QTest::newRow("100000000 as maximum") << "10000"
                                          << "100000000"
                                          << ""
                                          << "'$100000000' is not a valid integer value";
    QTest::newRow("start first: the maximum is not looked at")
        << "xyz"
        << "qq"
        << ""
        << "'$xyz' is not a valid integer value";
  }
  void numbers() {
    QFETCH(QString, start);
    QFETCH(QString, max);
    QFETCH(QString, asPacked);
    QFETCH(QString, error);
    TempTree site;
    writeSite(site);
    Window w;
    w.build(start, max, site.path());
    if (asPacked.isEmpty()) {
      QCOMPARE(w.dialogs.errors, QStringList{error});
      QCOMPARE(w.dialogs.prompts, QStringList());  // both numbers are read before the picker
      QCOMPARE(w.statuses, QStringList());
      QCOMPARE(w.form.edt_Path->text(), QString());
      QCOMPARE(w.form.imageSize(), qint64(0));
      QVERIFY(!QFileInfo::exists(w.binFile()));
    } else {
      QCOMPARE(w.dialogs.errors, QStringList());
      QCOMPARE(w.status(), kSaveOk);
      QCOMPARE(w.saved().toHex(), packed(site.path(), asPacked).toHex());
    }
  }

  // The folder picked holds the window's own 1.bin: the next build leaves it out, as pack does,
  // so each build of the same pages gives the same image.
  void ownBinIsLeftOut() {
    Window w;
    writeSite(w.bin);
    w.build("10000", "20800", w.bin.path());
    const QByteArray first = w.saved();
    QVERIFY(!first.isEmpty());
    w.build("10000", "20800", w.bin.path());
    QCOMPARE(w.statuses.last(), kSaveOk);
    QCOMPARE(w.saved().toHex(), first.toHex());
    QVERIFY(!w.saved().contains("/1.bin"));
  }

  // The refusal names the maximum typed, grouped as the designed text groups 133,120.
  void tooLargeNamesTheMaximumTyped_data() {
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<QString>("max");
    QTest::addColumn<QString>("text");
    QTest::newRow("10000, English") << false << "10000"
                                    << "File size should < 65,536 bytes";
    QTest::newRow("10000, Chinese") << true << "10000"
                                    << "文件大小不能大于65,536个字节。";
    QTest::newRow("the default's 20800") << false << "20800"
                                         << "File size should < 133,120 bytes";
  }
  void tooLargeNamesTheMaximumTyped() {
    QFETCH(bool, chinese);
    QFETCH(QString, max);
    QFETCH(QString, text);
    TempTree site;
    site.write("big.bin", QByteArray(140000, 'b'));
    Window w;
    if (chinese) w.form.CN1->trigger();
    w.build("10000", max, site.path());
    QCOMPARE(w.status(), text);
  }

  // The maximum is the longest image accepted.
  void maximumEqualToTheLength() {
    TempTree site;
    writeSite(site);
    const QByteArray image = packed(site.path(), "10000");
    const QString length = QString::number(image.size(), 16);
    const QString oneLess = QString::number(image.size() - 1, 16);
    Window w;
    w.build("10000", length, site.path());
    QCOMPARE(w.status(), kSaveOk);
    QCOMPARE(w.form.image(), image);

    w.build("10000", oneLess, site.path());
    QCOMPARE(w.statuses, (QStringList{kScanning, kInit, sizeBe(oneLess)}));
    QCOMPARE(w.form.image(), image);
    QCOMPARE(w.saved(), image);
  }

  // Nothing of a longer earlier image is left in memory or in "1.bin" past the new length.
  void shorterSecondBuild() {
    TempTree big, small;
    writeSite(big);
    small.write("a.htm", "a");
    const QByteArray smallImage = packed(small.path(), "10000");
    Window w;
    w.build("10000", "20800", big.path());
    QVERIFY(w.form.imageSize() > smallImage.size());
    w.build("10000", "20800", small.path());
    QCOMPARE(w.statuses.last(), kSaveOk);
    QCOMPARE(w.form.image().toHex(), smallImage.toHex());
    QCOMPARE(w.form.imageSize(), qint64(smallImage.size()));
    QCOMPARE(w.saved().toHex(), smallImage.toHex());
  }

  // A click on "......" while the scan gives way starts a second build, which runs to its end;
  // then the first goes on and its image is the one kept.
  void secondBuildDuringTheScan() {
    TempTree first, second;
    writeSite(first);
    second.write("second.htm", "the second build");
    const QByteArray firstImage = packed(first.path(), "10000");
    const QByteArray secondImage = packed(second.path(), "200");
    Window w;
    QString pathDuringScan;
    QByteArray imageAfterSecond;
    qint64 sizeAfterSecond = -1;
    duringScan(w.form, [&] {
      // The path box is already filled: an upgrade could start from here.
      pathDuringScan = w.form.edt_Path->text();
      w.form.edtStartAddr->setText("200");
      w.dialogs.folder = second.path();
      w.form.btn1->click();
      imageAfterSecond = w.form.image();
      sizeAfterSecond = w.form.imageSize();
    });
    w.build("10000", "20800", first.path());

    QCOMPARE(pathDuringScan, first.path());
    QCOMPARE(imageAfterSecond.toHex(), secondImage.toHex());
    QCOMPARE(sizeAfterSecond, qint64(secondImage.size()));
    QCOMPARE(w.statuses, (QStringList{kScanning, kScanning, kInit, completed(secondImage.size()),
                                      kSaveOk, kInit, completed(firstImage.size()), kSaveOk}));
    QCOMPARE(w.dialogs.prompts, (QStringList{kPrompt, kPrompt}));
    QCOMPARE(w.dialogs.errors, QStringList());
    QCOMPARE(w.form.image().toHex(), firstImage.toHex());
    QCOMPARE(w.form.imageSize(), qint64(firstImage.size()));
    QCOMPARE(w.saved().toHex(), firstImage.toHex());
  }

  // The user closed the window, asking the program to end: the build stops where it is, shows
  // nothing more and leaves the image and "1.bin" as they were.
  void closingTheWindowDuringTheScan_data() {
    QTest::addColumn<bool>("nested");     // the close comes during a second build's scan
    QTest::addColumn<bool>("afterScan");  // the close comes while the files are packed
    QTest::newRow("one build") << false << false;
    QTest::newRow("inside a second build") << true << false;
    QTest::newRow("while packing") << false << true;
  }
  void closingTheWindowDuringTheScan() {
    QFETCH(bool, nested);
    QFETCH(bool, afterScan);
    TempTree earlier, site;
    earlier.write("old.htm", "the earlier image");
    writeSite(site);
    Window w;
    w.build("10000", "20800", earlier.path());
    const QByteArray earlierImage = w.form.image();
    w.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));

    const auto close = [&] { QVERIFY(w.form.close()); };
    if (afterScan)
      QObject::connect(w.form.stat1, &PanelBar::panelTextChanged, &w.form,
                       [&](int, const QString &text) {
                         if (text == kInit) duringScan(w.form, close);
                       });
    else if (nested)
      duringScan(w.form, [&] {
        duringScan(w.form, close);
        w.form.btn1->click();
      });
    else
      duringScan(w.form, close);
    w.build("10000", "20800", site.path());

    QVERIFY(!w.form.isVisible());
    const QStringList shown = afterScan ? QStringList{kScanning, kInit}
                              : nested  ? QStringList{kScanning, kScanning}
                                        : QStringList{kScanning};
    QCOMPARE(w.statuses, shown);
    QCOMPARE(w.dialogs.errors, QStringList());
    QCOMPARE(w.form.image(), earlierImage);
    QCOMPARE(w.form.imageSize(), qint64(earlierImage.size()));
    QCOMPARE(w.saved(), earlierImage);
    // The table is still whole for anything that asks it.
    QCOMPARE(w.form.LangList.GetLang("lang_SaveOk"), kSaveOk);
  }
  // "1.bin" is saved on a worker: the window goes on answering while it is written, and the
  // designed text comes once it is on disk whole, by a temporary file renamed over it. A FIFO
  // named 1.bin holds its writer until someone reads it: here the window's own event loop,
  // which only a save off the window's thread lets turn. A watchdog reads it instead after a
  // while, so that a save on the window's thread fails the test rather than hanging it.
  void savesWhileTheWindowAnswers_data() {
    QTest::addColumn<bool>("fifo");
    QTest::newRow("a file, replaced whole") << false;
    QTest::newRow("a FIFO the window itself reads") << true;
  }
  void savesWhileTheWindowAnswers() {
    QFETCH(bool, fifo);
    TempTree site;
    writeSite(site);
    site.write("big.js", QByteArray(3 << 20, 'j'));  // more than a pipe holds
    const QByteArray expected = packed(site.path(), "10000");
    Window w;
    w.bin.write("1.bin", "the earlier image");
    const QByteArray fifoPath = QFile::encodeName(w.binFile());
    if (fifo)
      QVERIFY(::unlink(fifoPath.constData()) == 0 && ::mkfifo(fifoPath.constData(), 0600) == 0);

    QByteArray read;
    bool readByWindow = false;
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    const auto drain = [&] {
      QFile pipe(w.binFile());
      if (!pipe.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return;
      QByteArray all = pipe.readAll();
      const std::lock_guard guard(lock);
      if (!read.isEmpty() || readByWindow) return;
      read = all;
    };
    std::thread watchdog;
    if (fifo) {
      QObject::connect(w.form.stat1, &PanelBar::panelTextChanged, w.form.stat1,
                       [&](int, const QString &text) {
                         if (!text.startsWith("Completed")) return;
                         QMetaObject::invokeMethod(
                             w.form.stat1,
                             [&] {
                               {
                                 const std::lock_guard guard(lock);
                                 if (done) return;  // saved already, by a writer that blocked
                               }
                               drain();
                               readByWindow = !read.isEmpty();
                             },
                             Qt::QueuedConnection);
                       });
      watchdog = std::thread([&] {
        std::unique_lock guard(lock);
        if (finished.wait_for(guard, std::chrono::seconds(20), [&] { return done; })) return;
        guard.unlock();
        drain();
      });
    }
    w.build("10000", "FFFFFFFF", site.path());
    if (fifo) {
      {
        const std::lock_guard guard(lock);
        done = true;
      }
      finished.notify_all();
      watchdog.join();
      QVERIFY2(readByWindow, "the window did not turn while 1.bin was written");
      QCOMPARE(read.size(), expected.size());
      QVERIFY(read == expected);
    } else {
      QVERIFY(w.saved() == expected);
      QCOMPARE(QDir(w.bin.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
               QStringList{"1.bin"});
    }
    QCOMPARE(w.statuses, (QStringList{kScanning, kInit, completed(expected.size()), kSaveOk}));
    QCOMPARE(w.dialogs.errors, QStringList());
    QVERIFY(w.form.image() == expected);
  }
};

QTEST_MAIN(BuildButtonTest)
#include "build_button_test.moc"
