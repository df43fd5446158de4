// webup list: the files a web image holds, where and how.
#include "cli/options/image_options.h"
#include "cli/options/option_reader.h"
#include "cli/text/error_line.h"
#include "cli/text/manifest_text.h"
#include "cli/text/numbers.h"
#include "cli/text/output_text.h"
#include "cli/text/shown_text.h"
#include "cli/text/signature_text.h"
#include "core/device_verdict.h"
#include "core/gzip_form.h"
#include "core/hex.h"
#include "core/image_files.h"
#include "core/image_manifest.h"
#include "core/image_reader.h"

namespace {
// What an image's manifest states, who signed it, and what a device checking it would find wrong.
struct ManifestSeen {
  std::optional<ImageManifest> manifest;
  DeviceVerdict verdict;  // of a device holding no key: the signer only claimed
  std::optional<QString> problem;
};

ManifestSeen manifestSeen(const ImageFile &image, NameEncoding names) {
  ManifestSeen seen{imageManifest(image), {}, {}};
  if (!seen.manifest) return seen;
  seen.verdict = deviceVerdict(image);
  seen.problem = manifestProblem(image, names, seen.verdict);
  return seen;
}

// list holds no key: a signer it names is a claim, which verify --key checks.
QString unchecked(const DeviceVerdict &verdict) {
  return verdict.keyId.isEmpty() ? QString() : QStringLiteral("; verify --key checks it");
}

// The image is whole: a manifest that does not match it is said, and the exit stays 0.
void sayManifestProblem(CommandIo &io, const QString &command, const ManifestSeen &seen) {
  if (seen.problem) note(io, command, manifestProblemText(*seen.problem));
  io.err.flush();
}

void printJson(const ImageFile &read, const ManifestSeen &seen, NameEncoding names,
               QTextStream &out) {
  const ImageContents &image = read.contents;
  JsonObject json;
  json.number("start", image.start).number("length", image.length);
  if (read.dump)
    json.number("trailing", read.dump->trailing).number("notErased", read.dump->notErased);
  JsonArray files;
  const QList<bool> gzip = gzipForms(image);
  GunzipBudget budget;
  for (qsizetype i = 0; i < image.files.size(); ++i) {
    const ImageEntry &file = image.files[i];
    JsonObject item = jsonFile(file.name, names, file.nameAddr, file.dataAddr, file.size);
    // null for a member that does not inflate: no browser gets its content.
    if (gzip[i]) item.number("rawSize", gunzippedSize(contentOf(file, read), budget).value());
    files.add(item);
  }
  json.array("files", files);
  // Only where there is one, so that an image without one reads as it always has.
  if (seen.manifest)
    json.object("manifest", manifestJson(*seen.manifest, read, seen.verdict.keyId, seen.problem));
  out << json.text() << '\n';
}

// "  (gzip, 5,678 bytes raw)" after the row of a page stored gzip-compressed.
QString gzipNote(QByteArrayView member, GunzipBudget &budget) {
  const Parsed<qint64> raw = gunzippedSize(member, budget);
  return "  (gzip, " +
         (raw ? counted(*raw, "byte") + " raw)" : "does not inflate: " + raw.reason() + ")");
}

void printRows(const ImageFile &read, NameEncoding names, QTextStream &out) {
  const ImageContents &image = read.contents;
  const QList<bool> gzip = gzipForms(image);
  GunzipBudget budget;
  for (qsizetype i = 0; i < image.files.size(); ++i) {
    const ImageEntry &file = image.files[i];
    const QString note = gzip[i] ? gzipNote(contentOf(file, read), budget) : QString();
    out << fileRow(file.dataAddr, file.size, shownName(file.name, names), note);
  }
  out.flush();
}

// What was listed, after the rows: on stderr, so that a pipe of rows gets rows alone, and a
// person at a terminal reads it last.
QString summary(const QString &path, const ImageContents &image) {
  return QStringLiteral("%1 holds %2 in %3, laid out for %4")
      .arg(path == "-" ? QString("standard input") : path, counted(image.files.size(), "file"),
           counted(image.length, "byte"), hexAddress(image.start));
}

struct ListRequest {
  QString path;  // or "-"
  ImageReading reading;
  bool json = false;
};

const CommandArguments kListArguments{
    {"IMAGE", "The web image file; - reads it from standard input."},
};

const CommandOptions kListOptions =
    imageReadingOptions() + CommandOptions{
                                {"json", "Print one JSON object instead of rows."},
                            };

std::optional<ListRequest> parseList(OptionReader &read) {
  ListRequest request;
  const QStringList positional = read.positional();
  if (positional.size() != 1) read.refuse("give exactly one image file");
  request.reading = imageReadingFrom(read);
  request.json = read.isSet("json");
  if (!read.ok()) return std::nullopt;
  request.path = positional[0];
  return request;
}

int runList(OptionReader &read) {
  const std::optional<ListRequest> request = parseList(read);
  if (!request) return read.code();
  const std::optional<ImageFile> image = imageFrom(read, request->path, request->reading);
  if (!image) return read.code();
  CommandIo &io = read.io();
  const ManifestSeen seen = manifestSeen(*image, request->reading.names);
  if (request->json) {
    sayManifestProblem(io, read.command(), seen);
    printJson(*image, seen, request->reading.names, io.out);
  } else {
    noteAfterImage(io, read.command(), *image);
    if (const std::optional<QString> line = manifestLine(seen.manifest))
      io.err << errorLine(read.command(), *line) << '\n'
             << errorLine(read.command(), signatureText(seen.verdict) + unchecked(seen.verdict))
             << '\n';
    sayManifestProblem(io, read.command(), seen);
    printRows(*image, request->reading.names, io.out);
    io.err << errorLine(read.command(), summary(request->path, image->contents)) << '\n';
  }
  return ExitOk;
}
}  // namespace

