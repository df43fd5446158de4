// The upgrade button, driven through the real window against the device emulator on 127.0.0.1,
// with the dialogs answered by a fake and a short answer time-out.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <optional>

#include "cli/options/fault_option.h"
#include "core/protocol.h"
#include "gui/panel_bar.h"
#include "gui/tform1.h"
#include "gui/upgrade_client.h"
#include "net/device_emulator.h"
#include "support/fake_dialogs.h"
#include "support/hostile_devices.h"
#include "support/temp_tree.h"
#include "support/test_image.h"

namespace {
const QString kConnecting = "1: Connecting", kConnected = "1: Connected",
              kNoConn = "1: Not Connected", kDone = "0:  Upgrade complete.",
              kTimeout = "0:  receive timeout!";
const QString kSelectPath = "Please select upgrade folder path.";
const QString kPortRange = "The port must be a number from 1 to 65535.";
const QString kUpTooBig = "Image too large to send: it must be shorter than 33,553,920 bytes.";
constexpr int kAnswerTime = 300;

// Every change of a widget's enabled state.
class EnabledLog : public QObject {
 public:
  explicit EnabledLog(QWidget *widget) : widget_(widget) { widget->installEventFilter(this); }
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() == QEvent::EnabledChange) states << widget_->isEnabled();
    return false;
  }
  QList<bool> states;

 private:
  QWidget *widget_;
};

// The window pointed at an emulator of its own, with a folder chosen, and everything the user
// sees recorded in order: texts as "panel: text", every value of the bar, the button's changes.
struct Window {
  FakeDialogs dialogs;
  TForm1 form{&dialogs};
  DeviceEmulator device;
  TempTree bin;
  QStringList texts;
  QList<int> bar;
  EnabledLog button{form.btn_Up};
  QList<DeviceEmulator::Outcome> outcomes;
  QList<bool> buttonDuringBlocks;  // btn_Up's state each time a block reached the device
  QList<QByteArray> frames;        // every frame the window sent, as it sent it
  int clients = 0;

  explicit Window(int answerTime = kAnswerTime) {
    form.binFolder = bin.path();
    form.setAnswerTimeout(answerTime);
    form.edt_Path->setText(bin.path());  // as a build leaves it
    form.edt_Ip->setText("127.0.0.1");
    device.listen(QHostAddress::LocalHost, 0);
    setPort(QString::number(device.port()));
    QObject::connect(form.stat1, &PanelBar::panelTextChanged, form.stat1,
                     [this](int panel, const QString &text) {
                       texts << QString("%1: %2").arg(panel).arg(text);
                     });
    QObject::connect(form.pb_WebUp, &QProgressBar::valueChanged, form.pb_WebUp,
                     [this](int value) { bar << value; });
    QObject::connect(&device, &DeviceEmulator::transferEnded, &device,
                     [this](const DeviceEmulator::Outcome &o) { outcomes << o; });
    QObject::connect(&device, &DeviceEmulator::clientConnected, &device, [this] { ++clients; });
    QObject::connect(&device, &DeviceEmulator::blockReceived, &device,
                     [this] { buttonDuringBlocks << form.btn_Up->isEnabled(); });
    QObject::connect(form.CPClnt1, &UpgradeClient::frameSent, form.stat1,
                     [this](const QByteArray &frame) { frames << frame; });
  }

  void setPort(const QString &text) { form.cbbPort->setCurrentText(text); }
  void click() { QTest::mouseClick(form.btn_Up, Qt::LeftButton); }
  QString panel(int i) const { return form.stat1->panelText(i); }
  bool lastComplete() const { return !outcomes.isEmpty() && outcomes.last().complete; }
  UpgradeSession::Situation situation() const { return form.CPClnt1->session().situation(); }
  // No answer time runs: nothing can happen until the device or the user acts.
  bool noTimeOut() const { return !form.CPClnt1->session().deadline(); }
};

// A device that does only what the test tells it: it answers by hand.
struct ScriptedDevice {
  QTcpServer server;
  QTcpSocket *peer = nullptr;
  QByteArray received;

