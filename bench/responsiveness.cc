// How long the event loop stands still while webup works: a 1 ms repeating timer notes the
// gap between its ticks, and the longest gap is the longest stall a user would feel.
//   responsiveness transfer [SIZE [PORT]]  an UpgradeClient sends SIZE bytes (default
//                                   33,553,919, the largest image) to a DeviceEmulator in this
//                                   process, or to the device on 127.0.0.1:PORT
//   responsiveness build DIR        the window's build button on DIR, with the picker faked
//   responsiveness tree DIR FOLDERS FILES SIZE   makes DIR with FOLDERS folders of FILES files
//                                   of SIZE bytes each, to build from
// Prints the longest stall, where it began and ended, and the time the whole run took.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTimer>
#include <cstdio>

#include "core/lang.h"
#include "gui/panel_bar.h"
#include "gui/tform1.h"
#include "gui/upgrade_client.h"
#include "net/device_emulator.h"
#include "support/fake_dialogs.h"

namespace {
struct StallMeter {
  QElapsedTimer clock;
  QTimer ticker;
  qint64 last = 0, longest = 0;
  QString phase = "start", longestFrom, longestTo;

  StallMeter() {
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [this] { tick(); });
  }
  void start() {
    clock.start();
    last = 0;
    ticker.start();
  }
  void tick() {
    const qint64 now = clock.nsecsElapsed();
    if (now - last > longest) {
      longest = now - last;
      longestFrom = phaseAtLast;
      longestTo = phase;
    }
    last = now;
    phaseAtLast = phase;
  }
  void enter(const QString &name) {
    phase = name;
    std::printf("  %8.1f ms  %s\n", clock.nsecsElapsed() / 1e6, qPrintable(name));
  }
  void report() const {
    std::printf("  longest stall %.1f ms (goal <= 16 ms), from \"%s\" to \"%s\"\n", longest / 1e6,
                qPrintable(longestFrom), qPrintable(longestTo));
  }
  QString phaseAtLast = "start";
};

int transfer(qint64 size, quint16 port) {
  QByteArray image(size, Qt::Uninitialized);
  QRandomGenerator random(1);
  for (qint64 i = 0; i < size; ++i) image[i] = char(random.bounded(256));
  DeviceEmulator device;
  if (!port) device.listen(QHostAddress::LocalHost, 0);  // throws ListenError
  UpgradeClient client;
  StallMeter meter;
  bool complete = false;
  int blocks = 0;
  QObject::connect(&device, &DeviceEmulator::blockReceived, [&] {
    if (++blocks % 16384 == 0) meter.enter(QString("block %1").arg(blocks));
  });
  QObject::connect(&device, &DeviceEmulator::transferEnded, [&](const DeviceEmulator::Outcome &o) {
    complete = o.complete && o.image == image;
    meter.enter("device has the image");
    QCoreApplication::quit();
  });
  QObject::connect(&client, &UpgradeClient::textShown, [&](int, const QString &key) {
    meter.enter(key);
    if (key == "lang_NoConn" && port) {
      complete = client.session().situation() == UpgradeSession::Idle;
      QCoreApplication::quit();
    }
  });
  int shown = 0;
  QObject::connect(&client, &UpgradeClient::progressChanged, [&](int percent) {
    if (!port || percent == shown || percent % 25 != 0) return;
    shown = percent;
    if (percent) meter.enter(QString("%1 %").arg(percent));
  });
  std::printf("transfer of %lld bytes to %s\n", size,
              port ? "a device in another process" : "an emulator in this process");
  meter.start();
  QTimer::singleShot(
      20, [&] { client.start("127.0.0.1", QString::number(port ? port : device.port()), image); });
  QCoreApplication::exec();
  meter.report();
  return complete ? 0 : 1;
}

int build(const QString &dir) {
  FakeDialogs dialogs;
  dialogs.folder = dir;
  TForm1 form(&dialogs);
  form.binFolder = QDir::tempPath();
  form.edtStartAddr->setText("10000");
  form.edtMaxSize->setText("FFFFFFFF");
  StallMeter meter;
  QObject::connect(form.stat1, &PanelBar::panelTextChanged, [&](int panel, const QString &text) {
    if (panel == 0) meter.enter(text);
  });
  std::printf("build of %s\n", qPrintable(dir));
  meter.start();
  QTimer::singleShot(20, [&] {
    form.btn1Click();
    meter.enter("build returned");
    QTimer::singleShot(20, [] { QCoreApplication::quit(); });
  });
  QCoreApplication::exec();
  for (const QString &error : dialogs.errors) std::printf("  error box: %s\n", qPrintable(error));
  meter.report();
  return 0;
}

int tree(const QString &dir, int folders, int files, int size) {
  const QByteArray content(size, 'x');
  for (int d = 0; d < folders; ++d) {
    const QString folder = QString("%1/d%2").arg(dir).arg(d, 3, 10, QChar('0'));
    if (!QDir().mkpath(folder)) return 1;
    for (int f = 0; f < files; ++f) {
      QFile file(QString("%1/f%2.htm").arg(folder).arg(f, 4, 10, QChar('0')));
      if (!file.open(QIODevice::WriteOnly) || file.write(content) != size) return 1;
    }
  }
  return 0;
}
}  // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  if (args.value(0) == "transfer")
    return transfer(args.value(1, "33553919").toLongLong(), quint16(args.value(2).toUInt()));
  if (args.value(0) == "build" && args.size() == 2) return build(args[1]);
  if (args.value(0) == "tree" && args.size() == 5)
    return tree(args[1], args[2].toInt(), args[3].toInt(), args[4].toInt());
  std::fprintf(stderr, "usage: responsiveness transfer [SIZE] | build DIR | tree DIR N M SIZE\n");
  return 2;
}
