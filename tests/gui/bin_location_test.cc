// Where the window saves "1.bin", and that it says so.
#include "gui/bin_location.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "gui/panel_bar.h"
#include "gui/tform1.h"
#include "support/fake_dialogs.h"
#include "support/temp_tree.h"

class BinLocationTest : public QObject {
  Q_OBJECT
 private slots:
  // Each row gives the program's folder, whether it is writable, XDG_DATA_HOME (empty meaning
  // unset) and the folder expected for "1.bin". A writable folder is kept unless it is /bin or
  // ends in usr/bin or usr/local/bin. For example, "/tmp/root/usr/bin" goes to "/data/webup",
  // while "/home/u/bin" stays as it is.
  void folder_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<QByteArray>("dataHome");
    QTest::addColumn<QString>("expected");
    QTest::newRow("program folder writable")
        << "/opt/webup" << true << QByteArray("/data") << "/opt/webup";
    QTest::newRow("a build folder") << "/home/u/webup/build/src/app" << true << QByteArray("/data")
                                    << "/home/u/webup/build/src/app";
    QTest::newRow("installed") << "/opt/webup" << false << QByteArray("/data") << "/data/webup";
    QTest::newRow("installed, no XDG_DATA_HOME")
        << "/opt/webup" << false << QByteArray() << "/home/u/.local/share/webup";
    // Root may write there; a package owns it all the same.
    QTest::newRow("/usr/bin, writable")
        << "/usr/bin" << true << QByteArray("/data") << "/data/webup";
    QTest::newRow("/usr/local/bin/, writable")
        << "/usr/local/bin/" << true << QByteArray("/data") << "/data/webup";
    QTest::newRow("/bin, writable") << "/bin" << true << QByteArray("/data") << "/data/webup";
    QTest::newRow("usr/bin of an unpacked package")
        << "/tmp/root/usr/bin" << true << QByteArray("/data") << "/data/webup";
    QTest::newRow("a folder named bin of one's own")
        << "/home/u/bin" << true << QByteArray("/data") << "/home/u/bin";
  }
  void folder() {
    QFETCH(QString, program);
    QFETCH(bool, writable);
    QFETCH(QByteArray, dataHome);
    QFETCH(QString, expected);
    // HOME is fixed so that the unset-XDG_DATA_HOME row can expect "/home/u/.local/share/webup".
    qputenv("HOME", "/home/u");
    // An empty value unsets the variable rather than setting it to an empty string, which is what
    // makes the HOME fallback row possible.
    if (dataHome.isEmpty())
      qunsetenv("XDG_DATA_HOME");
    else
      qputenv("XDG_DATA_HOME", dataHome);
    QCOMPARE(binFolderFor(program, writable), expected);
  }

  // Panel 0's tooltip names the file written.
  void buildSaysWhereItSaved() {
    TempTree tree;
    tree.write("site/index.htm", "<html></html>");
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    // Pointing binFolder at a fresh folder keeps the save inside the temporary tree.
    form.binFolder = tree.mkdir("data");
    form.edtStartAddr->setText("10000");
    form.edtMaxSize->setText("20800");
    dialogs.folder = tree.absolute("site");
    // The checks follow the click directly, so the build and the save must be over by the time
    // click() returns.
    form.btn1->click();
    QCOMPARE(form.stat1->panelText(0), QString("Bin save finished"));
    const QString bin = tree.absolute("data/1.bin");
    // The tooltip is expected to name the absolute path of "1.bin" inside binFolder.
    QCOMPARE(form.stat1->panelToolTip(0), bin);
    QVERIFY(QFile::exists(bin));
    QVERIFY(dialogs.errors.isEmpty());
  }
};

QTEST_MAIN(BinLocationTest)
#include "bin_location_test.moc"
