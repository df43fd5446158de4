// webup device [--listen HOST:PORT] [--count N] [--save FILE|DIR/] [--raw] [--once] [--delay MS]
// [--fault [LIST=]MODE[:N]] [--trace FILE] [--verbose] [--compatible TEXT] [--require-manifest]
// [--key FILE.pub]...: device emulators that receive web images, for trying `webup upgrade` and
// the window without hardware; an image's manifest and signature are checked as the kit's
// receiver checks them.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QHash>
#include <QSet>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/commands/device.h"
#include "cli/commands/net/device_http_faces.h"
#include "cli/commands/net/listen_address.h"
#include "cli/commands/net/network_runs.h"
#include "cli/commands/net/request_log.h"
#include "cli/options/fault_option.h"
#include "cli/options/image_options.h"
#include "cli/options/key_options.h"
#include "cli/options/option_reader.h"
#include "cli/text/frame_trace.h"
#include "cli/text/numbers.h"
#include "cli/text/save_text.h"
#include "cli/text/shown_text.h"
#include "core/device_verdict.h"
#include "core/errno_text.h"
#include "core/errors.h"
#include "core/image_manifest.h"
#include "core/image_reader.h"
#include "core/manifest_writer.h"
#include "core/path_text.h"
#include "core/protocol.h"
#include "core/save_image.h"
#include "core/signing.h"
#include "core/usable_cores.h"
#include "link/epoll_loop.h"
#include "net/device_emulator.h"
#include "net/listen_socket.h"

