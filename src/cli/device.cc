// webup device [--listen HOST:PORT] [--count N] [--save FILE|DIR/] [--raw] [--once] [--delay MS]
// [--fault [LIST=]MODE[:N]] [--trace FILE] [--verbose]: device emulators that receive web
// images, for trying `webup upgrade` and the window without hardware.
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <memory>
#include <vector>

#include "cli/command.h"
#include "cli/command_line.h"
#include "cli/device_http.h"
#include "cli/frame_trace.h"
#include "cli/image_options.h"
#include "cli/listen_address.h"
#include "core/errors.h"
#include "core/image_reader.h"
#include "core/save_image.h"
#include "link/epoll_loop.h"
#include "net/device_emulator.h"

namespace {
// Command name shown in this command's usage errors.
const QString kCommand = "device";
// Upper bound for --count; with the port check below, 1000 devices need a first port from 1 to
// 64536, so the last one lands on 65535 at most.
constexpr int kMaxDevices = 1000;

// "MODE[:N]" for every device, or "3,7=MODE[:N]" for the devices at those offsets from the
// first port.
struct AimedFault {
  // Applied through setFault to each device the offsets pick.
  DeviceEmulator::Fault fault;
  QList<int> offsets;  // empty: all of them
};
// Splits at the first '=': each comma-separated piece before it must be a non-negative integer
// offset, and the rest goes to DeviceEmulator::parseFault. Example: "3,7=close:2" gives offsets
// {3, 7} and mode "close:2", while "silent" leaves the offsets empty so every device gets it. An
// empty piece, as in "3,=silent", fails toInt and rejects the whole text. An offset at or past
// --count is accepted but matches no device.
std::optional<AimedFault> parseAimedFault(const QString &text) {
  AimedFault aimed;
  QString mode = text;
  if (const qsizetype equals = text.indexOf('='); equals >= 0) {
    mode = text.mid(equals + 1);
    for (const QString &part : text.left(equals).split(',')) {
      bool ok = false;
      const int offset = part.toInt(&ok);
      if (!ok || offset < 0) return std::nullopt;
      aimed.offsets << offset;
    }
  }
  const auto fault = DeviceEmulator::parseFault(mode);
  if (!fault) return std::nullopt;
  aimed.fault = *fault;
  return aimed;
}

// A transfer that ran to its end still delivers a whole image only when the strict reader takes
// it: a client that hangs up in the middle of its last block leaves a short frame that looks
// like a last one. The reason why not, or nothing.
std::optional<QString> notAWholeImage(const QByteArray &received) {
  // The strict reader signals a bad image by throwing WebupError, so returning normally means the
  // bytes parse as a whole image.
  try {
    readImage(received);
    return std::nullopt;
  } catch (const WebupError &error) {
    return QStringLiteral("the %1 bytes received are not a whole web image: %2")
        .arg(received.size())
        .arg(error.message());
  }
}

// For failures at run time rather than in the options: prefixed with the command's name, flushed
// at once, and always ExitFailed.
int exitWith(CommandIo &io, const QString &message) {
  io.err << "webup device: " << message << '\n';
  io.err.flush();
  return ExitFailed;
}
}  // namespace

