// webup upgrade: the options and help of sending an image to devices; its run is in
// commands/net/.
#include "cli/command.h"
#include "cli/options/image_options.h"
#include "cli/options/key_options.h"
#include "cli/text/frame_trace.h"
#include "cli/text/upgrade_events.h"
#include "core/protocol.h"

namespace {
// The first line's parenthesised alternatives give the devices from one of --host (repeatable),
// --hosts or --only-failed, with --other-image shown only inside the --only-failed choice. --force
// and --dump are written as alternatives, with --start only under --dump, matching the text
// startOption is given in kUpgradeOptions. The string goes unchanged into the fourth field of
// upgradeCommand.
const char *const kSynopsis =
    "IMAGE (--host HOST[:PORT]... | --hosts FILE | --only-failed RESULT.json [--other-image])\n"
    "       [--port N] [--timeout MS] [--max-failures K] [--first N]\n"
    "       [--connect-timeout MS] [--force | --dump [--start HEX]]\n"
    "       [--trace FILE] [--verbose] [--jobs N] [--retry N] [--retry-delay MS] [--json]\n"
    "       [--events] [--then-verify URL] [--skip-current URL] [--key FILE.pub]...";

// The help ends in a newline because upgradeCommand appends "\n--events writes:\n" and
// kUpgradeEventsHelp to it, which leaves one blank line before the events part. Dropping that
// final newline would run the heading into the last sentence. The 512-byte block size and the exit
// codes 0, 1 and 2 stated here are plain text, not checked against anything in this file. At that
// block size, a 1,536-byte image is three blocks, each sent after one answer of the device.
const char *const kDescription =
    "Checks a web image, then sends it to a device in 512-byte blocks, one for each answer\n"
    "of the device. A file that is not a whole web image is refused before any connection\n"
    "is made, unless --force is given. A dump read back from a device is sent with --dump:\n"
    "the image at its front, without the erased bytes after it.\n"
    "Exits 0 when the device has taken every block of the image, 1 when it did not (no\n"
    "answer in time, connection refused or closed, a block past the end asked for too\n"
    "soon, image refused), 2 on bad usage. A device that takes every block and then does\n"
    "not confirm the last has refused the image: its own checks (the address it is laid\n"
    "out for, its manifest's sizes and hashes, the device it is meant for) did not pass.\n"
    "With many devices (--host more than once, or --hosts), all run at once in one\n"
    "process, each with its own connection, and a table ends with a row per device:\n"
    "exit 0 when every device took the whole image (or, with --skip-current, already\n"
    "served it) and, with --then-verify, serves its pages as sent.\n"
    "With --key FILE.pub, the public keys the devices hold, an image they will refuse\n"
    "for its signature (not signed, signed by another key, or changed after signing) is\n"
    "refused before any connection is made. The plan line names the key a signed image\n"
    "is signed by.\n";

// The single positional argument is the image; devices are named only through options (--host,
// --hosts or --only-failed), never positionally.
const CommandArguments kUpgradeArguments{
    {"IMAGE", "The web image to send (such as 1.bin)."},
};

// Port and timeout build their text with QStringLiteral(...).arg() from protocol::kDefaultPort and
// protocol::kAnswerMs, and timeout's default is QString::number of the same constant, so that help
// follows those constants. Port carries its constant only in its text, with no default string.
// Connect-timeout, retry and retry-delay carry defaults 5000, 0 and 1000 as strings beside the
// same numbers in their text, so each pair changes together. The --start entry has its own text,
// tied to --dump, and --trace splices in FrameTrace::kFormat.
const CommandOptions kUpgradeOptions{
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
    startOption("With --dump: the device address the image was laid out for, hexadecimal: "
                "bare, after $ or after 0x (default: worked out from the dump)."),
    {"trace",
     QStringLiteral("Write every frame to FILE: %1. One device only.").arg(FrameTrace::kFormat),
     "FILE"},
    {"verbose", "Also print the state of the connection (Connecting, Connected, Not Connected)."},
    {"hosts",
     "Upgrade every device listed in FILE (- reads standard input): one HOST[:PORT] a "
     "line, then optionally a label (shown in the table, --json and --events) and the "
     "device's web server for --then-verify (10.0.0.7:1501 unit3 http://10.0.0.7/); # starts "
     "a comment. --host may be given many times too.",
     "FILE"},
    {"jobs",
     "With many devices, how many run at once (default: all of them, as many as the limit on "
     "open files allows).",
     "N"},
    {"retry", "Try a device that failed again, up to N times, from its greeting (default 0).", "N",
     "0"},
    {"retry-delay", "Wait MS milliseconds before trying again (default 1000).", "MS", "1000"},
    {"only-failed",
     "Upgrade the devices that did not complete (or whose pages did not verify) in a table "
     "an earlier --json printed to RESULT.json, with their labels; nothing to send, exit 0, "
     "when every device completed. The table must be for this IMAGE (its SHA-256), unless "
     "--other-image is given; --json then prints the whole bench again, the earlier rows "
     "with the new ones.",
     "RESULT.json"},
    {"other-image",
     "With --only-failed: send IMAGE although RESULT.json is for another image (or names "
     "none); the rows left as they were keep the image they are for."},
    {"max-failures",
     "Launch no new device once K have failed; the rest are reported as not tried, which "
     "--only-failed picks up. A failed verify counts once the transfers under way have "
     "ended; a device waiting to go again with --retry still does.",
     "K"},
    {"first",
     "Upgrade N devices first, verified when --then-verify is given, and the rest only when "
     "all of them are done; otherwise the rest are not tried.",
     "N"},
    {"json",
     "Print the table of devices as JSON, with one device too (the plan and the progress go "
     "to stderr): the image it is for (SHA-256, bytes, version), and for each device its "
     "result and the reason; printed also when the image is refused before any connection."},
    {"events",
     "Write what happens as JSON Lines on stdout, one object per event (see below); "
     "everything else goes to stderr."},
    {"then-verify",
     "After a complete transfer, wait up to 30 s for the device's web server at URL "
     "(http://HOST[:PORT]/) to answer, then ask it for every file of the image and compare, "
     "as 'webup verify IMAGE URL' does; exit 1 when a file is not served as sent. With one "
     "device, also when it took every block and refused the image: it tells which pages it "
     "serves. With many, {host} and {port} stand for each device's host and upgrade port "
     "(http://{host}/), a --hosts line's own URL wins for its device, as many are checked at "
     "once as --jobs, and a device is done only when its pages are served as sent; with "
     "--retry, one whose pages are not is upgraded again, within the retries.",
     "URL"},
    {"skip-current",
     "First ask each device's web server at URL, where {host} stands for the device's host "
     "(http://{host}/), for /webimg.json, each within --timeout and as many at once as "
     "--jobs; a device that serves the very bytes of this image's manifest already holds the "
     "image: nothing is sent to it and its result is current, which counts as done. Any "
     "other answer, or none, and it is upgraded. The image needs a manifest "
     "(pack --manifest).",
     "URL"},
    keyOption("The devices hold the public key FILE.pub (see 'webup key'): refuse, before "
              "connecting, an image they will refuse for its signature. Repeatable: an image "
              "signed by any key given is sent."),
};
}  // namespace

// The fields are the name, the summary, alwaysTalks as the predicate, the synopsis, and the help:
// kDescription followed by a heading and kUpgradeEventsHelp. Then come four examples, the
// arguments, the options and a null run function. The last example pipes the output into jq, which
// relies on --events writing only JSON Lines to stdout and everything else to stderr, as that
// option's text states.
extern const Command upgradeCommand{
    "upgrade",
    "send a web image to a device",
    alwaysTalks,
    kSynopsis,
    QString(kDescription) + "\n--events writes:\n" + kUpgradeEventsHelp,
    {"webup upgrade 1.bin --host 192.168.0.1",
     "webup upgrade 1.bin --host 10.0.0.7:1902 --timeout 10000",
     "webup upgrade 1.bin --hosts bench.txt --retry 2 --json",
     "webup upgrade 1.bin --host 192.168.0.1 --events | jq ."},
    kUpgradeArguments,
    kUpgradeOptions,
    nullptr,
};