namespace {
const QString kCommand = "device";

// A transfer that ran to its end still delivers a whole image only when the strict reader takes
// it: a client that hangs up in the middle of its last block leaves a short frame that looks
// like a last one. The reason why not, or nothing.
std::optional<QString> notAWholeImage(const QByteArray &received) {
  try {
    readImage(received);
    return std::nullopt;
  } catch (const WebupError &error) {
    return QStringLiteral("the %1 received are not a whole web image: %2")
        .arg(counted(received.size(), "byte"))
        .arg(error.message());
  }
}

// What an image's manifest says of it, as a line's end: ", version 1.4.2, for acme-x1", or
// nothing for an image without one.
QString manifestWords(const QByteArray &image) {
  if (image.isEmpty()) return {};
  const std::optional<ImageManifest> manifest = imageManifest({image, readImage(image)});
  if (!manifest || !manifest->readable) return {};
  QString words;
  if (!manifest->version.isEmpty()) words += ", version " + QString::fromLatin1(manifest->version);
  if (!manifest->compatible.isEmpty())
    words += ", for " + QString::fromLatin1(manifest->compatible);
  return words;
}

struct DeviceRequest {
  ListenAddress listen;
  int count = 1;
  int delay = 0;
  QList<FaultPlan> faults;  // every --fault, in the order given
  QString save;
  bool saveIntoFolder = false;
  bool raw = false, once = false, verbose = false, quiet = false;
  QString trace;
  std::optional<ListenAddress> http;
  QString httpImage;
  NameEncoding names = NameEncoding::Gbk;
  std::optional<QByteArray> compatible;  // the device's own, checked against a manifest's
  bool requireManifest = false;
  QList<PublicKey> keys;  // the owner's: none, signatures unchecked
};

void readManifestRules(OptionReader &read, DeviceRequest &request) {
  request.requireManifest = read.isSet("require-manifest");
  if (read.isSet("compatible")) {
    // What a manifest can state, so that the device's own string can ever match.
    const Parsed<QByteArray> own = manifestText(read.text("compatible"));
    if (own)
      request.compatible = *own;
    else
      read.refuse("--compatible: " + own.reason());
  }
  if (request.raw && (request.compatible || request.requireManifest || read.isSet("key")))
    read.refuse(
        "--raw takes any bytes: it checks no manifest (--compatible, --require-manifest, --key)");
  if (!read.ok()) return;
  request.keys = keysFrom(read);
}

// Why the kit's admission refuses an image, in this device's words, or nothing when it takes it.
std::optional<QString> refusal(const ImageFile &file, NameEncoding names,
                               const DeviceVerdict &verdict) {
  const QString id = QString::fromLatin1(verdict.keyId);
  switch (verdict.verdict) {
    case WEBIMG_ADMIT_OK:
      return std::nullopt;
    case WEBIMG_ADMIT_BAD_IMAGE:  // not reached: the strict reader took it, by the same rules
      return QStringLiteral("it fails the layout check");
    case WEBIMG_ADMIT_BAD_MANIFEST:
      if (verdict.detail.manifest.verdict == WEBIMG_MANIFEST_ABSENT)
        return QStringLiteral("it holds no manifest, and this device requires one");
      [[fallthrough]];
    case WEBIMG_ADMIT_BAD_HASH:
    case WEBIMG_ADMIT_INCOMPATIBLE:
      return manifestProblem(file, names, verdict);
    case WEBIMG_ADMIT_UNSIGNED:
      return QStringLiteral("it is not signed, and this device takes only signed images");
    case WEBIMG_ADMIT_MANIFEST_PLACE:
      return QStringLiteral(
          "its signed manifest is not the last file, stored as /webimg.json, where pack puts it");
    case WEBIMG_ADMIT_OTHER_KEY:
      return "it is signed by key " + id + ", which this device does not hold";
    case WEBIMG_ADMIT_BAD_SIGNATURE:
      break;
  }
  return "its signature by key " + id + " does not verify: it changed after signing";
}

void readListen(OptionReader &read, DeviceRequest &request) {
  if (const auto listen = parseListenAddress(read.text("listen")))
    request.listen = *listen;
  else
    read.refuse("--listen needs HOST:PORT, such as 127.0.0.1:" +
                QString::number(protocol::kDefaultPort));
  request.count = int(read.number("count", 1, kMaxDevices));
  const int first = request.listen.port;
  if (read.ok() && request.count > 1 && (first == 0 || first + request.count - 1 > 65535))
    read.refuse(QStringLiteral("--count %1 needs a first port from 1 to %2 in --listen")
                    .arg(request.count)
                    .arg(65536 - request.count));
}

// Device i is served on the port --http names + i: each of those must be a port.
void readHttpPorts(OptionReader &read, DeviceRequest &request) {
  if (!read.ok() || request.count == 1) return;
  const int first = request.http->port, last = first + request.count - 1;
  const QString needs = QStringLiteral("--count %1 needs a first port from 1 to %2 in --http")
                            .arg(request.count)
                            .arg(65536 - request.count);
  if (first == 0)
    read.refuse(needs + ": port 0 would pick one port, and each device needs its own");
  else if (last > 65535)
    read.refuse(needs + QStringLiteral(": the last device's would be port %1").arg(last));
}

void readBehaviour(OptionReader &read, DeviceRequest &request) {
  request.delay = int(read.number("delay", 0, 60000, "a number of milliseconds"));
  for (const QString &text : read.ok() ? read.texts("fault") : QStringList()) {
    const Parsed<FaultPlan> plan = parseFaultPlan(text, request.count);
    if (!plan) read.refuse(plan.reason());
    if (plan) request.faults << *plan;
  }
  if (read.isSet("http")) {
    request.http = parseListenAddress(read.text("http"));
    if (!request.http) read.refuse("--http needs HOST:PORT, such as 127.0.0.1:8080");
    request.names = read.names();
    request.httpImage = read.text("image");
    readHttpPorts(read, request);
    request.quiet = read.isSet("quiet");
  } else {
    read.goesWith("image", "http");
    read.goesWith("quiet", "http");
  }
  request.raw = read.isSet("raw");
  request.once = read.isSet("once");
  request.verbose = read.isSet("verbose");
  request.trace = read.text("trace");
  readManifestRules(read, request);
}

// A save that is bound to fail is said now, not after the first image has come.
void readSave(OptionReader &read, DeviceRequest &request) {
  request.save = read.text("save");
  // A folder named without its "/" is still a folder: the image goes into it, as cp would.
  struct stat st {};
  request.saveIntoFolder =
      request.save.endsWith('/') || (statPath(request.save, st) && S_ISDIR(st.st_mode));
  if (request.count > 1 && !request.save.isEmpty() && !request.saveIntoFolder)
    read.refuse("--save with --count needs a folder: --save DIR/");
  if (!read.ok() || request.save.isEmpty()) return;
  QString folder = request.save;
  if (!request.saveIntoFolder) {
    const qsizetype slash = folder.lastIndexOf('/');
    folder = slash < 0 ? QString(".") : slash == 0 ? QString("/") : folder.left(slash);
  }
  const bool isFolder = statPath(folder, st) && S_ISDIR(st.st_mode);
  if (!isFolder || ::access(pathBytes(folder).constData(), W_OK | X_OK) != 0)
    read.fail("--save: cannot write into " + shownPath(folder) + ": " +
              (isFolder ? "permission denied" : "no such folder"));
}

std::optional<DeviceRequest> parseDevice(OptionReader &read) {
  DeviceRequest request;
  if (!read.positional().isEmpty())
    read.refuse("unexpected argument '" + read.positional()[0] + "'");
  readListen(read, request);
  readBehaviour(read, request);
  if (!read.ok()) return std::nullopt;
  return request;
}

// The faults of the device at `offset`, in the order given.
QList<DeviceFault> faultsAt(const DeviceRequest &request, int offset) {
  QList<DeviceFault> faults;
  for (const FaultPlan &plan : request.faults)
    if (plan.appliesTo(offset)) faults << plan.fault;
  return faults;
}

// Which devices misbehave and how, a line for each set of faults: "faults of port 1504: silent,
// close:5", "faults of ports 1500-1503, 1505-1509: close:5".
QStringList faultLines(const DeviceRequest &request, quint16 firstPort) {
  QList<QStringList> sets;
  QList<QList<int>> offsets;  // of each set's devices
  for (int offset = 0; offset < request.count; ++offset) {
    QStringList set;
    for (const DeviceFault &fault : faultsAt(request, offset)) set << faultText(fault);
    if (set.isEmpty()) continue;
    const qsizetype at = sets.indexOf(set);
    if (at < 0)
      sets << set, offsets << QList<int>{offset};
    else
      offsets[at] << offset;
  }
  QStringList lines;
  for (qsizetype i = 0; i < sets.size(); ++i) {
    QStringList ports;
    const QList<int> &in = offsets[i];
    for (qsizetype k = 0; k < in.size();) {
      qsizetype end = k;
      while (end + 1 < in.size() && in[end + 1] == in[end] + 1) ++end;
      ports << QString::number(firstPort + in[k]) +
                   (end > k ? '-' + QString::number(firstPort + in[end]) : QString());
      k = end + 1;
    }
    const bool one = in.size() == 1;
    lines << QStringLiteral("%1 of %2 %3: %4")
                 .arg(sets[i].size() == 1 ? "fault" : "faults", one ? "port" : "ports",
                      ports.join(", "), sets[i].join(", "));
  }
  return lines;
}

// The devices spread over one epoll loop per core the process may use, each loop on a thread of
// its own (the first on this one) with its share of the devices, a thousand as cheaply as one;
// what each says is one line on stdout, prefixed with its port when there are many. What the
// devices share (the lines, the saves, the count of those served) is taken under one lock.
class DeviceBench {
 public:
  DeviceBench(const DeviceRequest &request, DeviceHttpFaces &http, RequestLog &log, CommandIo &io)
      : request_(request), io_(io), http_(http), log_(log) {}
  ~DeviceBench() { release(false); }

