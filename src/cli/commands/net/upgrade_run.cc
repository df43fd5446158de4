// webup upgrade IMAGE --host HOST[:PORT]: checks a web image, sends it to a device the way the
// window's upgrade button does, and tells how the transfer ended.
#include <sys/stat.h>

#include <QFile>
#include <QHash>
#include <cerrno>

#include "cli/commands/net/current_devices.h"
#include "cli/commands/net/network_runs.h"
#include "cli/commands/net/same_device.h"
#include "cli/commands/net/upgrade_many.h"
#include "cli/commands/net/upgrade_one.h"
#include "cli/commands/net/verify_live.h"
#include "cli/options/failed_devices.h"
#include "cli/options/hosts_file.h"
#include "cli/options/image_options.h"
#include "cli/options/key_options.h"
#include "cli/options/option_reader.h"
#include "cli/options/target.h"
#include "cli/text/bench_result.h"
#include "cli/text/dump_note.h"
#include "cli/text/error_line.h"
#include "cli/text/frame_trace.h"
#include "cli/text/manifest_text.h"
#include "cli/text/shown_text.h"
#include "cli/text/signature_text.h"
#include "cli/text/status_text.h"
#include "cli/text/upgrade_events.h"
#include "cli/text/upgrade_report.h"
#include "core/device_verdict.h"
#include "core/errno_text.h"
#include "core/errors.h"
#include "core/hex.h"
#include "core/image_dump.h"
#include "core/image_manifest.h"
#include "core/image_reader.h"
#include "core/path_text.h"
#include "core/protocol.h"
#include "link/descriptor_room.h"