// Every option is checked, and the --http server and the --save target are tried, before any
// device listens, so a bad command line exits without binding a port. Then count emulators share
// one loop. Their signals feed the printed lines, the trace, the HTTP face and the saved files.
// The result is ExitFailed once any transfer was refused or incomplete or any save failed, and
// ExitOk otherwise.
int runDevice(const QStringList &args, CommandIo &io) {
  QCommandLineParser parser;
  const QCommandLineOption listenOption(
      "listen",
      "Address and port to listen on (default 127.0.0.1:1501; :PORT is every interface; port 0 "
      "picks a free one).",
      "HOST:PORT", "127.0.0.1:1501");
  const QCommandLineOption countOption(
      "count",
      QStringLiteral("Run N devices, on N consecutive ports from the one --listen names "
                     "(1 to %1).")
          .arg(kMaxDevices),
      "N", "1");
  const QCommandLineOption saveOption(
      "save",
      "Save each complete image to FILE, or into the folder DIR (named with or without its "
      "trailing /) as DIR/PORT.bin for the device on PORT.",
      "FILE|DIR/");
  const QCommandLineOption rawOption(
      "raw",
      "Take whatever bytes a transfer delivers as the image, web image or not (what "
      "'upgrade --force' sends). Without it only a whole web image counts as complete, is "
      "saved or served.");
  const QCommandLineOption onceOption(
      "once",
      "End when every device has served one client; exit 0 when each got a complete image.");
  const QCommandLineOption delayOption(
      "delay", "Pause MS milliseconds before every answer, like a device writing its flash.", "MS",
      "0");
  const QCommandLineOption faultOption(
      "fault",
      "Misbehave: silent (never answer), split[:N] (answer in two pieces), double[:N] (two "
      "answers in one write), close:N (close instead of acknowledging block N), reset:N (reset "
      "the connection instead of acknowledging block N), ready:N (answer block N with a ready "
      "frame), past:N (acknowledge block N with a block past the end), slow:MS (delay every "
      "answer). Without N, split and double aim at the greeting. LIST=MODE, such as 3,7=silent, "
      "aims it at the devices at those offsets from the first port.",
      "[LIST=]MODE[:N]");
  const QCommandLineOption traceOption(
      "trace", QStringLiteral("Write every frame to FILE: %1.").arg(FrameTrace::kFormat), "FILE");
  const QCommandLineOption verboseOption("verbose", "Print every block that arrives.");
  const QCommandLineOption httpOption(
      "http",
      "Also serve the last complete image over HTTP on HOST:PORT (such as 127.0.0.1:8080), as "
      "the device's web server would.",
      "HOST:PORT");
  const QCommandLineOption imageOption("image", "With --http: serve FILE until an image arrives.",
                                       "FILE");
  parser.addOptions({listenOption, countOption, saveOption, rawOption, onceOption, delayOption,
                     faultOption, traceOption, verboseOption, httpOption, imageOption,
                     namesOption()});
  // When parseCommandLine hands back a code, the command ends with it here and nothing else runs.
  if (auto code = parseCommandLine(
          parser, args, io,
          "[--listen HOST:PORT] [--count N] [--save FILE|DIR/] [--raw] [--once] [--delay MS] "
          "[--fault [LIST=]MODE[:N]] [--trace FILE] [--verbose]\n"
          "                    [--http HOST:PORT [--image FILE] [--names gbk|utf-8]]",
          "Acts as a device: answers the greeting, acknowledges every block and puts the image\n"
          "together. Each device serves one client at a time.\n"))
    return *code;
  if (!parser.positionalArguments().isEmpty())
    return usageError(io, kCommand,
                      "unexpected argument '" + parser.positionalArguments()[0] + "'");
  const std::optional<ListenAddress> listen = parseListenAddress(parser.value(listenOption));
  if (!listen) return usageError(io, kCommand, "--listen needs HOST:PORT, such as 127.0.0.1:1501");
  const QHostAddress address = listen->host;
  const quint16 firstPort = listen->port;
  bool ok = false;
  const int count = parser.value(countOption).toInt(&ok);
  if (!ok || count < 1 || count > kMaxDevices)
    return usageError(io, kCommand,
                      QStringLiteral("--count: '%1' is not a number from 1 to %2")
                          .arg(parser.value(countOption))
                          .arg(kMaxDevices));
  // Several devices need a fixed first port: port 0 would let each device pick an unrelated free
  // port instead of a consecutive run. Example: --count 3 with port 65534 would need 65536, so it
  // is refused, and the message allows first ports 1 to 65533. The sum is done in int, so it
  // cannot wrap at 65535.
  if (count > 1 && (firstPort == 0 || firstPort + count - 1 > 65535))
    return usageError(io, kCommand,
                      QStringLiteral("--count %1 needs a first port from 1 to %2 in --listen")
                          .arg(count)
                          .arg(65536 - count));
  // Reuses ok from the --count check; toInt sets it again.
  const int delay = parser.value(delayOption).toInt(&ok);
  if (!ok || delay < 0 || delay > 60000)
    return usageError(io, kCommand,
                      QStringLiteral("--delay: '%1' is not a number of milliseconds from 0 to "
                                     "60000")
                          .arg(parser.value(delayOption)));
  std::optional<AimedFault> fault;
  // The assignment inside the condition parses only when --fault is set; without it fault stays
  // empty and no device misbehaves.
  if (parser.isSet(faultOption) && !(fault = parseAimedFault(parser.value(faultOption))))
    return usageError(io, kCommand, "unknown fault '" + parser.value(faultOption) + "'");

  // Stays not running unless --http is given; the transfer handler checks running() before handing
  // it an image.
  DeviceHttpFace http;
  if (parser.isSet(httpOption)) {
    const std::optional<ListenAddress> at = parseListenAddress(parser.value(httpOption));
    if (!at) return usageError(io, kCommand, "--http needs HOST:PORT, such as 127.0.0.1:8080");
    // namesFrom writes the usage error's exit code into failed only when it rejects the value.
    int failed = ExitOk;
    const std::optional<NameEncoding> names = namesFrom(parser, io, kCommand, failed);
    if (!names) return failed;
    if (const std::optional<QString> why = http.start(*at, parser.value(imageOption), *names))
      return exitWith(io, *why);
  } else if (parser.isSet(imageOption)) {
    return usageError(io, kCommand, "--image goes with --http");
  }

  // A save that is bound to fail is said now, not after the first image has come.
  const QString save = parser.value(saveOption);
  // A folder named without its "/" is still a folder: the image goes into it, as cp would put it.
  const bool saveIntoFolder = save.endsWith('/') || QFileInfo(save).isDir();
  // With one file, several devices would overwrite each other's images.
  if (count > 1 && !save.isEmpty() && !saveIntoFolder)
    return usageError(io, kCommand, "--save with --count needs a folder: --save DIR/");
  if (!save.isEmpty()) {
    // For a file, the folder that must take it is its parent; "img.bin" resolves to the working
    // folder. No folder is created here: it must already exist and be writable.
    const QFileInfo folder(saveIntoFolder ? save : QFileInfo(save).absolutePath());
    if (!folder.isDir() || !folder.isWritable())
      return exitWith(io, "--save: cannot write into " + folder.filePath() + ": " +
                              (folder.isDir() ? "permission denied" : "no such folder"));
  }
  // Declared outside the if so the file lives as long as trace, which is built from it and used by
  // the handlers while the loop runs.
  QFile traceFile(parser.value(traceOption));
  std::optional<FrameTrace> trace;
  if (parser.isSet(traceOption)) {
    // Unbuffered: every line is in the file as it is written, so a stop with Ctrl-C or kill, the
    // emulator's usual way to end, keeps the trace.
    if (!traceFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
      return exitWith(
          io, "--trace: cannot write " + traceFile.fileName() + ": " + traceFile.errorString());
    trace.emplace(traceFile);
  }

  // Flushed after every line, so progress shows at once even when output goes to a pipe.
  const auto say = [&](const QString &line) {
    io.out << line << '\n';
    io.out.flush();
  };
  const bool once = parser.isSet(onceOption);
  const bool raw = parser.isSet(rawOption);
  const bool verbose = parser.isSet(verboseOption);
  // Every device on one epoll loop on this thread, a thousand as cheaply as one.
  EpollLoop loop;
  // Only ever set to ExitFailed, never back, so one bad transfer or save fails the whole run.
  int code = ExitOk;
  // A set, so a device that serves several clients counts once toward --once.
  QSet<const DeviceEmulator *> served;  // devices that have had a client
  // Owns the emulators until runDevice returns; the raw pointer d captured by the handlers stays
  // valid for as long as the loop runs.
  std::vector<std::unique_ptr<DeviceEmulator>> devices;
  for (int offset = 0; offset < count; ++offset) {
    auto device = std::make_unique<DeviceEmulator>(loop);
    DeviceEmulator *d = device.get();
    // An empty offset list aims the fault at every device; otherwise only at the listed offsets.
    if (fault && (fault->offsets.isEmpty() || fault->offsets.contains(offset)))
      d->setFault(fault->fault);
    d->setAnswerDelay(delay);
    // Port 0 reaches listen only with --count 1, letting the system pick; otherwise each device
    // takes firstPort + offset.
    if (!d->listen(address, quint16(firstPort ? firstPort + offset : 0)))
      return exitWith(io, QStringLiteral("cannot listen on %1 port %2: %3")
                              .arg(address.toString())
                              .arg(firstPort + offset)
                              .arg(d->errorString()));
    // With many devices each line says which one speaks.
    const QString who = count > 1 ? QString::number(d->port()) + ": " : QString();
    if (trace) {
      // The handlers capture trace by reference. Frames from the client are recorded with '<' and
      // answers with '>', and each connection starts a new section through begin().
      QObject::connect(d, &DeviceEmulator::clientConnected, [&] { trace->begin(); });
      QObject::connect(d, &DeviceEmulator::frameReceived,
                       [&](const QByteArray &frame) { trace->record('<', frame); });
      QObject::connect(d, &DeviceEmulator::answerSent,
                       [&](const QByteArray &bytes) { trace->record('>', bytes); });
    }
    // A second connection to clientConnected; with --trace both handlers run on each connection.
    QObject::connect(d, &DeviceEmulator::clientConnected,
                     [&, who](const QString &peer) { say(who + "client " + peer + " connected"); });
    QObject::connect(d, &DeviceEmulator::greeted, [&, who] { say(who + "greeting"); });
    QObject::connect(d, &DeviceEmulator::blockReceived, [&, who](int block, int length) {
      if (verbose) say(who + QString("block %1: %2 bytes").arg(block).arg(length));
    });
    QObject::connect(
        d, &DeviceEmulator::transferEnded, [&, who, d](const DeviceEmulator::Outcome &o) {
          // Returns before served is updated, so a client that never asked for an upgrade does not
          // end --once.
          if (o.silent) {  // no upgrade was asked for: nothing to count, for --once either
            say(who + "dropped a client that said nothing: " + o.reason);
            return;
          }
          // The strict check runs only on transfers the emulator calls complete, and only without
          // --raw. With --raw any complete transfer's bytes count as the image.
          const std::optional<QString> refused =
              o.complete && !raw ? notAWholeImage(o.image) : std::nullopt;
          // A refused image is neither served nor saved and makes the exit code fail.
          if (refused) {
            code = ExitFailed;
            say(who + QString("transfer ended after %1 blocks, but %2; not kept (--raw keeps "
                              "any bytes)")
                          .arg(o.blocks)
                          .arg(*refused));
          } else if (!o.complete) {
            code = ExitFailed;
            say(who +
                QString("transfer incomplete after %1 blocks: %2").arg(o.blocks).arg(o.reason));
          } else {
            say(who +
                QString("image complete: %1 bytes in %2 blocks").arg(o.image.size()).arg(o.blocks));
            // received() returns a reason when it will not serve the image; otherwise the new
            // image replaces what was served.
            if (http.running()) {
              if (const std::optional<QString> why = http.received(o.image))
                say(who + "not served over HTTP: " + *why);
              else
                say(who + "serving it at " + http.url());
            }
            if (!save.isEmpty()) {
              // Example: --save out/ and a device on port 1502 give out/1502.bin; QDir joins the
              // parts whether or not save ends in '/'.
              const QString path =
                  saveIntoFolder ? QDir(save).filePath(QString::number(d->port()) + ".bin") : save;
              try {
                saveImage(path, o.image);  // whole or not at all, also after a crash
                say(who + "saved " + path);
              } catch (const WebupError &error) {
                io.err << "webup device: cannot save " << path << ": " << error.message() << '\n';
                io.err.flush();
                code = ExitFailed;
              }
            }
          }
          // Counted for failed transfers too, so --once ends after one client per device whatever
          // the outcome, and code tells whether all succeeded.
          served.insert(d);
          if (once && served.size() == count) loop.stop();
        });
    devices.push_back(std::move(device));
  }

  // Read back from the first device, so the printed range starts at the real port even when
  // --listen asked for port 0.
  const quint16 port = devices.front()->port();
  const QString ports =
      count > 1
          ? QStringLiteral("ports %1-%2 (%3 devices)").arg(port).arg(port + count - 1).arg(count)
          : QStringLiteral("port %1").arg(port);
  // ":PORT" in --listen yields QHostAddress::Any, which is announced as every interface.
  if (address == QHostAddress::Any)
    say("listening on all interfaces, " + ports);
  else if (count > 1)
    say(QStringLiteral("listening on %1, %2").arg(address.toString(), ports));
  else
    say(QString("listening on %1:%2").arg(address.toString()).arg(port));
  if (http.running()) say("serving " + http.url());
  // Blocks while the devices serve. In this function only the --once handler stops the loop, once
  // every device has served a client.
  loop.run();
  return code;
}
