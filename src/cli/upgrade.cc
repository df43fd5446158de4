// webup upgrade IMAGE --host HOST[:PORT]: checks a web image, sends it to a device the way the
// window's upgrade button does, and tells how the transfer ended.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>

#include "cli/command.h"
#include "cli/command_line.h"
#include "cli/frame_trace.h"
#include "cli/host_port.h"
#include "cli/image_options.h"
#include "cli/status_text.h"
#include "cli/upgrade_report.h"
#include "core/errors.h"
#include "core/image_reader.h"
#include "core/port_text.h"
#include "core/protocol.h"
#include "net/upgrade_client.h"

namespace {
const QString kCommand = "upgrade";
constexpr int kMaxTimeout = 2147483647;  // what a timer takes

struct Target {
  QString host;
  QString portText;
  QString shown;  // host:port, [v6]:port
};

// --host and --port together; nothing after a usage error.
std::optional<Target> targetFrom(const QString &hostText, std::optional<QString> portOption,
                                 CommandIo &io, int &code) {
  QString why;
  const std::optional<HostPort> address = splitHostPort(hostText, why);
  if (!address) {
    code = usageError(io, kCommand, "--host: " + why);
    return std::nullopt;
  }
  Target target{address->host, address->port.value_or(portOption.value_or("1501")), {}};
  try {
    const int port = readPortText(target.portText);
    if (address->port && portOption && readPortText(*portOption) != port) {
      code = usageError(io, kCommand,
                        QStringLiteral("--port %1 and --host %2 name different ports")
                            .arg(*portOption, hostText));
      return std::nullopt;
    }
    if (!isValidPort(port)) {
      code = usageError(io, kCommand, "--port: " + statusText("lang_PortRange"));
      return std::nullopt;
    }
    target.shown = (target.host.contains(':') ? "[" + target.host + "]" : target.host) + ':' +
                   QString::number(port);
  } catch (const WebupError &error) {
    code = usageError(io, kCommand, "--port: " + error.message());
    return std::nullopt;
  }
  return target;
}

// What will be sent, said before connecting.
QString planLine(const QString &path, const QByteArray &image,
                 const std::optional<ImageContents> &contents, const Target &target) {
  const qint64 blocks = image.size() / protocol::kBlockSize + 1;
  if (!contents)
    return QStringLiteral("sending %1 as it is: %2 bytes in %3 blocks, to %4")
        .arg(path, grouped(image.size()), grouped(blocks), target.shown);
  const QString start = QStringLiteral("%1").arg(contents->start, 8, 16, QChar('0')).toUpper();
  return QStringLiteral("sending %1: %2 files, %3 bytes in %4 blocks, laid out for %5, to %6")
      .arg(path, grouped(contents->files.size()), grouped(image.size()), grouped(blocks), start,
           target.shown);
}

struct TransferOptions {
  int timeout = 3000;
  bool verbose = false;
  QIODevice *trace = nullptr;
};

// Runs one transfer to its end and returns how it went.
int transfer(const QByteArray &image, const Target &target, const TransferOptions &options,
             CommandIo &io) {
  UpgradeClient client;
  client.setTimeout(options.timeout);
  QEventLoop loop;
  QElapsedTimer clock, drawn;
  QString socketReason;
  bool lineShown = false;
  int restartsTold = 0;
  const auto clearLine = [&] {
    if (!lineShown) return;
    io.err << "\r\x1b[K";
    io.err.flush();
    lineShown = false;
  };
  std::optional<FrameTrace> trace;
  if (options.trace) trace.emplace(*options.trace);

  QObject::connect(&client, &UpgradeClient::textShown, [&](int panel, const QString &key) {
    if (panel != 1 || !options.verbose) return;
    clearLine();
    io.err << statusText(key) << '\n';
    io.err.flush();
  });
  QObject::connect(&client, &UpgradeClient::frameSent, [&](const QByteArray &frame) {
    if (frame.size() == protocol::kHelloSize && !clock.isValid()) {
      clock.start();  // the greeting leaves the moment the connection is made
      if (trace) trace->begin();
    }
    if (trace) trace->record('>', frame);
  });
  QObject::connect(&client, &UpgradeClient::answerReceived, [&](const QByteArray &batch) {
    if (trace) trace->record('<', batch);
  });
  QObject::connect(&client, &UpgradeClient::socketFailed,
                   [&](QAbstractSocket::SocketError error, const QString &reason) {
                     // A close needs no second word for it; a reset or a refusal does.
                     if (error != QAbstractSocket::RemoteHostClosedError && socketReason.isEmpty())
                       socketReason = reason;
                   });
  QObject::connect(&client, &UpgradeClient::progressChanged, [&](int) {
    const UpgradeOutcome &o = client.session().outcome();
    if (o.restarts > restartsTold) {
      restartsTold = o.restarts;
      clearLine();
      io.err << "webup upgrade: note: the device restarted the transfer at block 0\n";
      io.err.flush();
    }
    // At most ten times a second, and only where a person watches.
    if (!io.errIsTerminal || o.kind != UpgradeOutcome::Running) return;
    if (drawn.isValid() && drawn.elapsed() < 100) return;
    drawn.start();
    io.err << '\r' << progressLine(o.sentBytes, o.imageBytes, clock.elapsed() / 1000.0) << "\x1b[K";
    io.err.flush();
    lineShown = true;
  });
  QObject::connect(&client, &UpgradeClient::situationChanged, [&](UpgradeSession::Situation) {
    if (client.session().outcome().kind != UpgradeOutcome::Running) loop.quit();
  });

  client.start(target.host, target.portText, image);
  if (client.session().outcome().kind == UpgradeOutcome::Running) loop.exec();
  const double seconds = clock.isValid() ? clock.nsecsElapsed() / 1e9 : 0;
  const UpgradeOutcome outcome = client.session().outcome();
  client.abandon();  // a device that closed ends it now, not when the timer would have fired
  clearLine();

  const QString said =
      describeOutcome(outcome, target.shown, seconds, socketReason, options.timeout);
  if (outcome.kind == UpgradeOutcome::Complete) {
    io.out << said << '\n';
    io.out.flush();
    return ExitOk;
  }
  if (outcome.kind == UpgradeOutcome::Timeout) io.err << statusText("lang_RcvOut") << '\n';
  io.err << "webup upgrade: " << said << '\n';
  io.err.flush();
  return ExitFailed;
}
}  // namespace

