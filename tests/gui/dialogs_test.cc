/*
 * Checks the dialog layer in two parts. guarded runs a piece of work and, when it throws a
 * std::runtime_error, shows the message in the error box of the dialogs object it was given.
 * QtDialogs shows real message boxes and a folder picker over a real window. Since those dialogs
 * block their caller, whileModal queues the answer on a zero-delay timer before opening them. The
 * timer then fires inside the dialog's own event loop, inspects the active modal widget and closes
 * it. Qt's settings path points at an empty temporary tree, so the picker test can see whether
 * anything was written.
 */
#include "gui/dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <stdexcept>

#include "gui/guarded.h"
#include "support/fake_dialogs.h"
#include "support/temp_tree.h"

namespace {
// Runs `answer` on the modal dialog that `open` shows, once it is up.
void whileModal(const std::function<void(QWidget *)> &answer, const std::function<void()> &open) {
  // A zero timer fires only once an event loop turns, and here that is the loop the modal dialog
  // starts inside open(). QTRY_VERIFY polls until the dialog is up, and only then is answer run on
  // it.
  QTimer::singleShot(0, [answer] {
    QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
    answer(QApplication::activeModalWidget());
  });
  open();
}
}  // namespace

class DialogsTest : public QObject {
  Q_OBJECT
  // Where Qt would keep the user's settings, read before anything asks for them.
  TempTree config_;

 private slots:
  // This runs before any test opens a file dialog, so the settings path Qt resolves lies inside
  // config_.
  void initTestCase() { qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path())); }

  void guardedTurnsAFailureIntoTheErrorBox_data() {
    QTest::addColumn<QString>("thrown");
    QTest::newRow("core failure") << "'12G' is not a valid integer value";
    QTest::newRow("message in UTF-8") << "无法打开文件 /srv/网页/index.htm";
  }
  // Both rows expect the thrown text to reach the error box unchanged, the UTF-8 one included
  // after its toStdString round trip. after stays false because the throw leaves the work before
  // that line.
  void guardedTurnsAFailureIntoTheErrorBox() {
    QFETCH(QString, thrown);
    FakeDialogs dialogs;
    bool after = false;
    guarded(dialogs, [&] {
      throw std::runtime_error(thrown.toStdString());
      after = true;
    });
    QCOMPARE(dialogs.errors, QStringList{thrown});
    QVERIFY(!after);
  }

  // Work that returns normally runs exactly once and shows no box.
  void guardedRunsWorkThatSucceeds() {
    FakeDialogs dialogs;
    int runs = 0;
    guarded(dialogs, [&] { ++runs; });
    QCOMPARE(runs, 1);
    QVERIFY(dialogs.errors.isEmpty());
  }

  void messageBoxes_data() {
    QTest::addColumn<bool>("error");
    QTest::addColumn<int>("icon");
    QTest::newRow("message") << false << int(QMessageBox::NoIcon);
    QTest::newRow("error") << true << int(QMessageBox::Critical);
  }
  // Both boxes are expected to carry the parent window's icon text as title, the text as given and
  // a single OK button. Only the icon differs: NoIcon for a message, Critical for an error.
  void messageBoxes() {
    QFETCH(bool, error);
    QFETCH(int, icon);
    QWidget window;
    window.setWindowIconText("Olvex Upgrade Html For Test");
    window.show();
    QtDialogs dialogs(&window);
    QString title, text;
    int shownIcon = -1;
    QList<QAbstractButton *> buttons;
    whileModal(
        [&](QWidget *modal) {
          auto *box = qobject_cast<QMessageBox *>(modal);
          QVERIFY(box);
          title = box->windowTitle();
          text = box->text();
          shownIcon = box->icon();
          buttons = box->buttons();
          QCOMPARE(box->standardButton(buttons.value(0)), QMessageBox::Ok);
          buttons.value(0)->click();
        },
        [&] {
          if (error)
            dialogs.showError("Please select upgrade folder path.");
          else
            dialogs.showMessage("Please select upgrade folder path.");
        });
    QCOMPARE(title, QString("Olvex Upgrade Html For Test"));
    QCOMPARE(text, QString("Please select upgrade folder path."));
    QCOMPARE(shownIcon, icon);
    QCOMPARE(buttons.size(), 1);
  }

  void folderPicker_data() {
    QTest::addColumn<bool>("choose");
    QTest::newRow("a folder is chosen") << true;
    QTest::newRow("cancelled") << false;
  }
  // Checks the title, that the picker shows folders only and that nothing is written to the
  // settings folder. A chosen folder comes back as its path, and a cancel comes back as an empty
  // string.
  void folderPicker() {
    QFETCH(bool, choose);
    TempTree tree;
    const QString site = tree.mkdir("site");
    tree.write("site/index.htm", "<html></html>");
    QWidget window;
    window.show();
    QtDialogs dialogs(&window);
    QString title;
    bool foldersOnly = false;
    QString picked;
    whileModal(
        [&](QWidget *modal) {
          auto *picker = qobject_cast<QFileDialog *>(modal);
          QVERIFY(picker);
          title = picker->windowTitle();
          foldersOnly = picker->fileMode() == QFileDialog::Directory &&
                        picker->testOption(QFileDialog::ShowDirsOnly);
          // reject() closes the picker with nothing chosen, and returning it ends the answer
          // there.
          if (!choose) return picker->reject();
          picker->setDirectory(tree.path());
          picker->selectFile(site);
          static_cast<QDialog *>(picker)->accept();
        },
        [&] { picked = dialogs.pickFolder("Please select folder included web"); });
    QCOMPARE(title, QString("Please select folder included web"));
    QVERIFY(foldersOnly);
    // The program keeps no settings: the dialog leaves no QtProject.conf behind.
    QVERIFY2(QDir(config_.path()).isEmpty(),
             qPrintable(QDir(config_.path()).entryList().join(' ')));
    // The paths are compared after resolving symlinks, so a chosen folder whose path is spelled
    // differently still matches the one that was created.
    if (choose)
      QCOMPARE(QDir(picked).canonicalPath(), QDir(site).canonicalPath());
    else
      QCOMPARE(picked, QString());
  }
};

QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