  ScriptedDevice() {
    if (!server.listen(QHostAddress::LocalHost, 0)) qFatal("cannot listen");
    QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
      peer = server.nextPendingConnection();
      QObject::connect(peer, &QIODevice::readyRead, peer, [this] { received += peer->readAll(); });
    });
  }
  void say(const QByteArray &bytes) {
    peer->write(bytes);
    peer->flush();
  }
};
}  // namespace

class UpgradeButtonTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  // The bar shows the share of the image before the block that is out, and 0 at the end.
  void wholeTransfer_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("barBefore");  // what an earlier transfer left in the bar
    QTest::addColumn<QList<int>>("bar");
    QTest::newRow("1000 bytes") << 1000ll << 0 << QList<int>{51, 0};
    QTest::newRow("1000 bytes, bar left at 37") << 1000ll << 37 << QList<int>{0, 51, 0};
    QTest::newRow("1024 bytes: header-only block 2") << 1024ll << 0 << QList<int>{50, 100, 0};
    QTest::newRow("1 byte") << 1ll << 37 << QList<int>{0};
  }
  void wholeTransfer() {
    QFETCH(qint64, size);
    QFETCH(int, barBefore);
    QFETCH(QList<int>, bar);
    Window w;
    const QByteArray image = patternImage(size);
    w.form.setImage(image);
    w.form.pb_WebUp->setValue(barBefore);
    w.bar.clear();
    w.click();
    QTRY_VERIFY(w.lastComplete());
    QTRY_COMPARE(w.texts, QStringList({kConnecting, kConnected, kDone, kNoConn}));
    QCOMPARE(w.bar, bar);
    QCOMPARE(w.outcomes.last().image.toHex(), image.toHex());
    QCOMPARE(w.outcomes.last().blocks, int(size / 512 + 1));
    QCOMPARE(w.panel(0), " Upgrade complete.");
    QCOMPARE(w.panel(1), "Not Connected");
    QCOMPARE(w.form.pb_WebUp->value(), 0);
    QCOMPARE(w.button.states, QList<bool>({false, true}));
    QVERIFY(!w.buttonDuringBlocks.contains(true));  // disabled while the device takes blocks
    QCOMPARE(w.dialogs.messages + w.dialogs.errors, QStringList());
  }

  // An answer in two pieces is no answer: block 1 stays out until the time-out.
  void timeOutWhileBlock1IsOut() {
    Window w;
    w.device.setFault(*parseFault("split:1"));
    w.form.setImage(patternImage(1000));
    w.click();
    QTRY_COMPARE(w.texts, QStringList({kConnecting, kConnected, kTimeout, kNoConn}));
    QCOMPARE(w.form.pb_WebUp->value(), 51);
    QCOMPARE(w.bar, QList<int>{51});
    QVERIFY(w.form.btn_Up->isEnabled());
  }

  // A folder chosen but nothing built: greeted, asked, nothing sent; the connection stays open
  // until the next click closes it and connects anew.
  void noImageThenClickAgain() {
    Window w;
    w.form.ShowStatus("Bin save finished");
    w.form.pb_WebUp->setValue(37);
    w.texts.clear();
    w.bar.clear();
    bool greeted = false;
    connect(&w.device, &DeviceEmulator::greeted, [&] { greeted = true; });
    w.click();
    QTRY_VERIFY(greeted && w.form.btn_Up->isEnabled() && w.button.states.size() == 2);
    QCOMPARE(w.texts, QStringList({kConnecting, "0: ", kConnected}));
    QCOMPARE(w.bar, QList<int>{0});
    QCOMPARE(w.button.states, QList<bool>({false, true}));
    // Halted: no time-out runs in this state, and the device's request was met by nothing.
    QCOMPARE(w.situation(), UpgradeSession::HaltedWhileConnected);
    QVERIFY(w.noTimeOut());
    QCOMPARE(w.frames, QList<QByteArray>{protocol::HelloFrame()});
    QCOMPARE(w.panel(1), "Connected");
    QCOMPARE(w.panel(0), QString());  // emptied by the click: the build's text is not this one's
    QCOMPARE(w.outcomes.size(), 0);
    QCOMPARE(w.clients, 1);

    const QByteArray image = patternImage(1000);
    w.form.setImage(image);
    w.click();
    QCOMPARE(w.texts.mid(3, 2), QStringList({kNoConn, kConnecting}));  // in the click itself
    QTRY_VERIFY(w.lastComplete());
    QTRY_COMPARE(w.texts.mid(5), QStringList({kConnected, kDone, kNoConn}));
    QCOMPARE(w.clients, 2);
    QCOMPARE(w.outcomes.size(), 2);
    QCOMPARE(w.outcomes.first().reason, "the client left before block 0");  // closed by the click
    QCOMPARE(w.outcomes.last().image.toHex(), image.toHex());
  }

  // Halted with the connection open, the window acts on no answer at all, even with an image.
  void answersWhileNotUpgradingAreDropped() {
    ScriptedDevice device;
    Window w;
    int answers = 0;  // batches the window has read
    connect(w.form.CPClnt1, &UpgradeClient::answerReceived, [&] { ++answers; });
    w.setPort(QString::number(device.server.serverPort()));
    w.click();
    QTRY_COMPARE(device.received, protocol::HelloFrame());
    device.say(protocol::ReadyFrame());
    QTRY_VERIFY(w.form.btn_Up->isEnabled() && w.button.states.size() == 2);
    w.form.setImage(patternImage(1000));
    const QStringList texts = w.texts;
    device.say(protocol::ReadyFrame());
    QTRY_COMPARE(answers, 2);
    device.say(protocol::AckFrame(0));
    QTRY_COMPARE(answers, 3);
    QCOMPARE(w.frames, QList<QByteArray>{protocol::HelloFrame()});  // nothing after the greeting
    QCOMPARE(w.situation(), UpgradeSession::HaltedWhileConnected);
    QVERIFY(w.noTimeOut());
    QCOMPARE(w.texts, texts);
    QCOMPARE(w.panel(1), "Connected");
    QCOMPARE(w.form.pb_WebUp->value(), 0);
    QVERIFY(w.form.btn_Up->isEnabled());

    // The device leaving now only changes the connection's panel.
    device.peer->disconnectFromHost();
    QTRY_COMPARE(w.texts, texts + QStringList{kNoConn});
    QCOMPARE(w.panel(0), QString());
    QVERIFY(w.form.btn_Up->isEnabled());
  }

  // A device that starts over for ever is stopped by the session: the window says so, and the
  // button is back, where the design would have sent block 0 without end.
  void aDeviceThatAlwaysStartsOverIsStopped() {
    Device device(Peer::AlwaysReady);
    Window w;
    w.form.setImage(patternImage(1000));
    w.setPort(QString::number(device.port()));
    w.click();
    QTRY_COMPARE(w.texts,
                 QStringList({kConnecting, kConnected,
                              "0:  Upgrade stopped: the device kept asking again.", kNoConn}));
    QVERIFY(w.form.btn_Up->isEnabled());
    QCOMPARE(w.form.pb_WebUp->value(), 0);
  }

  // Clicks that reach no device: panel 1 tells the connection's end, the button is never off,
  // and panel 0 is emptied by a click that starts an attempt, so that nothing the last build or
  // transfer said reads as this click's result.
  void clickReachingNoDevice_data() {
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("listening");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("no address: never connecting")
        << ""
        << "/site" << true << QStringList{kNoConn, "0: "} << QStringList();
    QTest::newRow("nobody listens: refused")
        << "127.0.0.1"
        << "/site" << false << QStringList{kConnecting, "0: ", kNoConn} << QStringList();
    QTest::newRow("no folder: a message and nothing else")
        << "127.0.0.1"
        << "" << true << QStringList() << QStringList{kSelectPath};
  }
  void clickReachingNoDevice() {
    QFETCH(QString, ip);
    QFETCH(QString, path);
    QFETCH(bool, listening);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, messages);
    Window w;
    w.form.ShowStatus("Bin save finished");
    w.texts.clear();
    w.form.setImage(patternImage(1000));
    w.form.edt_Ip->setText(ip);
    w.form.edt_Path->setText(path);
    if (!listening) {
      QTcpServer probe;
      QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
      w.setPort(QString::number(probe.serverPort()));
    }
    w.click();
    QTRY_COMPARE(w.situation(), UpgradeSession::Idle);  // the attempt is over, or never began
    QCOMPARE(w.texts, texts);
    QCOMPARE(w.panel(0), path.isEmpty() ? "Bin save finished" : "");
    QCOMPARE(w.dialogs.messages, messages);
    QCOMPARE(w.dialogs.errors, QStringList());
    QCOMPARE(w.clients, 0);
    QCOMPARE(w.button.states, QList<bool>());
  }

  // After a complete transfer a click to a port where nothing listens shows no success.
  void aFailedClickAfterACompleteOneShowsNoSuccess() {
    Window w;
    w.form.setImage(patternImage(1000));
    w.click();
    QTRY_VERIFY(w.lastComplete());
    QTRY_COMPARE(w.panel(0), " Upgrade complete.");
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    w.setPort(QString::number(probe.serverPort()));
    probe.close();
    w.click();
    QTRY_COMPARE(w.panel(1), "Not Connected");
    QCOMPARE(w.panel(0), QString());
  }

  // The port box takes what is typed and completes nothing: "1" is port 1, not 1501.
  void portBoxCompletesNothing() {
    Window w;
    w.form.cbbPort->setFocus();
    w.form.cbbPort->lineEdit()->clear();
    QTest::keyClicks(w.form.cbbPort, "1");
    QTest::keyClick(w.form.cbbPort, Qt::Key_Tab);
    QCOMPARE(w.form.cbbPort->currentText(), "1");
  }

  // The port box goes to the port reader as typed (the reader's own table holds every way of
  // writing a port); {port} is the device's. A refused click shows a box and tries nothing.
  void portText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("message");
    QTest::newRow("blank before") << " {port}"
                                  << ""
                                  << "";
    QTest::newRow("blank after") << "{port} "
                                 << "'{port} ' is not a valid integer value"
                                 << "";
    QTest::newRow("70000 would wrap to 4464") << "70000"
                                              << "" << kPortRange;
  }
  void portText() {
    QFETCH(QString, text);
    QFETCH(QString, error);
    QFETCH(QString, message);
    Window w;
    const QString port = QString::number(w.device.port());
    const auto fill = [&](QString s) { return s.replace("{port}", port); };
    w.form.setImage(patternImage(1000));
    w.setPort(fill(text));
    w.click();
    if (error.isEmpty() && message.isEmpty()) {
      QTRY_VERIFY(w.lastComplete());
      QCOMPARE(w.dialogs.errors + w.dialogs.messages, QStringList());
      return;
    }
    QCOMPARE(w.dialogs.errors, error.isEmpty() ? QStringList() : QStringList{fill(error)});
    QCOMPARE(w.dialogs.messages, message.isEmpty() ? QStringList() : QStringList{message});
    // An attempt would say "Connecting" inside the click.
    QCOMPARE(w.texts, QStringList());
    QCOMPARE(w.situation(), UpgradeSession::Idle);
    QVERIFY(w.form.btn_Up->isEnabled());
    // The device's own port then: the one connection the device sees is that click's.
    w.setPort(port);
    w.click();
    QTRY_VERIFY(w.lastComplete());
    QCOMPARE(w.clients, 1);
  }

  // The device leaves in the middle: "Not Connected" at once, while the button stays off until
  // the time-out of the block that was out.
  void deviceClosesMidTransfer() {
    Window w;
    w.device.setFault(*parseFault("close:1"));
    w.form.setImage(patternImage(2000));
    QString resultWhenLost = "<not lost>";
    bool buttonWhenLost = true;
    connect(w.form.stat1, &PanelBar::panelTextChanged, [&](int panel, const QString &text) {
      if (panel == 1 && text == "Not Connected" && resultWhenLost == "<not lost>") {
        resultWhenLost = w.panel(0);
        buttonWhenLost = w.form.btn_Up->isEnabled();
      }
    });
    w.click();
    QTRY_COMPARE(w.texts, QStringList({kConnecting, kConnected, kNoConn, kTimeout}));
    QCOMPARE(resultWhenLost, QString());
    QVERIFY(!buttonWhenLost);
    QVERIFY(w.form.btn_Up->isEnabled());
    QCOMPARE(w.form.pb_WebUp->value(), 25);  // block 1 was out
  }

  // A build that finishes during a transfer is for the next upgrade: the device gets the old
  // image whole, then the new one.
  void buildDuringTransfer() {
    TempTree first, second;
    first.write("index.htm", patternImage(3000, 1));
    second.write("index.htm", patternImage(5000, 2));
    second.write("more.htm", "the second build");
    Window w(3000);
    w.device.setFault(*parseFault("slow:40"));
    w.form.edtStartAddr->setText("10000");
    w.form.edtMaxSize->setText("20800");
    w.dialogs.folder = first.path();
    w.form.btn1->click();
    const QByteArray firstImage = w.form.image();
    QVERIFY(firstImage.size() > 3000);

    std::optional<bool> builtDuringTransfer;
    connect(&w.device, &DeviceEmulator::blockReceived, &w.form, [&](int block) {
      if (block != 1 || builtDuringTransfer) return;
      builtDuringTransfer = false;
      // Between this block and its answer, as a user's click would come.
      QMetaObject::invokeMethod(
          &w.form,
          [&] {
            w.dialogs.folder = second.path();
            w.form.btn1->click();
            builtDuringTransfer = !w.form.btn_Up->isEnabled();
          },
          Qt::QueuedConnection);
    });
    w.click();
    QTRY_VERIFY_WITH_TIMEOUT(w.lastComplete(), 10000);
    QCOMPARE(builtDuringTransfer, true);
    const QByteArray secondImage = w.form.image();
    QVERIFY(secondImage.size() > firstImage.size());
    QFile saved(w.bin.absolute("1.bin"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll().toHex(), secondImage.toHex());
    QCOMPARE(w.outcomes.last().image.toHex(), firstImage.toHex());

    w.device.setFault({});
    w.click();
    QTRY_COMPARE(w.outcomes.size(), 2);
    QVERIFY(w.lastComplete());
    QCOMPARE(w.outcomes.last().image.toHex(), secondImage.toHex());
  }

  // Every text of the upgrade in Chinese, looked up when it is shown.
  void chineseTexts() {
    Window w;
    w.form.CN1->trigger();
    w.form.setImage(patternImage(1000));
    w.form.edt_Path->clear();
    w.click();
    QCOMPARE(w.dialogs.messages, QStringList{"请选择升级文件夹路径。"});
    w.form.edt_Path->setText("/site");
    w.click();
    QTRY_VERIFY(w.lastComplete());
    w.device.setFault(*parseFault("split:1"));
    w.click();
    QTRY_COMPARE(w.texts, QStringList({"1:  正在连接", "1:  已连接", "0:  升级完成。", "1:  未连接",
                                       "1:  正在连接", "0: ", "1:  已连接", "0:  接收超时！",
                                       "1:  未连接"}));
    w.setPort("0");
    w.click();
    QCOMPARE(w.dialogs.messages.last(), "端口必须是1到65535之间的数字。");
  }

  // However an upgrade ends, the button is on again.
  void buttonNeverLeftDisabled_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("port");  // empty: the device's
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QList<bool>>("states");
    const QList<bool> offOn{false, true};
    QTest::newRow("complete") << "" << 2000ll << ""
                              << QStringList{kConnecting, kConnected, kDone, kNoConn} << ""
                              << offOn;
    QTest::newRow("time-out") << "silent" << 2000ll << ""
                              << QStringList{kConnecting, kConnected, kTimeout, kNoConn} << ""
                              << offOn;
    QTest::newRow("connection lost, then time-out")
        << "close:0" << 2000ll << "" << QStringList{kConnecting, kConnected, kNoConn, kTimeout}
        << "" << offOn;
    QTest::newRow("empty image") << "" << 0ll << "" << QStringList{kConnecting, kConnected} << ""
                                 << offOn;
    QTest::newRow("port refused") << "" << 2000ll << "70000" << QStringList() << kPortRange
                                  << QList<bool>();
    QTest::newRow("image too large refused")
        << "" << protocol::kTooBigImage << "" << QStringList() << kUpTooBig << QList<bool>();
  }
  void buttonNeverLeftDisabled() {
    QFETCH(QString, fault);
    QFETCH(qint64, size);
    QFETCH(QString, port);
    QFETCH(QStringList, texts);
    QFETCH(QString, message);
    QFETCH(QList<bool>, states);
    Window w;
    if (!fault.isEmpty()) w.device.setFault(*parseFault(fault));
    if (!port.isEmpty()) w.setPort(port);
    w.form.setImage(QByteArray(size, 'x'));
    w.click();
    QTRY_COMPARE(w.button.states, states);
    QTRY_COMPARE(w.texts, texts);
    QCOMPARE(w.dialogs.messages, message.isEmpty() ? QStringList() : QStringList{message});
    QVERIFY(w.form.btn_Up->isEnabled());
  }

  // Closing asks nothing and ends the upgrade where it is: nothing more is sent and no handler
  // runs, whatever was still waiting.
  void closeDuringUpgrade_data() {
    QTest::addColumn<QString>("fault");
    QTest::newRow("between answers") << "slow:50";
    QTest::newRow("answers flowing") << "";
  }
  void closeDuringUpgrade() {
    QFETCH(QString, fault);
    auto w = std::make_unique<Window>();
    if (!fault.isEmpty()) w->device.setFault(*parseFault(fault));
    w->form.setImage(patternImage(2 * 1024 * 1024));
    int blocksAtClose = -1, blocks = 0;
    QStringList textsAtClose;
    QList<int> barAtClose;
    connect(&w->device, &DeviceEmulator::blockReceived, &w->device, [&](int block) {
      ++blocks;
      if (block != 3) return;
      QVERIFY(w->form.close());
      blocksAtClose = blocks;
      textsAtClose = w->texts;
      barAtClose = w->bar;
    });
    w->click();
    QTRY_COMPARE(w->outcomes.size(), 1);  // the device has seen the connection end
    QCOMPARE(w->situation(), UpgradeSession::Idle);
    QVERIFY(w->noTimeOut());
    QVERIFY(!w->outcomes.last().complete);
    QCOMPARE(blocks, blocksAtClose);  // block 3 is never answered by the client
    QCOMPARE(w->texts, textsAtClose);
    QCOMPARE(w->bar, barAtClose);
    QCOMPARE(w->dialogs.messages + w->dialogs.errors, QStringList());
    w.reset();
  }

  // The image sent is the one in memory when the connection is made, also when a build replaced
  // it after the click.
  void imageBuiltWhileConnecting() {
    Window w;
    w.form.setImage(patternImage(1000, 1));
    w.click();
    QCOMPARE(w.panel(1), "Connecting");  // the event loop has not run since the click
    const QByteArray image = patternImage(1500, 2);
    w.form.setImage(image);
    QTRY_VERIFY(w.lastComplete());
    QCOMPARE(w.outcomes.last().image.toHex(), image.toHex());
  }

  // A second click while the first attempt is still connecting abandons it.
  void clickWhileConnecting() {
    Window w;
    const QByteArray image = patternImage(1000);
    w.form.setImage(image);
    w.click();
    QCOMPARE(w.panel(1), "Connecting");
    w.click();
    QCOMPARE(w.texts, QStringList({kConnecting, kConnecting}));
    QTRY_VERIFY(w.lastComplete());
    QTRY_COMPARE(w.situation(), UpgradeSession::Idle);
    QCOMPARE(w.outcomes.last().image.toHex(), image.toHex());
    int complete = 0;
    for (const auto &outcome : w.outcomes) complete += outcome.complete;
    QCOMPARE(complete, 1);
    QCOMPARE(w.texts.mid(w.texts.size() - 3), QStringList({kConnected, kDone, kNoConn}));
    QCOMPARE(w.texts.count(kConnected), 1);
    QVERIFY(w.form.btn_Up->isEnabled());
  }
};

QTEST_MAIN(UpgradeButtonTest)
#include "upgrade_button_test.moc"