int runUpgrade(const QStringList &args, CommandIo &io) {
  QCommandLineParser parser;
  parser.addPositionalArgument("IMAGE", "The web image to send (such as 1.bin).");
  const QCommandLineOption hostOption("host", "The device: HOST, HOST:PORT or [IPv6]:PORT.",
                                      "HOST[:PORT]");
  const QCommandLineOption portOption(
      "port", "Port of the device: decimal, or hexadecimal after $, x or 0x (default 1501).", "N");
  const QCommandLineOption timeoutOption(
      "timeout", "How long to wait for each answer of the device, in milliseconds (default 3000).",
      "MS", "3000");
  const QCommandLineOption forceOption("force",
                                       "Send the file as it is, even when it is not a web image.");
  const QCommandLineOption traceOption(
      "trace", QStringLiteral("Write every frame to FILE: %1.").arg(FrameTrace::kFormat), "FILE");
  const QCommandLineOption verboseOption(
      "verbose", "Also print the state of the connection (Connecting, Connected, Not Connected).");
  parser.addOptions(
      {hostOption, portOption, timeoutOption, forceOption, traceOption, verboseOption});
  if (auto code = parseCommandLine(
          parser, args, io,
          "IMAGE --host HOST[:PORT] [--port N] [--timeout MS] [--force] [--trace FILE] "
          "[--verbose]",
          "Checks a web image, then sends it to a device in 512-byte blocks, one for each answer\n"
          "of the device. A file that is not a whole web image is refused before any connection\n"
          "is made, unless --force is given.\n"
          "Exits 0 when the device has taken every block of the image, 1 when it did not (no\n"
          "answer in time, connection refused or closed, a block past the end asked for too\n"
          "soon, image refused), 2 on bad usage.\n"))
    return *code;
  if (parser.positionalArguments().size() != 1)
    return usageError(io, kCommand, "give exactly one IMAGE");
  if (!parser.isSet(hostOption)) return usageError(io, kCommand, "--host HOST is required");

  int code = ExitOk;
  const std::optional<Target> target = targetFrom(
      parser.value(hostOption),
      parser.isSet(portOption) ? std::optional(parser.value(portOption)) : std::nullopt, io, code);
  if (!target) return code;
  bool ok = false;
  const qint64 timeout = parser.value(timeoutOption).toLongLong(&ok);
  if (!ok || timeout < 1 || timeout > kMaxTimeout)
    return usageError(io, kCommand,
                      QStringLiteral("--timeout: '%1' is not a whole number of milliseconds "
                                     "from 1 to %2")
                          .arg(parser.value(timeoutOption))
                          .arg(kMaxTimeout));

  // Everything about the image is settled before a connection is made: a device is never
  // used up by a file that was going to be refused anyway.
  const QString path = parser.positionalArguments().first();
  QByteArray image;
  std::optional<ImageContents> contents;
  try {
    image = readImageFile(path);
    if (image.isEmpty()) return failure(io, kCommand, path + " is empty: there is nothing to send");
    if (image.size() >= protocol::kTooBigImage)
      return failure(io, kCommand, statusText("lang_UpTooBig"));
    if (!parser.isSet(forceOption)) contents = readImage(image);
  } catch (const WebupError &error) {
    return failure(io, kCommand,
                   path + ": " + error.message() +
                       (image.isEmpty() ? QString() : QString(" (--force sends a file as it is)")));
  }

  QFile traceFile(parser.value(traceOption));
  TransferOptions options{int(timeout), parser.isSet(verboseOption), nullptr};
  if (parser.isSet(traceOption)) {
    if (!traceFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
      return failure(
          io, kCommand,
          "cannot write the trace to " + traceFile.fileName() + ": " + traceFile.errorString());
    options.trace = &traceFile;
  }

  io.out << planLine(path, image, contents, *target) << '\n';
  io.out.flush();
  return transfer(image, *target, options, io);
}