namespace {
const QString kCommand = "upgrade";
constexpr int kMaxTimeout = 2147483647;  // what a timer takes
constexpr int kMostJobs = 1000000;
constexpr int kServerWaitMs = 30000;  // a device restarting its web server after a flash

struct UpgradeRequest {
  QString path;
  QList<Target> targets;
  bool many = false;
  bool force = false;
  bool dump = false;
  std::optional<quint32> start;  // with --dump
  RolloutOptions rollout;
  TransferOptions transfer;
  QString trace;
  bool events = false;
  std::optional<QUrl> thenVerify;
  QList<QUrl> verifyAt;                    // each target's web server, with --then-verify
  std::optional<QList<QUrl>> skipCurrent;  // each target's web server
  QList<PublicKey> keys;                   // --key: what the devices hold
  std::optional<EarlierResult> earlier;    // --only-failed: the table it names
  QList<qsizetype> earlierRow;             // each target's row there, or -1
  QString earlierName;                     // how a message names that table
  bool otherImage = false;                 // --other-image: that table may be for another one
};

// What the image says of itself, when it holds a manifest.
struct ImageFacts {
  std::optional<ImageContents> contents;
  std::optional<ImageManifest> manifest;
  DeviceVerdict verdict;  // of a device holding the keys given (none: the signer only claimed)
  // The version its manifest names, if any.
  std::optional<QString> version() const {
    if (!manifest || manifest->version.isEmpty()) return std::nullopt;
    return QString::fromLatin1(manifest->version);
  }
};

// A device as the command line names it, and where: "--host" or "bench.txt:3".
struct NamedHost {
  QString text;  // HOST[:PORT]
  QString where;
  QString label;              // a --hosts line's
  QString webUrl;             // a --hosts line's
  qsizetype earlierRow = -1;  // its row in the --only-failed table
};

// The devices of a list given by `option` (--hosts, --only-failed), read by `parse`.
void listedTexts(
    OptionReader &read, const char *option,
    const std::function<Parsed<QList<HostsFileEntry>>(const QByteArray &, const QString &)> &parse,
    const QString &place, QList<NamedHost> &texts) {
  if (!read.ok() || !read.isSet(option)) return;
  const QString name = read.text(option);
  QByteArray text;
  try {
    text = readInputFile(name, read.io(),
                         QLatin1String(option) == "hosts" ? kHostsFileBound : kResultFileBound);
  } catch (const WebupError &error) {
    read.fail("cannot read " + error.message());
    return;
  }
  const auto listed = parse(text, name);
  if (!listed) read.refuse(QString("--") + option + ": " + listed.reason());
  const QString shownName = name == "-" ? QString("standard input") : shownPath(name);
  for (const HostsFileEntry &h : listed.value().value_or(QList<HostsFileEntry>()))
    texts << NamedHost{
        (h.address.host.contains(':') ? "[" + h.address.host + "]" : h.address.host) +
            (h.address.port ? ":" + *h.address.port : QString()),
        shownName + place + QString::number(h.line), h.label, h.webUrl,
        option == QLatin1String("only-failed") ? qsizetype(h.line - 1) : qsizetype(-1)};
}

Parsed<QList<HostsFileEntry>> hostsFrom(const QByteArray &text, const QString &name) {
  return parseHostsFile(QString::fromUtf8(text), name);
}

// The devices named by --host, --hosts and --only-failed; the table --only-failed names.
QList<NamedHost> hostTexts(OptionReader &read, std::optional<EarlierResult> &earlier) {
  QList<NamedHost> texts;
  for (const QString &text : read.texts("host"))
    texts << NamedHost{text, "--host " + text, {}, {}, -1};
  listedTexts(read, "hosts", hostsFrom, ":", texts);
  const auto failed = [&earlier](const QByteArray &json, const QString &name) {
    Parsed<EarlierResult> table = earlierResult(json, name);
    if (!table) return Parsed<QList<HostsFileEntry>>(Refusal{table.reason()});
    earlier = *table;
    return Parsed<QList<HostsFileEntry>>(earlier->failed);
  };
  listedTexts(read, "only-failed", failed, ", device ", texts);
  return texts;
}

// A device named twice would take two upgrades at once, one of which fails, and count twice:
// however it is spelt (127.1, 2130706433, localhost; port 0x55f0), what it reaches is compared.
void refuseTwice(OptionReader &read, const QList<Target> &targets, const QList<NamedHost> &named,
                 int lookupMs) {
  if (!read.ok()) return;
  const std::optional<SameDevice> same = sameDevice(targets, lookupMs);
  if (!same) return;
  const Target &a = targets[same->first], &b = targets[same->second];
  const QString &whereA = named[same->first].where, &whereB = named[same->second].where;
  const QString said =
      a.shown.compare(b.shown, Qt::CaseInsensitive) == 0
          ? QStringLiteral("%1 is named twice, by %2 and by %3").arg(b.shown, whereA, whereB)
          : QStringLiteral("%1 and %2 are one device (%3), named by %4 and by %5")
                .arg(a.shown, b.shown, same->address, whereA, whereB);
  read.refuse(said + "; a device takes one upgrade at a time: name it once");
}

void readTargets(OptionReader &read, UpgradeRequest &request, int lookupMs) {
  const std::optional<QString> port =
      read.isSet("port") ? std::optional(read.text("port")) : std::nullopt;
  const QList<NamedHost> named = hostTexts(read, request.earlier);
  for (const NamedHost &host : named) {
    std::optional<Target> target = targetFrom(read, host.text, port);
    if (!target) return;
    target->label = host.label;
    target->webUrl = host.webUrl;
    request.targets << *target;
    request.earlierRow << host.earlierRow;
  }
  refuseTwice(read, request.targets, named, lookupMs);
}

// --then-verify URL: a template where {host} and {port} stand for each device's own; a --hosts
// line's web server wins for its device.
void readThenVerify(OptionReader &read, UpgradeRequest &request) {
  if (!read.isSet("then-verify")) return;
  if (read.isSet("force"))
    read.refuse("--then-verify needs a web image: a file sent with --force has no pages");
  const QString pattern = read.text("then-verify");
  const bool each = pattern.contains("{host}") || pattern.contains("{port}");
  for (const Target &target : request.targets) {
    if (!target.webUrl.isEmpty()) {
      const Parsed<QUrl> own = serverUrlFrom(target.webUrl);
      if (!own) return read.refuse("--hosts: " + target.shown + ": " + own.reason());
      request.verifyAt << *own;
      continue;
    }
    if (!each && request.targets.size() > 1)
      return read.refuse("--then-verify: '" + pattern +
                         "' names no {host} or {port}: every device would be asked at one "
                         "address; give http://{host}/ or the like");
    const Parsed<QUrl> url = serverUrlFrom(urlFor(pattern, target));
    if (!url) return read.refuse("--then-verify: " + url.reason());
    request.verifyAt << *url;
  }
  if (!request.verifyAt.isEmpty()) request.thenVerify = request.verifyAt.first();
}

std::optional<UpgradeRequest> parseUpgrade(OptionReader &read) {
  UpgradeRequest request;
  if (read.positional().size() != 1) read.refuse("give exactly one IMAGE");
  if (!read.isSet("host") && !read.isSet("hosts") && !read.isSet("only-failed"))
    read.refuse("--host HOST or --hosts FILE is required");
  // A name takes as long to look up here as it may for its connection.
  readTargets(
      read, request,
      int(read.number("connect-timeout", 1, kMaxTimeout, "a whole number of milliseconds")));
  request.otherImage = read.isSet("other-image");
  if (read.isSet("only-failed"))
    request.earlierName = read.text("only-failed") == "-" ? QString("standard input")
                                                          : shownPath(read.text("only-failed"));
  read.goesWith("other-image", "only-failed");
  request.many = request.targets.size() > 1 || read.isSet("hosts") || read.isSet("jobs") ||
                 read.isSet("json") || read.text("retry") != "0" || read.isSet("only-failed") ||
                 read.isSet("max-failures") || read.isSet("first");
  if (request.many && read.isSet("trace"))
    read.refuse("--trace follows one device; give one --host");
  request.events = read.isSet("events");
  if (request.events && read.isSet("json"))
    read.refuse("--events and --json both write standard output; give one of them");
  RolloutOptions &rollout = request.rollout;
  rollout.jobs = int(request.targets.size());
  if (read.isSet("jobs")) rollout.jobs = int(read.number("jobs", 1, kMostJobs));
  rollout.retries = int(read.number("retry", 0, 100));
  rollout.retryDelay = int(read.number("retry-delay", 0, 3600000));
  rollout.json = read.isSet("json");
  if (read.isSet("max-failures"))
    rollout.maxFailures = int(read.number("max-failures", 1, kMostJobs));
  if (read.isSet("first")) rollout.first = int(read.number("first", 1, kMostJobs));
  rollout.timeout = int(read.number("timeout", 1, kMaxTimeout, "a whole number of milliseconds"));
  request.transfer.timeout = rollout.timeout;
  rollout.connectTimeout = request.transfer.connectTimeout =
      int(read.number("connect-timeout", 1, kMaxTimeout, "a whole number of milliseconds"));
  request.transfer.verbose = read.isSet("verbose");
  request.force = read.isSet("force");
  request.dump = read.isSet("dump");
  request.start = read.hex("start");
  read.goesWith("start", "dump");
  if (request.force && request.dump)
    read.refuse("--force sends the whole file, --dump the image at its front: give one of them");
  request.trace = read.text("trace");
  readThenVerify(read, request);
  request.skipCurrent = readSkipCurrent(read, request.targets);
  if (request.skipCurrent && read.isSet("force"))
    read.refuse(
        "--skip-current needs a web image with a manifest: a file sent with --force is "
        "not read");
  if (read.isSet("key") && request.force)
    read.refuse("--key checks a web image's signature: a file sent with --force is not read");
  request.keys = keysFrom(read);
  if (!read.ok()) return std::nullopt;
  request.path = read.positional().first();
  return request;
}

// Everything about the image is settled before a connection is made: a device is never used up
// by a file that was going to be refused anyway. Throws WebupError with the reason when it is
// refused.
QByteArray loadImage(const UpgradeRequest &request, std::optional<ImageContents> &contents,
                     CommandIo &io) {
  const QString &path = request.path;
  // A file far too large to send is refused by its size, never read into memory first.
  if (struct stat st{};
      statPath(path, st) && S_ISREG(st.st_mode) && st.st_size >= protocol::kTooBigImage)
    throw WebupError(statusText("lang_UpTooBig"));
  // A pipe or a device has no size to look at: it is read no further than a transfer goes. Its
  // errors name the file.
  QByteArray image =
      readImageFile(path, {protocol::kTooBigImage - 1, "the most a transfer can send"});
  if (image.isEmpty()) throw WebupError(shownPath(path) + " is empty: there is nothing to send");
  if (image.size() >= protocol::kTooBigImage) throw WebupError(statusText("lang_UpTooBig"));
  try {
    if (request.dump) {
      // What follows the image in the flash is no part of it: only the image goes.
      const DumpSplit split = splitDump(image, request.start);
      note(io, kCommand, afterImageText(split));
      image.truncate(split.imageLength);
      contents = readImage(image, split.start);
    } else if (!request.force) {
      contents = readImageOrDumpHint(image, std::nullopt, NameEncoding::Gbk);
    }
  } catch (const DumpStartUnknown &unknown) {
    throw WebupError("--dump needs --start here: " + unknown.message());
  } catch (const WebupError &error) {
    // --force would send a dump's erased bytes too: the reader's hint names --dump for one.
    throw WebupError(
        path + ": " + error.message() +
        (holdsImageAndMore(image) ? QString() : QString(" (--force sends a file as it is)")));
  }
  return image;
}

// What will be sent, said before connecting.
QString planLine(const QString &path, const QByteArray &image, const ImageFacts &facts,
                 const QString &to) {
  const std::optional<ImageContents> &contents = facts.contents;
  const qint64 blocks = image.size() / protocol::kBlockSize + 1;
  const QString shown = escapedText(path);
  if (!contents)
    return QStringLiteral("sending %1 as it is: %2 in %3, to %4")
        .arg(shown, counted(image.size(), "byte"), counted(blocks, "block"), escapedText(to));
  const QString start = hexAddress(contents->start);
  const std::optional<QString> version = facts.version();
  const QString signer =
      facts.verdict.keyId.isEmpty() ? QString() : ", " + signatureText(facts.verdict);
  return QStringLiteral("sending %1: %2, %3 in %4, laid out for %5%6%7, to %8")
      .arg(shown, counted(contents->files.size(), "file"), counted(image.size(), "byte"),
           counted(blocks, "block"), start, version ? ", version " + *version : QString(), signer,
           escapedText(to));
}

// The pages as the device now serves them; their lines go where the command's own do.
ServedVerdict verifyAfter(const QString &path, const QUrl &url, const QByteArray &image,
                          const ImageContents &contents, QTextStream &out, CommandIo &io) {
  QString why;
  if (!waitForServer(url, kServerWaitMs, why)) {
    const QString line = "--then-verify: " + why;
    failure(io, kCommand, line);
    return {false, qsizetype(contents.files.size()), qsizetype(contents.files.size()), line};
  }
  CommandIo pages{out, io.err, io.errIsTerminal, io.in, io.binOut, io.outIsTerminal, io.talk};
  ServedVerdict verdict;
  LiveVerifyOptions options;
  options.imageName = path;
  verifyServedPages({image, contents}, NameEncoding::Gbk, url, options, pages, &verdict);
  return verdict;
}

// --skip-current: which targets already serve the image, asked all at once (as many as the
// rollout runs at a time) and each within the answer time; said on the events' stream and once
// on stderr. Empty without the option.
QList<bool> currentTargets(const UpgradeRequest &request, const QByteArray &image,
                           const ImageFacts &facts, UpgradeEventStream *events, CommandIo &io) {
  if (!request.skipCurrent) return {};
  const int jobs = int(std::min<qsizetype>(request.rollout.jobs, request.targets.size()));
  const QList<CurrentCheck> checks = checkCurrent(
      *request.skipCurrent, facts.manifest->bytes,
      std::min(jobs, std::max(raiseDescriptorLimit().free, 1)), request.rollout.timeout);
  QList<bool> current;
  for (qsizetype i = 0; i < checks.size(); ++i) {
    const QString &device = request.targets[i].shown;
    current << checks[i].current;
    if (!events) continue;
    events->checked(device, checks[i].url, checks[i].current, checks[i].reason);
    if (checks[i].current) events->current(device, image, "already serves this image");
  }
  if (request.many)
    note(io, kCommand,
         QStringLiteral("%1 of %2 already serve this image (the same /webimg.json): skipped")
             .arg(grouped(current.count(true)), counted(current.size(), "device")));
  return current;
}

int send(UpgradeRequest &request, const QByteArray &image, const ImageFacts &facts, CommandIo &io) {
  std::optional<UpgradeEventStream> events;
  if (request.events) {
    events.emplace(io.out);
    QHash<QString, QString> labels;
    for (const Target &t : request.targets)
      if (!t.label.isEmpty()) labels.insert(t.shown, t.label);
    events->setLabels(labels);
    events->plan(request.path, image, facts.contents, request.targets.size(), facts.version());
    request.transfer.events = request.rollout.events = &*events;
  }
  if (request.many) {
    // The plan goes to stderr: stdout holds the table alone.
    io.err << planLine(request.path, image, facts, counted(request.targets.size(), "device"))
           << '\n';
    io.err.flush();
    request.rollout.current =
        currentTargets(request, image, facts, events ? &*events : nullptr, io);
    if (request.thenVerify) {
      request.rollout.verifyAt = request.verifyAt;
      request.rollout.verify = [&](const QUrl &url, QTextStream &lines) {
        CommandIo quiet{lines, lines, false, nullptr, nullptr, false, nullptr};
        return verifyAfter(request.path, url, image, *facts.contents, lines, quiet);
      };
    }
    return upgradeMany(image, request.targets, request.rollout, io);
  }
  QTextStream &say = events ? io.err : io.out;
  const QString &device = request.targets.first().shown;
  say << planLine(request.path, image, facts, device) << '\n';
  say.flush();
  if (currentTargets(request, image, facts, events ? &*events : nullptr, io).value(0)) {
    say << escapedText(device)
        << " already serves this image (the same /webimg.json): nothing sent\n";
    say.flush();
    return ExitOk;
  }
  if (request.thenVerify) {
    request.transfer.verifyUrl = request.thenVerify->toString();
    request.transfer.thenVerify = [&, &out = events ? io.err : io.out] {
      return verifyAfter(request.path, *request.thenVerify, image, *facts.contents, out, io);
    };
  }
  return upgradeOne(image, request.targets.first(), request.transfer, io);
}
}  // namespace