  // The loops and their threads, before any device listens: fewer threads than cores only make
  // the bench slower.
  void startLoops();
  // Every device listening, or WebupError naming the address that cannot be listened on.
  void open(FrameTrace *trace);
  void sayListening();
  int run() {
    release(true);
    loops_.front()->run();
    stopAll();
    for (std::thread &thread : threads_) thread.join();
    threads_.clear();
    const std::lock_guard lock(lock_);
    return code_;
  }

 private:
  // Lets the other loops' threads run their loops, or end at once.
  void release(bool run) {
    {
      const std::lock_guard lock(startLock_);
      if (released_) return;
      released_ = true;
      runLoops_ = run;
    }
    started_.notify_all();
    if (!run) {
      for (std::thread &thread : threads_) thread.join();
      threads_.clear();
    }
  }
  void stopAll() {
    for (const auto &loop : loops_) loop->post([l = loop.get()] { l->stop(); });
  }

  void watch(DeviceEmulator &device, FrameTrace *trace);
  void ended(const DeviceEmulator &device, const QString &who, const DeviceEmulator::Outcome &o);
  void complete(const DeviceEmulator &device, const QString &who, const QByteArray &image);
  std::optional<QString> keep(const DeviceEmulator &device, const QByteArray &image);
  std::optional<QString> manifestRefusal(const QByteArray &image) const;
  // Every line through the one rule for a peer's bytes: an image's names and words, a client's
  // reason, show their control characters escaped.
  void say(const QString &line) {
    const std::lock_guard lock(lock_);
    io_.out << escapedText(line) << '
';
    io_.out.flush();
  }