extern const Command listCommand{
    "list",
    "list the files of a web image",
    nullptr,
    "IMAGE|- [--start HEX] [--dump] [--names gbk|utf-8] [--json]",
    "Lists the files of a web image in the order of its chain: the device address of\n"
    "each file's content (hexadecimal), its size in bytes and its stored name, then,\n"
    "on stderr so that a pipe of rows gets the rows alone, what was listed:\n"
    "\"webup list: 1.bin holds 2 files in 84 bytes, laid out for 00000100\".\n"
    "Control characters in a name show escaped (\\t, \\n, \\r, \\xHH), as does a byte\n"
    "that does not decode; --json holds the exact names, and \"nameHex\", the stored\n"
    "bytes, for a name that does not decode.\n"
    "A page stored gzip-compressed (NAME.gz, served for NAME) shows its raw size after\n"
    "its name, \"(gzip, 5,678 bytes raw)\", counted by inflating it, or why it does not\n"
    "inflate; --json gives it as \"rawSize\" (null when it does not inflate).\n"
    "An image that holds a manifest (/webimg.json) has it named before the rows, on\n"
    "stderr: \"webup list: manifest: version 1.4.2, compatible acme-x1\", then who signed\n"
    "it: \"webup list: claims to be signed by ID; verify --key checks it\" (the key's id,\n"
    "as 'webup key show' prints it) or \"webup list: not signed\"; --json gives\n"
    "\"manifest\": {\"format\", \"version\", \"compatible\", \"files\", \"signed\",\n"
    "\"problem\"} after \"files\", \"signed\" the id the signature claims or null. A\n"
    "signature is only named here, never checked: verify --key checks it.\n"
    "A manifest that does not match the files, or does not read, is said in a note: a\n"
    "device that checks it refuses the image, but the image itself is whole.\n"
    "Exits 0 when the image was read whole, 1 when it is damaged or cannot be read, 2 on\n"
    "bad usage.",
    {"webup list 1.bin", "webup list 1.bin --json",
     "webup pack site --start 10000 --max 20800 -o - | webup list -"},
    kListArguments,
    kListOptions,
    runList,
};