// --json: the table of every device named, none of them sent to, each with the reason; with
// --only-failed, in the places of its rows, the others as they were.
void notSentTable(const UpgradeRequest &request, const std::optional<ImageRecord> &image,
                  const QString &reason, CommandIo &io) {
  QList<BenchRow> rows;
  for (const Target &t : request.targets) {
    BenchRow row;
    row.host = t.shown;
    row.label = t.label;
    row.web = t.webUrl;
    row.result = "not sent";
    row.reason = reason;
    rows << row;
  }
  const BenchTable whole = wholeBench(request.earlier ? &request.earlier->table : nullptr,
                                      request.earlierRow, image, rows);
  io.out << benchJson(whole, bool(request.skipCurrent), bool(request.thenVerify)) << '\n';
  io.out.flush();
}

// Why a device may refuse the image for its signature, for the causes a refusal lists: none
// when --key names the keys the devices hold and the image passed their check.
QString signatureCause(const ImageFacts &facts, bool keysGiven) {
  if (!facts.contents || keysGiven) return {};
  if (facts.verdict.keyId.isEmpty())
    return "it is not signed, and the device takes only signed images";
  return "it is signed by key " + QString::fromLatin1(facts.verdict.keyId) +
         ", which the device does not hold";
}

// --only-failed sends to the devices of a table the image that table is for, unless told: a
// retry with another image leaves a bench on two versions, each device "complete".
std::optional<QString> otherImageProblem(const UpgradeRequest &request, const ImageRecord &image) {
  if (!request.earlier || request.otherImage) return std::nullopt;
  const std::optional<ImageRecord> &was = request.earlier->table.image;
  if (was && was->sameImage(image)) return std::nullopt;
  const QString sent = escapedText(shownPath(request.path));
  const QString said =
      was ? QStringLiteral("%1 is for another image (%2) than %3 (%4)")
                .arg(request.earlierName, was->described(), sent, image.described())
          : QStringLiteral(
                "%1 names no image (an older webup printed it): it may be for another "
                "one than %2 (%3)")
                .arg(request.earlierName, sent, image.described());
  return said + "; give --other-image to send " + sent + " to its devices all the same";
}

