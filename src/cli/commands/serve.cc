// webup serve: the options and help of the preview server; its run is in commands/net/.
#include "cli/command.h"
#include "cli/options/image_options.h"

namespace {
void addServeOptions(QCommandLineParser &parser) {
  parser.addPositionalArgument("IMAGE|DIR", "A web image file, or a folder to pack in memory.");
  parser.addOption({"listen",
                    "Address and port to serve on (default 127.0.0.1:8080; port 0 picks one).",
                    "HOST:PORT", "127.0.0.1:8080"});
  parser.addOption(startOption(
      "Device address: where the folder is packed for, or what the image is checked against, "
      "hexadecimal."));
  parser.addOption({"max", "Longest image accepted, in bytes, hexadecimal.", "HEX"});
  parser.addOption(namesOption());
  parser.addOption(excludeOption());
  parser.addOption(dumpOption());
  parser.addOption(
      {"gzip", "Pack the folder as 'webup pack --gzip' does: text files stored as NAME.gz."});
  addManifestOptions(parser);
}

}  // namespace

extern const Command serveCommand{
    "serve",
    "serve the pages of a web image or folder over HTTP",
    alwaysTalks,
    "IMAGE|DIR [--listen HOST:PORT] [--start HEX --max HEX] [--names gbk|utf-8]\n"
    "                   [--exclude GLOB]... [--gzip] [--manifest] [--version TEXT]\n"
    "                   [--compatible TEXT] [--sign FILE] [--dump]",
    "Serves the files of a web image over HTTP, the way the device will: by their stored\n"
    "names, index.htm for a folder, types by extension, 404 with a list of the files.\n"
    "A page stored only as NAME.gz is sent as stored for NAME, with Content-Encoding: gzip,\n"
    "to a browser that takes gzip, and refused with 406 to one that rules gzip out.\n"
    "When the image holds a manifest (/webimg.json) that lists its files as they are, each\n"
    "file has its SHA-256 as its ETag, and a request whose If-None-Match names it gets 304.\n"
    "A folder is packed in memory as 'webup pack' packs it, and packed again whenever a\n"
    "file under it changes; a pack that is refused keeps the previous image served.\n"
    "--manifest, --version, --compatible and --sign add the manifest as 'webup pack'\n"
    "does, so that /webimg.json is served as the device will serve it.\n"
    "Runs until stopped (Ctrl-C). Exits 1 when there is nothing to serve or the address\n"
    "cannot be listened on, 2 on bad usage.",
    {"webup serve site --start 10000 --max 20800     # then open http://127.0.0.1:8080/",
     "webup serve site --start 10000 --max 20800 --gzip",
     "webup serve site --start 10000 --max 20800 --version 1.4.2",
     "webup serve 1.bin --listen :8080"},
    addServeOptions,
    nullptr,
};
