// webup device [--listen HOST:PORT] [--save FILE] [--once] [--fault MODE[:N]] [--trace FILE]
// [--verbose]: a device emulator that receives web images, for trying `webup upgrade` and the
// window without hardware.
#include <QEventLoop>
#include <QFileInfo>
#include <QSaveFile>

#include "cli/command.h"
#include "cli/command_line.h"
#include "cli/frame_trace.h"
#include "net/device_emulator.h"

namespace {
bool parseListen(const QString &text, QHostAddress &address, quint16 &port) {
  const qsizetype colon = text.lastIndexOf(':');
  if (colon < 0) return false;
  const QString host = text.left(colon);
  bool ok = false;
  const uint value = text.mid(colon + 1).toUInt(&ok);
  if (!ok || value > 65535) return false;
  port = quint16(value);
  if (host == "localhost")
    address = QHostAddress::LocalHost;
  else if (host.isEmpty() || host == "*")
    address = QHostAddress::Any;
  else if (!address.setAddress(host))
    return false;
  return true;
}
}  // namespace

int runDevice(const QStringList &args, CommandIo &io) {
  QCommandLineParser parser;
  const QCommandLineOption listenOption(
      "listen", "Address and port to listen on (default 127.0.0.1:1501; port 0 picks one).",
      "HOST:PORT", "127.0.0.1:1501");
  const QCommandLineOption traceOption(
      "trace", QStringLiteral("Write every frame to FILE: %1.").arg(FrameTrace::kFormat), "FILE");
  const QCommandLineOption saveOption("save", "Save each complete image to FILE.", "FILE");
  const QCommandLineOption onceOption(
      "once", "End after one client; exit 0 when it delivered a complete image.");
  const QCommandLineOption faultOption(
      "fault",
      "Misbehave: silent (never answer), split[:N] (answer in two pieces), double[:N] (two "
      "answers in one write), close:N (close instead of acknowledging block N), reset:N (reset "
      "the connection instead of acknowledging block N), ready:N "
      "(answer block N with a ready frame), past:N (acknowledge block N with a block past the "
      "end), slow:MS (delay every answer). Without N, split and double aim at the greeting.",
      "MODE[:N]");
  const QCommandLineOption verboseOption("verbose", "Print every block that arrives.");
  parser.addOptions(
      {listenOption, saveOption, onceOption, faultOption, traceOption, verboseOption});
  if (auto code = parseCommandLine(
          parser, args, io,
          "[--listen HOST:PORT] [--save FILE] [--once] [--fault MODE[:N]] [--trace FILE] "
          "[--verbose]",
          "Acts as a device: answers the greeting, acknowledges every block and puts the image\n"
          "together. Serves one client at a time. --listen :PORT listens on every interface.\n"))
    return *code;
  const QString command = "device";
  if (!parser.positionalArguments().isEmpty())
    return usageError(io, command, "unexpected argument '" + parser.positionalArguments()[0] + "'");
  QHostAddress address;
  quint16 port = 0;
  if (!parseListen(parser.value(listenOption), address, port))
    return usageError(io, command, "--listen needs HOST:PORT, such as 127.0.0.1:1501");
  DeviceEmulator device;
  if (parser.isSet(faultOption)) {
    const auto fault = DeviceEmulator::parseFault(parser.value(faultOption));
    if (!fault) return usageError(io, command, "unknown fault '" + parser.value(faultOption) + "'");
    device.setFault(*fault);
  }
  // A save that is bound to fail is said now, not after the first image has come.
  const QString savePath = parser.value(saveOption);
  if (!savePath.isEmpty()) {
    const QFileInfo folder(QFileInfo(savePath).absolutePath());
    if (!folder.isDir() || !folder.isWritable()) {
      io.err << "webup device: --save: cannot write into " << folder.filePath() << ": "
             << (folder.isDir() ? "permission denied" : "no such folder") << '\n';
      return ExitFailed;
    }
  }
  QFile traceFile(parser.value(traceOption));
  std::optional<FrameTrace> trace;
  if (parser.isSet(traceOption)) {
    if (!traceFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      io.err << "webup device: --trace: cannot write " << traceFile.fileName() << ": "
             << traceFile.errorString() << '\n';
      return ExitFailed;
    }
    trace.emplace(traceFile);
    QObject::connect(&device, &DeviceEmulator::clientConnected, [&] { trace->begin(); });
    QObject::connect(&device, &DeviceEmulator::frameReceived,
                     [&](const QByteArray &frame) { trace->record('<', frame); });
    QObject::connect(&device, &DeviceEmulator::answerSent,
                     [&](const QByteArray &bytes) { trace->record('>', bytes); });
  }
  if (!device.listen(address, port)) {
    io.err << "webup device: cannot listen on " << parser.value(listenOption) << ": "
           << device.errorString() << '\n';
    return ExitFailed;
  }
  const auto say = [&](const QString &line) {
    io.out << line << '\n';
    io.out.flush();
  };
  if (address == QHostAddress::Any)
    say(QString("listening on all interfaces, port %1").arg(device.port()));
  else
    say(QString("listening on %1:%2").arg(address.toString()).arg(device.port()));

  const bool once = parser.isSet(onceOption);
  const bool verbose = parser.isSet(verboseOption);
  QEventLoop loop;
  int code = ExitOk;
  QObject::connect(&device, &DeviceEmulator::clientConnected,
                   [&](const QString &peer) { say("client " + peer + " connected"); });
  QObject::connect(&device, &DeviceEmulator::greeted, [&] { say("greeting"); });
  QObject::connect(&device, &DeviceEmulator::blockReceived, [&](int block, int length) {
    if (verbose) say(QString("block %1: %2 bytes").arg(block).arg(length));
  });
  QObject::connect(&device, &DeviceEmulator::transferEnded, [&](const DeviceEmulator::Outcome &o) {
    code = o.complete ? ExitOk : ExitFailed;
    if (!o.complete) {
      say(QString("transfer incomplete after %1 blocks: %2").arg(o.blocks).arg(o.reason));
    } else {
      say(QString("image complete: %1 bytes in %2 blocks").arg(o.image.size()).arg(o.blocks));
      if (!savePath.isEmpty()) {
        // Written whole or not at all: a reader never finds half an image.
        QSaveFile out(savePath);
        if (out.open(QIODevice::WriteOnly) && out.write(o.image) == o.image.size() &&
            out.commit()) {
          say("saved " + savePath);
        } else {
          io.err << "webup device: cannot save " << savePath << ": " << out.errorString() << '\n';
          io.err.flush();
          code = ExitFailed;
        }
      }
    }
    if (once) loop.quit();
  });
  loop.exec();
  return code;
}
