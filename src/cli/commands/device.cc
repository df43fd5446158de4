// webup device: the options and help of the device emulator; its run is in commands/net/.
#include "cli/commands/device.h"

#include "cli/options/image_options.h"
#include "cli/text/frame_trace.h"
#include "core/protocol.h"

namespace {
// The options in help order. Each entry is its names and description, then a value name and
// default where it takes a value; the entries with no value name are switches. Both the --listen
// default and its text come from protocol::kDefaultPort, and --count's stated range comes from
// kMaxDevices, so with it at 1000 the help reads 1 to 1000. The --fault and --key texts say they
// can be given again. namesOption() supplies the last entry, so --names is listed after --quiet.
const CommandOptions kDeviceOptions{
    {"listen",
     "Address and port to listen on (default 127.0.0.1:" + QString::number(protocol::kDefaultPort) +
         "; :PORT is every interface; port 0 picks a free one).",
     "HOST:PORT", "127.0.0.1:" + QString::number(protocol::kDefaultPort)},
    {"count",
     QStringLiteral("Run N devices, on N consecutive ports from the one --listen names "
                    "(1 to %1).")
         .arg(kMaxDevices),
     "N", "1"},
    {"save",
     "Save each complete image to FILE, or into the folder DIR (named with or without its "
     "trailing /) as DIR/PORT.bin for the device on PORT.",
     "FILE|DIR/"},
    {"raw",
     "Take whatever bytes a transfer delivers as the image, web image or not (what "
     "'upgrade --force' sends). Without it only a whole web image counts as complete, is "
     "saved or served."},
    {"compatible",
     "Refuse an image whose manifest is for another device than TEXT, as a device with its "
     "own compatible string does; one without a manifest too with --require-manifest.",
     "TEXT"},
    {"require-manifest",
     "Refuse an image without a manifest. An image that holds one is always checked, as the "
     "device kit checks it: every file listed with its size and SHA-256."},
    {"key",
     "Take only images signed by the key in FILE.pub (from 'webup key new'), as a device "
     "holding it does: refuse one unsigned, signed by another key, or changed after signing. "
     "Give it again for each key to take, so that a key can be replaced.",
     "FILE.pub"},
    {"once", "End when every device has served one client; exit 0 when each got a complete image."},
    {"delay", "Pause MS milliseconds before every answer, like a device writing its flash.", "MS",
     "0"},
    {"fault",
     "Misbehave: silent (never answer), split[:N] (answer in two pieces), double[:N] (two "
     "answers in one write), close:N (close instead of acknowledging block N), reset:N (reset "
     "the connection instead of acknowledging block N), ready:N (answer block N with a ready "
     "frame), past:N (acknowledge block N with a block past the end), slow:MS (delay every "
     "answer). Without N, split and double aim at the greeting. LIST=MODE, such as 3,7=silent, "
     "aims it at the devices at those offsets from the first port. Repeatable: every fault "
     "given applies, and the start says which devices misbehave and how.",
     "[LIST=]MODE[:N]"},
    {"trace", QStringLiteral("Write every frame to FILE: %1.").arg(FrameTrace::kFormat), "FILE"},
    {"verbose", "Print every block that arrives."},
    {"http",
     "Also serve the last complete image over HTTP on HOST:PORT (such as 127.0.0.1:8080), as "
     "the device's web server would. With --count, each device has its own: the one at "
     "offset i from the first port serves its own last image on PORT + i.",
     "HOST:PORT"},
    {"image", "With --http: serve FILE until an image arrives.", "FILE"},
    {"quiet", "With --http: print no line on stderr for each request answered."},
    namesOption(),
};
}  // namespace

// The row of webup device. alwaysTalks marks every run of it as needing Qt Network, so run is left
// nullptr and the run used is the one CommandIo::talk gives by name. The synopsis's later lines
// start with 20 spaces, the length of "Usage: webup device ", so they line up under the first
// option in the help. No positional arguments are listed, and with no failedCode given a failure
// exits 1.
extern const Command deviceCommand{
    "device",
    "run a device emulator that receives web images",
    alwaysTalks,
    "[--listen HOST:PORT] [--count N] [--save FILE|DIR/] [--raw] [--once] [--delay MS] "
    "[--fault [LIST=]MODE[:N]]... [--trace FILE] [--verbose]\n"
    "                    [--compatible TEXT] [--require-manifest] [--key FILE.pub]...\n"
    "                    [--http HOST:PORT [--image FILE] [--names gbk|utf-8] [--quiet]]",
    "Acts as a device: answers the greeting, acknowledges every block and puts the image\n"
    "together. Each device serves one client at a time.\n"
    "Unless --raw, an image that holds a manifest is checked before its last block is\n"
    "confirmed; a refused one is never confirmed, and the line says why and names the file.\n"
    "With --key, an image must be signed by one of the keys as well.\n"
    "With --http, each request answered is a line on stderr (\"GET / 200 1,234 bytes\").\n"
    "Runs until stopped (Ctrl-C). With --once it ends when every device has served one\n"
    "client: exit 0 when each got a complete image, 1 otherwise. Exits 1 when it cannot\n"
    "listen or save, 2 on bad usage.\n",
    {"webup device --save received.bin", "webup device --listen 127.0.0.1:0 --http 127.0.0.1:8080",
     "webup device --key owner.pub --http 127.0.0.1:8080",
     "webup device --count 50 --listen 127.0.0.1:2000 --fault 3,7=silent --save out/"},
    {},
    kDeviceOptions,
    nullptr,
};
