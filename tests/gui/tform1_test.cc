/*
 * Tests the main window, each test on a fresh TForm1 with fake dialogs so that no state carries
 * over. They cover the first texts, captions and limits; switching language through the CN1 menu
 * action; the fixed positions of the controls, the window size and flags; the tab order; and that
 * closing stops the handlers. shownText reads any control by its object name, and the kSwitched
 * table holds every text the switch changes, in both languages.
 */
#include "gui/tform1.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "gui/panel_bar.h"
#include "support/fake_dialogs.h"

namespace {
// The text a control shows, whatever its kind.
QString shownText(TForm1 &form, const QString &name) {
  // CN1 is a QAction on the menu bar, not a widget, so findChild<QWidget *> cannot reach it and it
  // is read directly.
  if (name == "CN1") return form.CN1->text();
  QWidget *widget = form.findChild<QWidget *>(name);
  // A marker text rather than a crash, so a misspelt name fails QCOMPARE with the name shown.
  if (!widget) return "<no control " + name + ">";
  if (auto *label = qobject_cast<QLabel *>(widget)) return label->text();
  if (auto *edit = qobject_cast<QLineEdit *>(widget)) return edit->text();
  if (auto *button = qobject_cast<QPushButton *>(widget)) return button->text();
  // For the editable port box this is what is typed or chosen.
  if (auto *combo = qobject_cast<QComboBox *>(widget)) return combo->currentText();
  return "<no text in " + name + ">";
}

// Every text the language switch changes, in English then in Chinese.
struct SwitchedText {
  // CN1 names the language it switches to, so its English row reads "Chinese".
  const char *control, *english, *chinese;
};
// Shared by firstSight_data, which takes the English column, and by languageSwitch, which checks
// both columns.
constexpr SwitchedText kSwitched[] = {
    {"lbl2", "Destination IP", "目 标 IP"},  {"Label3", "Port", "端口"},
    {"Label1", "Start Address", "起始地址"}, {"Label2", "MaxSize", "最大长度"},
    {"lbl1", "Select Path", "选择路径"},     {"btn_Up", "Upgrade", "升级"},
    {"CN1", "Chinese", "English"},
};

// The version is the build's, so that a release changes no test.
const QString kEnglishCaption = "Olvex Upgrade Html For Test V" WEBUP_RELEASE;
// WEBUP_RELEASE is a string literal joined to the caption at compile time.
const QString kChineseCaption = "Olvex网页固件升级工具研发测试 V" WEBUP_RELEASE;
}  // namespace

