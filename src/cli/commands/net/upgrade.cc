// webup upgrade IMAGE --host HOST[:PORT]: checks a web image, sends it to a device the way the
// window's upgrade button does, and tells how the transfer ended.
#include <sys/stat.h>

#include <QFile>
#include <QHash>
#include <cerrno>
#include <cstring>

#include "cli/commands/net/talking_commands.h"
#include "cli/commands/net/upgrade_many.h"
#include "cli/commands/net/upgrade_one.h"
#include "cli/commands/net/verify_live.h"
#include "cli/options/hosts_file.h"
#include "cli/options/image_options.h"
#include "cli/options/option_parser.h"
#include "cli/options/option_reader.h"
#include "cli/options/target.h"
#include "cli/text/dump_note.h"
#include "cli/text/frame_trace.h"
#include "cli/text/shown_text.h"
#include "cli/text/status_text.h"
#include "cli/text/upgrade_events.h"
#include "cli/text/upgrade_report.h"
#include "core/errors.h"
#include "core/image_dump.h"
#include "core/image_reader.h"
#include "core/path_text.h"
#include "core/protocol.h"

namespace {
// The name given to every failure and note this command prints.
const QString kCommand = "upgrade";
// The upper bound that --timeout and --connect-timeout are read against, so that either parsed
// value fits in an int.
constexpr int kMaxTimeout = 2147483647;  // what a timer takes
// The upper bound on --jobs; the lower bound is 1.
constexpr int kMostJobs = 1000000;
// The wait verifyAfter hands to waitForServer. It matches the 30 s promised in --then-verify's
// help text.
constexpr int kServerWaitMs = 30000;  // a device restarting its web server after a flash

// The usage line that parseCommandLine prints. Its continuation lines are indented to line up
// under IMAGE.
const char *const kSynopsis =
    "IMAGE (--host HOST[:PORT]... | --hosts FILE) [--port N] [--timeout MS]\n"
    "       [--connect-timeout MS] [--force | --dump [--start HEX]]\n"
    "       [--trace FILE] [--verbose] [--jobs N] [--retry N] [--retry-delay MS] [--json]\n"
    "       [--events] [--then-verify URL]";

const char *const kDescription =
    "Checks a web image, then sends it to a device in 512-byte blocks, one for each answer\n"
    "of the device. A file that is not a whole web image is refused before any connection\n"
    "is made, unless --force is given. A dump read back from a device is sent with --dump:\n"
    "the image at its front, without the erased bytes after it.\n"
    "Exits 0 when the device has taken every block of the image, 1 when it did not (no\n"
    "answer in time, connection refused or closed, a block past the end asked for too\n"
    "soon, image refused), 2 on bad usage.\n"
    "With many devices (--host more than once, or --hosts), all run at once in one\n"
    "process, each with its own connection, and a table ends with a row per device:\n"
    "exit 0 when every device took the whole image.\n";

// parseUpgrade fills this in. loadImage reads path, force, dump and start from it, and send reads
// the rest. many chooses between upgradeMany (the table) and upgradeOne.
struct UpgradeRequest {
  QString path;
  QList<Target> targets;
  // True with more than one target, with --hosts, --jobs or --json, or with a --retry other than
  // the default text "0". Any of these sends even a single device down the table path.
  bool many = false;
  bool force = false;
  bool dump = false;
  std::optional<quint32> start;  // with --dump
  RolloutOptions rollout;
  TransferOptions transfer;
  QString trace;
  bool events = false;
  std::optional<QUrl> thenVerify;
};

// --timeout, --connect-timeout, --retry and --retry-delay get defaults here, so read.number and
// read.text always find a value for them later. --port, --jobs and --start get none and are
// checked with isSet.
void addUpgradeOptions(QCommandLineParser &parser) {
  parser.addPositionalArgument("IMAGE", "The web image to send (such as 1.bin).");
  parser.addOptions({
      {"host", "The device: HOST, HOST:PORT or [IPv6]:PORT.", "HOST[:PORT]"},
      {"port",
       QStringLiteral("Port of the device: decimal, or hexadecimal after $, x or 0x (default %1).")
           .arg(protocol::kDefaultPort),
       "N"},
      {"timeout",
       QStringLiteral("How long to wait for each answer of the device, in milliseconds (default "
                      "%1).")
           .arg(protocol::kAnswerMs),
       "MS", QString::number(protocol::kAnswerMs)},
      {"connect-timeout",
       "How long looking the device up and connecting to it may take, in milliseconds "
       "(default 5000); a device that has not taken the connection by then is not connected.",
       "MS", "5000"},
      {"force", "Send the file as it is, even when it is not a web image."},
      dumpOption(),
      startOption("With --dump: the device address the image was laid out for, hexadecimal "
                  "(default: worked out from the dump)."),
      {"trace",
       QStringLiteral("Write every frame to FILE: %1. One device only.").arg(FrameTrace::kFormat),
       "FILE"},
      {"verbose", "Also print the state of the connection (Connecting, Connected, Not Connected)."},
      {"hosts",
       "Upgrade every device listed in FILE (- reads standard input): one HOST[:PORT] a "
       "line, # starts a comment. --host may be given many times too.",
       "FILE"},
      {"jobs",
       "With many devices, how many run at once (default: all of them, as many as the limit on "
       "open files allows).",
       "N"},
      {"retry", "Try a device that failed again, up to N times, from its greeting (default 0).",
       "N", "0"},
      {"retry-delay", "Wait MS milliseconds before trying again (default 1000).", "MS", "1000"},
      {"json",
       "Print the table of devices as JSON, with one device too (the plan and the progress go "
       "to stderr)."},
      {"events",
       "Write what happens as JSON Lines on stdout, one object per event (see below); "
       "everything else goes to stderr."},
      {"then-verify",
       "After a complete transfer, wait up to 30 s for the device's web server at URL "
       "(http://HOST[:PORT]/) to answer, then ask it for every file of the image and compare, "
       "as 'webup verify IMAGE URL' does; exit 1 when a file is not served as sent. One device "
       "only.",
       "URL"},
  });
}

// A device as the command line names it, and where: "--host" or "bench.txt:3".
struct NamedHost {
  // Rebuilt in a form targetFrom parses, brackets included for IPv6.
  QString text;  // HOST[:PORT]
  // Used only to name the two sources when refuseTwice finds a device named twice.
  QString where;
};

// The devices named by --host and --hosts.
QList<NamedHost> hostTexts(OptionReader &read) {
  // The --host entries come first, then the --hosts lines in file order. readTargets keeps this
  // order, so named[i] and targets[i] stay the same device, which refuseTwice relies on.
  QList<NamedHost> texts;
  for (const QString &text : read.texts("host")) texts << NamedHost{text, "--host " + text};
  // An earlier failure, or no --hosts at all, leaves only the --host entries.
  if (!read.ok() || !read.isSet("hosts")) return texts;
  const QString name = read.text("hosts");
  QFile file;
  // "-" reads standard input, so a list can be piped in.
  const bool opened = name == "-" ? file.open(stdin, QIODevice::ReadOnly)
                                  : openPath(file, name, QIODevice::ReadOnly);
  if (!opened) {
    // errno still holds the cause of the open that just failed.
    read.fail("cannot read " + shownPath(name) + ": " +
              QString::fromLocal8Bit(std::strerror(errno)));
    return texts;
  }
  QString why;
  const auto listed = parseHostsFile(QString::fromUtf8(file.readAll()), name, why);
  // When parsing fails, listed is empty, and value_or below turns it into an empty list, so no
  // host is added.
  if (!listed) read.refuse("--hosts: " + why);
  const QString shownName = name == "-" ? QString("standard input") : shownPath(name);
  // Each entry becomes HOST[:PORT] again, with an IPv6 host wrapped in brackets so its colons are
  // not taken for a port. For example, host fe80::1 with port 1902 becomes "[fe80::1]:1902", with
  // where "bench.txt:3".
  for (const HostsFileEntry &h : listed.value_or(QList<HostsFileEntry>()))
    texts << NamedHost{
        (h.address.host.contains(':') ? "[" + h.address.host + "]" : h.address.host) +
            (h.address.port ? ":" + *h.address.port : QString()),
        shownName + ':' + QString::number(h.line)};
  return texts;
}

// A device named twice would take two upgrades at once, one of which fails, and count twice.
void refuseTwice(OptionReader &read, const QList<Target> &targets, const QList<NamedHost> &named) {
  // Maps each key to the index of the first target that had it.
  QHash<QString, qsizetype> first;  // host (case folded) and port, as the connection takes them
  for (qsizetype i = 0; i < targets.size(); ++i) {
    // The host is folded to lower case and the port is compared as its text. For example,
    // "Dev.local" and "dev.local", both on 1902, give the same key "dev.local 1902".
    const QString key = targets[i].host.toLower() + ' ' + targets[i].portText;
    const auto seen = first.constFind(key);
    if (seen == first.cend()) {
      first.insert(key, i);
      continue;
    }
    read.refuse(QStringLiteral("%1 is named twice, by %2 and by %3; a device takes one upgrade "
                               "at a time: name it once")
                    .arg(targets[i].shown, named[*seen].where, named[i].where));
    // Only the first repeated pair is reported.
    return;
  }
}

void readTargets(OptionReader &read, UpgradeRequest &request) {
  // The single --port value is handed to targetFrom along with every host's text.
  const std::optional<QString> port =
      read.isSet("port") ? std::optional(read.text("port")) : std::nullopt;
  const QList<NamedHost> named = hostTexts(read);
  for (const NamedHost &host : named) {
    const std::optional<Target> target = targetFrom(read, host.text, port);
    // targetFrom reports its own failure through read. Returning here also skips refuseTwice,
    // which is never run on a partial list.
    if (!target) return;
    request.targets << *target;
  }
  refuseTwice(read, request.targets, named);
}

void readThenVerify(OptionReader &read, UpgradeRequest &request) {
  if (!read.isSet("then-verify")) return;
  // --hosts counts as many even when its file lists one device.
  if (request.targets.size() > 1 || read.isSet("hosts"))
    read.refuse("--then-verify follows one device; give one --host");
  else if (request.many)
    read.refuse("--then-verify follows one device; it does not go with --json, --jobs or --retry");
  // readImageOrDumpHint is skipped under --force, so there would be no ImageContents to verify
  // against.
  if (read.isSet("force"))
    read.refuse("--then-verify needs a web image: a file sent with --force has no pages");
  QString why;
  // serverUrlFrom fills why when it gives nothing back.
  request.thenVerify = serverUrlFrom(read.text("then-verify"), why);
  if (!request.thenVerify) read.refuse("--then-verify: " + why);
}

std::optional<UpgradeRequest> parseUpgrade(OptionReader &read) {
  UpgradeRequest request;
  // Refusals are recorded and parsing goes on, so later options are still read. Only the read.ok()
  // check at the end decides the result.
  if (read.positional().size() != 1) read.refuse("give exactly one IMAGE");
  if (!read.isSet("host") && !read.isSet("hosts"))
    read.refuse("--host HOST or --hosts FILE is required");
  readTargets(read, request);
  // This must come after readTargets, since it depends on how many targets were found.
  request.many = request.targets.size() > 1 || read.isSet("hosts") || read.isSet("jobs") ||
                 read.isSet("json") || read.text("retry") != "0";
  if (request.many && read.isSet("trace"))
    read.refuse("--trace follows one device; give one --host");
  request.events = read.isSet("events");
  if (request.events && read.isSet("json"))
    read.refuse("--events and --json both write standard output; give one of them");
  RolloutOptions &rollout = request.rollout;
  // By default every target runs at once.
  rollout.jobs = int(request.targets.size());
  if (read.isSet("jobs")) rollout.jobs = int(read.number("jobs", 1, kMostJobs));
  rollout.retries = int(read.number("retry", 0, 100));
  rollout.retryDelay = int(read.number("retry-delay", 0, 3600000));
  rollout.json = read.isSet("json");
  // The same answer timeout feeds both the rollout and the single transfer. The connect timeout is
  // assigned to both by the chained assignment below.
  rollout.timeout = int(read.number("timeout", 1, kMaxTimeout, "a whole number of milliseconds"));
  request.transfer.timeout = rollout.timeout;
  rollout.connectTimeout = request.transfer.connectTimeout =
      int(read.number("connect-timeout", 1, kMaxTimeout, "a whole number of milliseconds"));
  request.transfer.verbose = read.isSet("verbose");
  request.force = read.isSet("force");
  request.dump = read.isSet("dump");
  request.start = read.hex("start");
  // --start counts only together with --dump.
  read.goesWith("start", "dump");
  if (request.force && request.dump)
    read.refuse("--force sends the whole file, --dump the image at its front: give one of them");
  request.trace = read.text("trace");
  readThenVerify(read, request);
  // Every option has been checked before the image file is touched.
  if (!read.ok()) return std::nullopt;
  // read.ok() implies the positional count check passed, so first() has exactly one element to
  // take.
  request.path = read.positional().first();
  return request;
}

// Everything about the image is settled before a connection is made: a device is never used up
// by a file that was going to be refused anyway. Nothing, after the reason, when it is refused.
std::optional<QByteArray> loadImage(const UpgradeRequest &request,
                                    std::optional<ImageContents> &contents, CommandIo &io) {
  // contents stays nullopt under --force. planLine then says "as it is", and no verify can be run.
  const QString &path = request.path;
  QByteArray image;
  try {
    // A file far too large to send is refused by its size, never read into memory first.
    if (struct stat st{};
        statPath(path, st) && S_ISREG(st.st_mode) && st.st_size >= protocol::kTooBigImage) {
      failure(io, kCommand, statusText("lang_UpTooBig"));
      return std::nullopt;
    }
    try {
      // A pipe or a device has no size to look at: it is read no further than a transfer goes.
      image = readImageFile(path, {protocol::kTooBigImage - 1, "the most a transfer can send"});
    } catch (const WebupError &error) {  // it names the file itself
      failure(io, kCommand, error.message());
      return std::nullopt;
    }
    if (image.isEmpty()) {
      failure(io, kCommand, shownPath(path) + " is empty: there is nothing to send");
      return std::nullopt;
    }
    // The same refusal as the size check above, for data whose size the stat did not give.
    if (image.size() >= protocol::kTooBigImage) {
      failure(io, kCommand, statusText("lang_UpTooBig"));
      return std::nullopt;
    }
    if (request.dump) {
      // What follows the image in the flash is no part of it: only the image goes.
      const DumpSplit split = splitDump(image, request.start);
      note(io, kCommand, afterImageText(split));
      image.truncate(split.imageLength);
      contents = readImage(image, split.start);
    } else if (!request.force) {
      // Names inside the image are read as GBK. A file that is not a whole image throws a
      // WebupError, whose message may hint at --dump.
      contents = readImageOrDumpHint(image, std::nullopt, NameEncoding::Gbk);
    }
  } catch (const DumpStartUnknown &unknown) {
    failure(io, kCommand, "--dump needs --start here: " + unknown.message());
    return std::nullopt;
  } catch (const WebupError &error) {
    // --force would send a dump's erased bytes too: the reader's hint names --dump for one.
    const bool dumpLike = holdsImageAndMore(image);
    failure(io, kCommand,
            path + ": " + error.message() +
                (image.isEmpty() || dumpLike ? QString()
                                             : QString(" (--force sends a file as it is)")));
    return std::nullopt;
  }
  return image;
}

// What will be sent, said before connecting.
QString planLine(const QString &path, const QByteArray &image,
                 const std::optional<ImageContents> &contents, const QString &to) {
  // One block more than the whole 512-byte blocks. For example, 1000 bytes gives 1 + 1 = 2 blocks,
  // and 1024 bytes gives 2 + 1 = 3.
  const qint64 blocks = image.size() / protocol::kBlockSize + 1;
  const QString shown = escapedText(path);
  if (!contents)
    return QStringLiteral("sending %1 as it is: %2 in %3, to %4")
        .arg(shown, counted(image.size(), "byte"), counted(blocks, "block"), escapedText(to));
  // Eight upper-case hex digits, zero-padded: a start of 0x1a000 shows as "0001A000".
  const QString start = QStringLiteral("%1").arg(contents->start, 8, 16, QChar('0')).toUpper();
  return QStringLiteral("sending %1: %2, %3 in %4, laid out for %5, to %6")
      .arg(shown, counted(contents->files.size(), "file"), counted(image.size(), "byte"),
           counted(blocks, "block"), start, escapedText(to));
}

// The pages as the device now serves them; their lines go where the command's own do.
ServedVerdict verifyAfter(const QString &path, const QUrl &url, const QByteArray &image,
                          const ImageContents &contents, QTextStream &out, CommandIo &io) {
  QString why;
  // If the server never answers, the result is a verdict that is not ok. It carries the file count
  // in both count fields, with the failure line as its text.
  if (!waitForServer(url, kServerWaitMs, why)) {
    const QString line = "--then-verify: " + why;
    failure(io, kCommand, line);
    return {false, qsizetype(contents.files.size()), qsizetype(contents.files.size()), line};
  }
  // A copy of io whose out is the chosen stream, so the page lines go where the plan line went
  // (stderr under --events).
  CommandIo pages{out, io.err, io.errIsTerminal, io.in, io.binOut, io.outIsTerminal, io.talk};
  ServedVerdict verdict;
  LiveVerifyOptions options;
  options.imageName = path;
  // verifyServedPages writes its result through the verdict pointer.
  verifyServedPages(image, contents, NameEncoding::Gbk, url, options, pages, &verdict);
  return verdict;
}

int send(UpgradeRequest &request, const QByteArray &image,
         const std::optional<ImageContents> &contents, CommandIo &io) {
  // The event stream lives in this frame. The pointers stored into transfer and rollout are used
  // only by the upgradeMany or upgradeOne call made before send returns.
  std::optional<UpgradeEventStream> events;
  if (request.events) {
    events.emplace(io.out);
    events->plan(request.path, image, contents, request.targets.size());
    request.transfer.events = request.rollout.events = &*events;
  }
  // readThenVerify refuses --then-verify together with many, so this path ignores it.
  if (request.many) {
    // The plan goes to stderr: stdout holds the table alone.
    io.err << planLine(request.path, image, contents, counted(request.targets.size(), "device"))
           << '\n';
    io.err.flush();
    return upgradeMany(image, request.targets, request.rollout, io);
  }
  // Under --events, stdout carries JSON Lines only.
  QTextStream &say = events ? io.err : io.out;
  say << planLine(request.path, image, contents, request.targets.first().shown) << '\n';
  say.flush();
  if (request.thenVerify) {
    request.transfer.verifyUrl = request.thenVerify->toString();
    // Everything is captured by reference, which holds because upgradeOne runs the callback inside
    // this call. *contents is set here because --then-verify was refused with --force.
    request.transfer.thenVerify = [&, &out = events ? io.err : io.out] {
      return verifyAfter(request.path, *request.thenVerify, image, *contents, out, io);
    };
  }
  return upgradeOne(image, request.targets.first(), request.transfer, io);
}
}  // namespace