  const DeviceRequest &request_;
  CommandIo &io_;
  DeviceHttpFaces &http_;
  RequestLog &log_;  // stderr, shared with the web servers' threads
  std::vector<std::unique_ptr<EpollLoop>> loops_;
  std::vector<std::thread> threads_;  // one for each loop but the first
  std::mutex startLock_;
  std::condition_variable started_;
  bool released_ = false, runLoops_ = false;  // under startLock_
  std::recursive_mutex lock_;                 // a device's line may come while another's is said
  int code_ = ExitOk;
  QSet<const DeviceEmulator *> served_;                    // devices that have had a client
  QHash<const DeviceEmulator *, QString> saved_;           // where each device's last image went
  QHash<const DeviceEmulator *, DeviceHttpFace *> faces_;  // each device's web server
  std::vector<std::unique_ptr<DeviceEmulator>> devices_;
};

void DeviceBench::startLoops() {
  const unsigned wanted = std::min(unsigned(request_.count), usableCores());
  loops_.push_back(std::make_unique<EpollLoop>());
  while (loops_.size() < wanted) {
    auto loop = std::make_unique<EpollLoop>();
    try {
      threads_.emplace_back([this, l = loop.get()] {
        std::unique_lock wait(startLock_);
        started_.wait(wait, [this] { return released_; });
        if (!runLoops_) return;
        wait.unlock();
        l->run();
      });
    } catch (const std::system_error &) {
      break;  // the limit on processes: the loops there are take every device
    }
    loops_.push_back(std::move(loop));
  }
}

void DeviceBench::open(FrameTrace *trace) {
  const int firstPort = request_.listen.port;
  for (int offset = 0; offset < request_.count; ++offset) {
    auto device = std::make_unique<DeviceEmulator>(*loops_[size_t(offset) % loops_.size()]);
    device->setFaults(faultsAt(request_, offset));
    device->setAnswerDelay(request_.delay);
    if (!request_.save.isEmpty() || !request_.raw)
      device->setKeeper(
          [this, d = device.get()](const QByteArray &image) { return keep(*d, image); });
    try {
      device->listen(request_.listen.host, quint16(firstPort ? firstPort + offset : 0));
    } catch (const ListenError &error) {
      ListenAddress where = request_.listen;
      where.port = quint16(firstPort + offset);
      throw WebupError(listenFailure(where.hostPort(), error));
    }
    watch(*device, trace);
    if (http_.running()) faces_.insert(device.get(), &http_.at(offset));
    devices_.push_back(std::move(device));
  }
}

void DeviceBench::watch(DeviceEmulator &device, FrameTrace *trace) {
  DeviceEmulator *d = &device;
  // With many devices each line says which one speaks.
  const QString who = request_.count > 1 ? QString::number(d->port()) + ": " : QString();
  if (trace) {
    QObject::connect(d, &DeviceEmulator::clientConnected, [this, trace] {
      const std::lock_guard lock(lock_);
      trace->begin();
    });
    QObject::connect(d, &DeviceEmulator::frameReceived, [this, trace](const QByteArray &frame) {
      const std::lock_guard lock(lock_);
      trace->record('<', frame);
    });
    QObject::connect(d, &DeviceEmulator::answerSent, [this, trace](const QByteArray &bytes) {
      const std::lock_guard lock(lock_);
      trace->record('>', bytes);
    });
  }
  QObject::connect(d, &DeviceEmulator::clientConnected, [this, who](const QString &peer) {
    say(who + "client " + peer + " connected");
  });
  QObject::connect(d, &DeviceEmulator::greeted, [this, who] { say(who + "greeting"); });
  QObject::connect(d, &DeviceEmulator::blockReceived, [this, who](int block, int length) {
    if (request_.verbose)
      say(who + QString("block %1: %2").arg(grouped(block), counted(length, "byte")));
  });
  QObject::connect(d, &DeviceEmulator::peerPaused, [this, who](const QString &address, int ms) {
    say(who + QStringLiteral("no transfer from %1 for %2 s: its last ended unfinished after "
                             "blocks were taken")
                  .arg(address)
                  .arg(ms / 1000));
  });
  QObject::connect(d, &DeviceEmulator::transferEnded,
                   [this, who, d](const DeviceEmulator::Outcome &o) { ended(*d, who, o); });
}

void DeviceBench::ended(const DeviceEmulator &device, const QString &who,
                        const DeviceEmulator::Outcome &o) {
  const std::lock_guard lock(lock_);
  if (o.silent) {  // no upgrade was asked for: nothing to count, for --once either
    say(who + "dropped a client that said nothing: " + o.reason);
    return;
  }
  const std::optional<QString> refused =
      o.complete && !request_.raw ? notAWholeImage(o.image) : std::nullopt;
  if (refused) {
    code_ = ExitFailed;
    say(who + QString("transfer ended after %1, but %2; not kept (--raw keeps any bytes)")
                  .arg(counted(o.blocks, "block"))
                  .arg(*refused));
  } else if (!o.complete) {
    code_ = ExitFailed;
    say(who +
        QString("transfer incomplete after %1: %2").arg(counted(o.blocks, "block"), o.reason));
  } else {
    const QString words = request_.raw ? QString() : manifestWords(o.image);
    say(who + QString("image complete: %1 in %2%3")
                  .arg(counted(o.image.size(), "byte"), counted(o.blocks, "block"), words));
    complete(device, who, o.image);
  }
  served_.insert(&device);
  if (request_.once && served_.size() == request_.count) stopAll();
}

void DeviceBench::complete(const DeviceEmulator &device, const QString &who,
                           const QByteArray &image) {
  if (DeviceHttpFace *face = faces_.value(&device)) {
    if (const std::optional<QString> why = face->received(image))
      say(who + "not served over HTTP: " + *why);
    else
      say(who + "serving it at " + face->url());
  }
  if (const auto path = saved_.constFind(&device); path != saved_.cend())
    say(who + "saved " + shownPath(*path));
}

// Before the last block is confirmed: a client that has its confirmation finds the file there.
// An image that will not be kept (not whole, without --raw) is left for ended() to tell.
std::optional<QString> DeviceBench::keep(const DeviceEmulator &device, const QByteArray &image) {
  {
    const std::lock_guard lock(lock_);
    saved_.remove(&device);
  }
  if (!request_.raw && notAWholeImage(image)) return std::nullopt;
  if (!request_.raw)
    if (const std::optional<QString> why = manifestRefusal(image))
      return "the image was refused: " + *why + "; the last block was not confirmed";
  if (request_.save.isEmpty()) return std::nullopt;
  const QString folder = request_.save.endsWith('/') ? request_.save : request_.save + '/';
  const QString path =
      request_.saveIntoFolder ? folder + QString::number(device.port()) + ".bin" : request_.save;
  try {
    saveImage(path, image);  // whole or not at all, also after a crash
    const std::lock_guard lock(lock_);
    saved_.insert(&device, path);
    return std::nullopt;
  } catch (const SaveError &error) {
    const QString why = saveProblem(error);
    log_.say(errorLine(kCommand, why));
    return why + "; the last block was not confirmed";
  }
}

// The check the kit's receiver makes of a manifest, with the SHA-256 a device gives it: an image
// that holds one is checked, and one without is refused only when a manifest is required.
std::optional<QString> DeviceBench::manifestRefusal(const QByteArray &image) const {
  const ImageFile file{image, readImage(image)};
  return refusal(
      file, request_.names,
      deviceVerdict(file, {{}, request_.compatible, request_.requireManifest, request_.keys}));
}

void DeviceBench::sayListening() {
  const QHostAddress &address = request_.listen.host;
  const int count = request_.count;
  const quint16 port = devices_.front()->port();
  const QString ports =
      count > 1
          ? QStringLiteral("ports %1-%2 (%3 devices)").arg(port).arg(port + count - 1).arg(count)
          : QStringLiteral("port %1").arg(port);
  if (address == QHostAddress::Any)
    say("listening on all interfaces, " + ports);
  else if (count > 1)
    say(QStringLiteral("listening on %1, %2").arg(address.toString(), ports));
  else
    say(QString("listening on %1:%2").arg(address.toString()).arg(port));
  for (const QString &line : faultLines(request_, port)) say(line);
  if (!request_.keys.isEmpty()) {
    QStringList ids;
    for (const PublicKey &key : request_.keys) ids << QString::fromLatin1(keyId(key));
    say("takes only images signed by " + ids.join(", "));
  }
  if (!http_.running()) return;
  for (const QString &line : http_.startLines(port)) say(line);
  // Which pages those are, when the image says.
  if (const QString words = manifestWords(http_.front().firstImage()); !words.isEmpty())
    say("the image from " + shownPath(request_.httpImage) + " is" + words.mid(1));
}
}  // namespace

int runDevice(OptionReader &read) {
  CommandIo &io = read.io();
  std::optional<DeviceRequest> request = parseDevice(read);
  if (!request) return read.code();

  RequestLog log(io.err, request->quiet);
  DeviceHttpFaces http;  // after the log: its servers stop before the log goes
  if (request->http) {
    if (const auto shortfall = DeviceHttpFaces::descriptorShortfall(request->count))
      return failure(io, kCommand, *shortfall);
    http.start(*request->http, request->count, request->httpImage, request->names, log.hook());
  }
  readSave(read, *request);
  if (!read.ok()) return read.code();
  QFile traceFile;
  std::optional<FrameTrace> trace;
  if (!request->trace.isEmpty()) {
    // Unbuffered: every line is in the file as it is written, so a stop with Ctrl-C or kill, the
    // emulator's usual way to end, keeps the trace.
    if (!openPath(traceFile, request->trace,
                  QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
      return failure(io, kCommand,
                     "--trace: cannot write " + shownPath(request->trace) + ": " + errnoText());
    trace.emplace(traceFile);
  }
  DeviceBench bench(*request, http, log, io);
  bench.startLoops();
  bench.open(trace ? &*trace : nullptr);
  bench.sayListening();
  return bench.run();
}