class TForm1Test : public QObject {
  Q_OBJECT
 private slots:
  // Keeps the application running when a form under test closes, as closingStopsTheHandlers does.
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  void firstSight_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("expected");
    for (const SwitchedText &text : kSwitched)
      QTest::newRow(text.control) << text.control << text.english;
    // btn1's text is the same in both languages, so it is not in kSwitched.
    QTest::newRow("btn1") << "btn1"
                          << "......";
    QTest::newRow("edt_Ip") << "edt_Ip"
                            << "192.168.0.1";
    QTest::newRow("cbbPort") << "cbbPort"
                             << "1501";
    QTest::newRow("edtStartAddr") << "edtStartAddr"
                                  << "";
    QTest::newRow("edtMaxSize") << "edtMaxSize"
                                << "";
    QTest::newRow("edt_Path") << "edt_Path"
                              << "";
  }
  void firstSight() {
    QFETCH(QString, control);
    QFETCH(QString, expected);
    FakeDialogs dialogs;
    // Built per row, so each row sees the window exactly as constructed.
    TForm1 form(&dialogs);
    QCOMPARE(shownText(form, control), expected);
  }

  void firstSightOfTheWindow() {
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    QCOMPARE(form.windowTitle(), kEnglishCaption);
    QCOMPARE(form.windowIconText(), QString("Olvex Upgrade Html For Test"));
    // Panel 0 is for results and starts empty; panel 1 tells the connection.
    QCOMPARE(form.stat1->panelText(0), QString());
    QCOMPARE(form.stat1->panelText(1), QString("Not Connected"));
    QCOMPARE(form.pb_WebUp->value(), 0);
    QCOMPARE(form.pb_WebUp->minimum(), 0);
    QCOMPARE(form.pb_WebUp->maximum(), 100);
    QVERIFY(!form.pb_WebUp->isTextVisible());
    QVERIFY(form.edt_Path->isReadOnly());
    QVERIFY(form.cbbPort->isEditable());
    // The port list offers two ports but is editable, so any port can be typed.
    QCOMPARE(form.cbbPort->count(), 2);
    QCOMPARE(form.cbbPort->itemText(0), QString("1501"));
    QCOMPARE(form.cbbPort->itemText(1), QString("1902"));
    QVERIFY(form.btn_Up->isEnabled());
    // Constructing the window must show no dialog of any kind.
    QVERIFY(dialogs.messages.isEmpty() && dialogs.errors.isEmpty() && dialogs.prompts.isEmpty());
  }

  void languageSwitch_data() {
    QTest::addColumn<int>("clicks");
    QTest::newRow("one click: Chinese") << 1;
    QTest::newRow("two clicks: English again") << 2;
    QTest::newRow("three clicks: Chinese again") << 3;
  }
  void languageSwitch() {
    QFETCH(int, clicks);
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    for (int i = 0; i < clicks; ++i) form.CN1->trigger();
    // Odd counts end in Chinese: 1 click gives Chinese, 2 give English, 3 give Chinese again.
    const bool chinese = clicks % 2 == 1;
    QCOMPARE(form.LangList.ChineseMode, chinese);
    QCOMPARE(form.windowTitle(), chinese ? kChineseCaption : kEnglishCaption);
    // The icon text is the caption without the version.
    QCOMPARE(form.windowIconText(),
             QString(chinese ? "Olvex网页固件升级工具研发测试" : "Olvex Upgrade Html For Test"));
    for (const SwitchedText &text : kSwitched)
      QCOMPARE(shownText(form, text.control), QString(chinese ? text.chinese : text.english));
  }

  // The item stands alone on the menu bar: a click on it switches at once, no menu opens.
  void clickOnTheMenuBarSwitches() {
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // With no submenu, a click on the bar triggers the action itself.
    QVERIFY(form.CN1->menu() == nullptr);
    QTest::mouseClick(form.mm1, Qt::LeftButton, {}, form.mm1->actionGeometry(form.CN1).center());
    // QTRY, because the click reaches the action through the event loop.
    QTRY_COMPARE(form.windowTitle(), kChineseCaption);
    QCOMPARE(form.CN1->text(), QString("English"));
    QVERIFY(QApplication::activePopupWidget() == nullptr);
  }

  // Only the switch's own targets change; what the user typed and what the panels say stays.
  void switchLeavesEverythingElse() {
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    // The text is looked up before the switch, so panel 0 holds English text and keeps it.
    form.ShowStatus(form.LangList.GetLang("lang_Scanning"));
    form.edt_Ip->setText("10.0.0.7");
    form.cbbPort->setCurrentText("1902");
    form.edtStartAddr->setText("10000");
    form.edtMaxSize->setText("20800");
    form.edt_Path->setText("/srv/site/");
    form.pb_WebUp->setValue(40);
    form.CN1->trigger();
    QCOMPARE(form.stat1->panelText(0), QString("Scanning file..."));
    QCOMPARE(form.stat1->panelText(1), QString("Not Connected"));
    QCOMPARE(form.btn1->text(), QString("......"));
    QCOMPARE(form.edt_Ip->text(), QString("10.0.0.7"));
    QCOMPARE(form.cbbPort->currentText(), QString("1902"));
    QCOMPARE(form.edtStartAddr->text(), QString("10000"));
    QCOMPARE(form.edtMaxSize->text(), QString("20800"));
    QCOMPARE(form.edt_Path->text(), QString("/srv/site/"));
    QCOMPARE(form.pb_WebUp->value(), 40);
    // A text written after the switch is in the new language, beside the old one.
    form.ShowStatus(form.LangList.GetLang("lang_Init"));
    // Looked up after the switch, so the table now gives the Chinese row.
    QCOMPARE(form.stat1->panelText(0), QString("正在初始化..."));
    QCOMPARE(form.stat1->panelText(1), QString("Not Connected"));
    // Switching back does not redo texts already shown: panel 0 stays Chinese.
    form.CN1->trigger();
    QCOMPARE(form.stat1->panelText(0), QString("正在初始化..."));
  }

  void geometry_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QRect>("rect");
    // Rects are in the parent's coordinates: the client area, or stat1 for the panels.
    QTest::newRow("lbl2") << "lbl2" << QRect(42, 42, 85, 13);
    QTest::newRow("edt_Ip") << "edt_Ip" << QRect(114, 38, 87, 21);
    QTest::newRow("Label3") << "Label3" << QRect(210, 41, 85, 13);
    QTest::newRow("cbbPort") << "cbbPort" << QRect(240, 38, 113, 21);
    QTest::newRow("Label1") << "Label1" << QRect(42, 79, 85, 13);
    QTest::newRow("edtStartAddr") << "edtStartAddr" << QRect(114, 74, 239, 21);
    QTest::newRow("Label2") << "Label2" << QRect(42, 116, 85, 13);
    QTest::newRow("edtMaxSize") << "edtMaxSize" << QRect(114, 111, 239, 21);
    QTest::newRow("lbl1") << "lbl1" << QRect(42, 153, 85, 13);
    QTest::newRow("edt_Path") << "edt_Path" << QRect(114, 149, 181, 21);
    QTest::newRow("btn1") << "btn1" << QRect(304, 149, 49, 21);
    QTest::newRow("btn_Up") << "btn_Up" << QRect(40, 191, 353, 40);
    QTest::newRow("pb_WebUp") << "pb_WebUp" << QRect(40, 254, 351, 17);
    // The status bar ends at the client area's bottom: 293 + 19 = 312.
    QTest::newRow("stat1") << "stat1" << QRect(0, 293, 457, 19);
    // The panels are children of stat1, so their rects start at its left edge, each 200 wide.
    QTest::newRow("panel 0") << "panel0" << QRect(0, 0, 200, 19);
    QTest::newRow("panel 1") << "panel1" << QRect(200, 0, 200, 19);
  }
  // Positions are inside the 457 x 312 client area below the menu bar.
  void geometry() {
    QFETCH(QString, control);
    QFETCH(QRect, rect);
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QWidget *widget = form.findChild<QWidget *>(control);
    QVERIFY(widget);
    QCOMPARE(widget->geometry(), rect);
    QVERIFY(widget->isVisible());
    const QWidget *client = form.centralWidget();
    // A control is either a panel inside stat1 or a direct child of the client area.
    QVERIFY(widget == form.stat1->findChild<QWidget *>(control) ||
            widget->parentWidget() == client);
    // The client area starts just below the menu bar mm1.
    QCOMPARE(client->geometry(), QRect(0, form.mm1->height(), 457, 312));
  }

  void fixedSizeMinimiseNoMaximise() {
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(form.mm1->height() > 0);
    // The window is the 457 x 312 client area plus the menu bar's height.
    const QSize size(457, 312 + form.mm1->height());
    QCOMPARE(form.size(), size);
    QCOMPARE(form.minimumSize(), size);
    QCOMPARE(form.maximumSize(), size);
    // Minimum and maximum are equal, so the resize changes nothing.
    form.resize(800, 600);
    QCOMPARE(form.size(), size);
    const Qt::WindowFlags flags = form.windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
  }

  void tabOrder() {
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    form.show();
    // Active, not only exposed, since focus needs an active window.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTRY_COMPARE(QApplication::focusWidget(), form.edt_Ip);
    // Seven controls in a loop: the eighth Tab comes back to edt_Path, which shows the order
    // wraps.
    const QStringList expected = {"edt_Path",   "btn1",    "btn_Up", "edtStartAddr",
                                  "edtMaxSize", "cbbPort", "edt_Ip", "edt_Path"};
    QStringList visited;
    for (qsizetype i = 0; i < expected.size(); ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QWidget *focus = QApplication::focusWidget();
      // The port list's typing box stands in for the list itself.
      while (focus && focus->objectName().isEmpty()) focus = focus->parentWidget();
      visited << (focus ? focus->objectName() : QString("<none>"));
    }
    QCOMPARE(visited, expected);
  }

  // After the close no handler runs, so nothing can ask the table for a text any more; the rows
  // themselves stay for a handler that is still under way.
  void closingStopsTheHandlers() {
    FakeDialogs dialogs;
    TForm1 form(&dialogs);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // True means the close was accepted and not refused.
    QVERIFY(form.close());
    form.CN1->trigger();
    QCOMPARE(form.LangList.ChineseMode, false);
    QCOMPARE(form.windowTitle(), kEnglishCaption);
    // The mode stayed English, so the lookup still gives the English row.
    QCOMPARE(form.LangList.GetLang("lang_Upgrade"), QString("Upgrade"));
  }
};

// QTEST_MAIN makes a full QApplication, which the widgets need, unlike the GUI-less probes test.
QTEST_MAIN(TForm1Test)
#include "tform1_test.moc"