// The steps run in this order: parse the options, load and check the image, open the trace, then
// send. A refused image therefore never truncates the trace file or opens a connection.
int runUpgrade(const QStringList &args, CommandIo &io) {
  QCommandLineParser parser;
  addUpgradeOptions(parser);
  const QString description = QString(kDescription) + "\n--events writes:\n" + kUpgradeEventsHelp;
  // A returned code ends the command at once, as for help or bad usage. The examples are shown in
  // the help text.
  if (auto code = parseCommandLine(parser, args, io, kSynopsis, description,
                                   {"webup upgrade 1.bin --host 192.168.0.1",
                                    "webup upgrade 1.bin --host 10.0.0.7:1902 --timeout 10000",
                                    "webup upgrade 1.bin --hosts bench.txt --retry 2 --json",
                                    "webup upgrade 1.bin --host 192.168.0.1 --events | jq ."}))
    return *code;
  OptionReader read(parser, io, kCommand);
  std::optional<UpgradeRequest> request = parseUpgrade(read);
  // read.code() gives the usage exit code recorded by the refusals.
  if (!request) return read.code();
  std::optional<ImageContents> contents;
  const std::optional<QByteArray> image = loadImage(*request, contents, io);
  if (!image) return ExitFailed;
  // The trace file must outlive send, because transfer.trace points at it.
  QFile traceFile;
  if (!request->trace.isEmpty()) {
    if (!openPath(traceFile, request->trace, QIODevice::WriteOnly | QIODevice::Truncate))
      return failure(io, kCommand,
                     "cannot write the trace to " + shownPath(request->trace) + ": " +
                         QString::fromLocal8Bit(std::strerror(errno)));
    request->transfer.trace = &traceFile;
  }
  return send(*request, *image, contents, io);
}