int runUpgrade(OptionReader &read) {
  CommandIo &io = read.io();
  std::optional<UpgradeRequest> request = parseUpgrade(read);
  if (!request) return read.code();
  const bool json = read.isSet("json");
  ImageFacts facts;
  QByteArray image;
  try {
    image = loadImage(*request, facts.contents, io);
  } catch (const WebupError &refused) {
    // The devices are known: a script reading the table learns why none was sent to.
    if (json) notSentTable(*request, std::nullopt, refused.message(), io);
    throw;
  }
  if (facts.contents) {
    facts.manifest = imageManifest({image, *facts.contents});
    facts.verdict = deviceVerdict({image, *facts.contents}, {{}, {}, false, request->keys});
  }
  const ImageRecord record = imageRecord(image, facts.version());
  if (request->skipCurrent && !facts.manifest)
    return usageError(io, kCommand,
                      "--skip-current holds the image's /webimg.json against each device's, and " +
                          shownPath(request->path) +
                          " holds none: pack it with --manifest (or --version)");
  if (const std::optional<QString> other = otherImageProblem(*request, record))
    return usageError(io, kCommand, *other);
  const std::optional<QString> problem =
      facts.contents ? manifestProblem({image, *facts.contents}, NameEncoding::Gbk, facts.verdict)
                     : std::nullopt;
  // A device holding the keys would take every block and then refuse the image, so it is
  // never sent.
  if (!request->keys.isEmpty()) {
    std::optional<QString> refused;
    if (problem)
      refused = manifestProblemText(*problem) + ": not sent";
    else
      refused = signatureProblem(request->path, facts.verdict, request->keys);
    if (refused) {
      if (json) notSentTable(*request, record, *refused, io);
      return failure(io, kCommand, *refused);
    }
  }
  // Without keys sent all the same, since a device whose kit checks no manifest serves it; said
  // first, so that a refusal after the last block has its reason.
  if (problem) note(io, kCommand, manifestProblemText(*problem));
  request->rollout.image = record;
  request->rollout.earlier = request->earlier ? &request->earlier->table : nullptr;
  request->rollout.earlierRow = request->earlierRow;
  request->rollout.signatureCause = request->transfer.signatureCause =
      signatureCause(facts, !request->keys.isEmpty());
  // --only-failed of a table in which every device completed, the image checked all the same:
  // for --json the table again, whole, which a script feeds back to --only-failed.
  if (request->targets.isEmpty()) {
    const QString said =
        "every device of " + escapedText(request->earlierName) + " completed: nothing to send";
    if (json || request->events) {
      note(io, kCommand, said);
      if (json)
        io.out << benchJson(wholeBench(request->rollout.earlier, {}, record, {}),
                            bool(request->skipCurrent), bool(request->thenVerify))
               << '\n';
    } else {
      io.out << said << '\n';
    }
    io.out.flush();
    return ExitOk;
  }
  QFile traceFile;
  if (!request->trace.isEmpty()) {
    if (!openPath(traceFile, request->trace, QIODevice::WriteOnly | QIODevice::Truncate))
      return failure(io, kCommand,
                     "cannot write the trace to " + shownPath(request->trace) + ": " + errnoText());
    request->transfer.trace = &traceFile;
  }
  return send(*request, image, facts, io);
}
