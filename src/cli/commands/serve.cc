// webup serve: the options and help of the preview server; its run is in commands/net/.
#include "cli/command.h"
#include "cli/options/image_options.h"

namespace {
// The single positional argument serve takes. A file and a folder share this one slot, and its
// name IMAGE|DIR is the first word of serveCommand's synopsis.
const CommandArguments kServeArguments{
    {"IMAGE|DIR", "A web image file, or a folder to pack in memory."},
};

// The three lists are joined with +, so the resulting list holds the first block, then whatever
// manifestOptions() supplies, then reload, proxy, settle and quiet, in that order. An entry of two
// strings is a flag; a third string names its value and a fourth is its default, so listen and
// settle carry defaults while max has none. The defaults written into listen's and settle's
// descriptions repeat their fourth string, so changing one means changing the other. Max reads as
// hexadecimal: 20000 is 0x20000, 131072 bytes, which is 128 KiB.
const CommandOptions kServeOptions =
    CommandOptions{
        {"listen", "Address and port to serve on (default 127.0.0.1:8080; port 0 picks one).",
         "HOST:PORT", "127.0.0.1:8080"},
        startOption(
            "Device address: where the folder is packed for, or what the image is checked against, "
            "hexadecimal: bare, after $ or after 0x (10000, $10000, 0x10000)."),
        {"max",
         "Longest image accepted, in bytes, hexadecimal like --start: 20000 or 0x20000 "
         "is 128 KiB.",
         "HEX"},
        namesOption(),
        excludeOption(),
        dumpOption(),
        {"gzip", "Pack the folder as 'webup pack --gzip' does: text files stored as NAME.gz."},
    } +
    manifestOptions() +
    CommandOptions{
        {"reload",
         "Reload a page in the browser after each repack: a script added to the pages "
         "a browser loads listens on /.webup/reload."},
        {"proxy",
         "Pass a request for a path the image does not hold (the device's JSON, its "
         "forms) on to the web server at URL, such as a device's or 'webup device "
         "--http', and its answer back.",
         "URL"},
        {"settle",
         "How long the folder or image file must stay quiet after a change before it "
         "is packed or read again, in milliseconds (default 300).",
         "MS", "300"},
        {"quiet", "Print no line on stderr for each request answered."},
    };

}  // namespace

// The fields, in order, are the name, the one-line summary, and alwaysTalks in the slot where
// verifyCommand passes talksToServer. Then come the synopsis, the long help, the examples, the
// arguments and options, and a null run where verify passes runVerify. The help promises the 10 s
// proxy limit, the 300 ms settle and exit codes 1 and 2, none of which this object enforces, so a
// change to the behaviour behind it needs this text changed too. In the examples, --start 10000 is
// address 0x10000 (65536) and --max 20800 is 0x20800, 133120 bytes.
extern const Command serveCommand{
    "serve",
    "serve the pages of a web image or folder over HTTP",
    alwaysTalks,
    "IMAGE|DIR [--listen HOST:PORT] [--start HEX --max HEX] [--names gbk|utf-8]\n"
    "                   [--exclude GLOB]... [--gzip] [--manifest] [--version TEXT]\n"
    "                   [--compatible TEXT] [--sign FILE] [--dump] [--reload] [--proxy URL]\n"
    "                   [--settle MS] [--quiet]",
    "Serves the files of a web image over HTTP, the way the device will: by their stored\n"
    "names, index.htm for a folder, types by extension, 404 with a list of the files.\n"
    "A page stored only as NAME.gz is sent as stored for NAME, with Content-Encoding: gzip,\n"
    "to a browser that takes gzip, and refused with 406 to one that rules gzip out.\n"
    "When the image holds a manifest (/webimg.json) that lists its files as they are, each\n"
    "file has its SHA-256 as its ETag, and a request whose If-None-Match names it gets 304.\n"
    "A folder is packed in memory as 'webup pack' packs it, and packed again once a file\n"
    "under it has changed and the folder has then stayed quiet for --settle MS, as a build\n"
    "writes it; a folder removed and made again (rm -rf dist, then a build) is packed again\n"
    "when it is back. An image file is read again the same way. A pack that is refused\n"
    "keeps the previous image served, and the first pack that works again says so.\n"
    "--manifest, --version, --compatible and --sign add the manifest as 'webup pack'\n"
    "does, so that /webimg.json is served as the device will serve it.\n"
    "With --reload, a page a browser loads (one asked for with Accept: text/html, stored\n"
    "raw or gzip) gets a script at its start, after its doctype, that reloads it when the\n"
    "image changes, told by Server-Sent Events at /.webup/reload, serve's own path; the\n"
    "image and what 'webup verify' or a page's own fetch() gets are left as they are.\n"
    "With --proxy URL, a request for a path the image does not hold goes to URL, body and\n"
    "all; its status, headers (but those of one connection) and body come back, with\n"
    "Cache-Control: no-store, and 502 when it does not answer whole within 10 s. Paths the\n"
    "image holds, and /webimg.json, are always answered from the image. Only a request\n"
    "whose Host names the listen address or localhost is passed on (421 otherwise), and\n"
    "none that another site's page sends to change something (403).\n"
    "Each request answered is a line on stderr: method, path, status and the bytes of its\n"
    "body (\"GET /index.htm 200 1,234 bytes\"); --quiet leaves them out.\n"
    "Runs until stopped (Ctrl-C). Exits 1 when there is nothing to serve or the address\n"
    "cannot be listened on, 2 on bad usage.",
    {"webup serve site --start 10000 --max 20800     # then open http://127.0.0.1:8080/",
     "webup serve site --start 10000 --max 20800 --gzip",
     "webup serve site --start 10000 --max 20800 --version 1.4.2",
     "webup serve site --start 10000 --max 20800 --reload --proxy http://192.168.0.1/",
     "webup serve 1.bin --listen :8080"},
    kServeArguments,
    kServeOptions,
    nullptr,
};
