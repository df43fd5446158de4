/* webup-lwip-device: a device that takes webup's upgrade and serves the pages, on lwIP's own
 * TCP/IP stack over a Linux tap, with its flash in a file. One thread and one loop, as a small
 * device runs lwIP without an operating system: the tap's frames and lwIP's timers. */
#include <errno.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "device_keys.h"
#include "flash_file.h"
#include "http_port.h"
#include "lwip/init.h"
#include "lwip/ip4_addr.h"
#include "lwip/timeouts.h"
#include "sodium.h"
#include "tap_link.h"
#include "upgrade_port.h"
#include "webimg/webimg_manifest.h"
#include "webimg/webimg_proto.h"
#include "webimg/webimg_queue.h"
#include "webimg/webimg_rx.h"
#include "webimg/webimg_shown.h"

static const char kUsage[] =
    "Usage: webup-lwip-device --flash FILE [options]\n"
    "A device on lwIP's TCP/IP stack, attached to a tap interface: it takes webup's upgrade on\n"
    "ports %u and 1902 into the slot it does not serve, and serves the active slot's pages\n"
    "over HTTP on port 80. Run it where the tap is, as root (make device sets one up).\n"
    "\n"
    "One upgrade at a time: the two ports keep %u connections at most, one served and the\n"
    "others waiting their turn in the order they came, those that greeted first. A client has\n"
    "%u ms from its connection to greet and %u ms for each block from the answer that asks for\n"
    "it; while another that has greeted waits, %u ms, and %u ms for block 0. A transfer that\n"
    "ends unfinished after blocks were written pauses its address: no transfer from it for\n"
    "1 s, doubled with each such ending in a row, %u s at most. A request on port 80 has %u s\n"
    "from its first byte to send its head whole.\n"
    "\n"
    "  --flash FILE      the flash: a record and two slots, kept across starts (made if absent)\n"
    "  --capacity BYTES  bytes one slot holds (default 4194304)\n"
    "  --start HEX       refuse an image not laid out for this address (default: any)\n"
    "  --compatible TEXT refuse an image whose manifest names another device (default: any);\n"
    "                    one without a manifest too with --require-manifest\n"
    "  --require-manifest\n"
    "                    refuse an image without a manifest; one that holds a manifest is\n"
    "                    always checked: every file listed with its size and SHA-256\n"
    "  --key FILE.pub    take only images signed by this key (from webup key new); give it\n"
    "                    again, up to %u keys, so that a key can be replaced (default: none,\n"
    "                    signatures unchecked)\n"
    "  --delay MS        time the flash takes to write one block (default 0)\n"
    "  --tap NAME        the tap interface (default tap0)\n"
    "  --address A       the device's IPv4 address (default 192.168.0.1)\n"
    "  --netmask M       (default 255.255.255.0)\n"
    "  --loss P          percent of frames dropped, each way (default 0)\n"
    "  --duplicate P     percent of frames sent twice, each way (default 0)\n"
    "  --late P          percent of frames held back, each way (default 0)\n"
    "  --late-ms MS      how long a late frame is held (default 40)\n"
    "  --seed N          the fault draws' seed, to repeat a run (default 1)\n"
    "  --show-image      write the active image to stdout and exit, without the network\n"
    "  -h, --help        show this help\n";

/* The kit has no SHA-256 of its own: the device gives it libsodium's. */
static void sha256(const uint8_t *bytes, uint32_t length, uint8_t digest[WEBIMG_SHA256_SIZE])
{
  crypto_hash_sha256(digest, bytes, length);
}

/* What a manifest can state: printable ASCII but '"' and '\\', 1 to 64 bytes (as webup device). */
static int manifest_text(const char *text)
{
  size_t n = 0;
  for (; text[n]; ++n)
    if (text[n] < 0x20 || text[n] > 0x7E || text[n] == '"' || text[n] == '\\') return 0;
  return n > 0 && n <= WEBIMG_MANIFEST_TEXT_MAX;
}

static volatile sig_atomic_t stopping;
static void stop(int signal_number)
{
  (void)signal_number;
  stopping = 1;
}

/* Every line of the log, through the kit's rule for a peer's bytes: names and words from an
 * image reach the terminal escaped, never as the sequences they hold. The device's own words
 * are printable and pass as they are. */
static void say(const char *line)
{
  char shown[1024];
  webimg_shown(shown, sizeof shown, line, strlen(line));
  puts(shown);
  fflush(stdout);
}

static int usage_error(const char *message, const char *value)
{
  fprintf(stderr, "webup-lwip-device: %s '%s'.\nTry 'webup-lwip-device --help'.\n", message, value);
  return 2;
}

static int number(const char *text, unsigned long max, int base, unsigned long *value)
{
  char *end;
  errno = 0;
  if (!*text || *text == '-') return 0;
  *value = strtoul(text, &end, base);
  return errno == 0 && *end == '\0' && *value <= max;
}

/* A percentage, "5" or "0.5", as millionths. */
static int share(const char *text, uint32_t *millionths)
{
  char *end;
  errno = 0;
  const double percent = strtod(text, &end);
  if (errno || end == text || *end || !(percent >= 0.0 && percent <= 100.0)) return 0;
  *millionths = (uint32_t)(percent * 10000.0 + 0.5);
  return 1;
}

/* What the command line asks for. */
struct settings {
  const char *flash_path, *tap, *address_text, *netmask_text, *compatible;
  unsigned long capacity, delay, late_ms, seed, start;
  int check_start, show_image, require_manifest;
  const char *key_paths[DEVICE_KEYS_MAX];
  unsigned key_count;
  struct link_faults faults;
};

/* What runs: the flash, the tap and the two services on them. */
struct device {
  struct flash flash;
  struct tap_link link;
  struct upgrade_device upgrade;
  struct http_site site;
  uint8_t keys[DEVICE_KEYS_MAX][WEBIMG_ED25519_KEY_SIZE];
};

/* Reads the options into *s: -1 to go on, or the exit code (0 after --help, 2 for a usage
 * error, which is told). */
static int parse(int argc, char **argv, struct settings *s)
{
  /* A table, laid out as one. */
  /* clang-format off */
  enum { FLASH = 256, CAPACITY, START, DELAY, TAP, ADDRESS, NETMASK, LOSS, DUPLICATE, LATE,
         LATE_MS, SEED, SHOW, COMPATIBLE, REQUIRE_MANIFEST, KEY };
  static const struct option options[] = {
      {"flash", required_argument, NULL, FLASH},     {"capacity", required_argument, NULL, CAPACITY},
      {"start", required_argument, NULL, START},     {"delay", required_argument, NULL, DELAY},
      {"tap", required_argument, NULL, TAP},         {"address", required_argument, NULL, ADDRESS},
      {"netmask", required_argument, NULL, NETMASK}, {"loss", required_argument, NULL, LOSS},
      {"duplicate", required_argument, NULL, DUPLICATE},
      {"late", required_argument, NULL, LATE},       {"late-ms", required_argument, NULL, LATE_MS},
      {"seed", required_argument, NULL, SEED},       {"show-image", no_argument, NULL, SHOW},
      {"compatible", required_argument, NULL, COMPATIBLE},
      {"require-manifest", no_argument, NULL, REQUIRE_MANIFEST},
      {"key", required_argument, NULL, KEY},
      {"help", no_argument, NULL, 'h'},              {NULL, 0, NULL, 0}};
  /* clang-format on */
  int option;
  opterr = 0;
  while ((option = getopt_long(argc, argv, "h", options, NULL)) != -1) {
    switch (option) {
    case FLASH: s->flash_path = optarg; break;
    case CAPACITY:
      /* At most what a block number can reach: 65,536 blocks of 512 bytes. */
      if (!number(optarg, 33554432ul, 10, &s->capacity) || s->capacity == 0)
        return usage_error("--capacity must be a number of bytes from 1 to 33554432, not", optarg);
      break;
    case START:
      if (!number(optarg, 0xfffffffful, 16, &s->start))
        return usage_error("--start must be a hexadecimal address, not", optarg);
      s->check_start = 1;
      break;
    case COMPATIBLE:
      if (!manifest_text(optarg))
        return usage_error(
            "--compatible must be 1 to 64 characters of printable ASCII, "
            "without '\"' and '\\', not",
            optarg);
      s->compatible = optarg;
      break;
    case REQUIRE_MANIFEST: s->require_manifest = 1; break;
    case KEY:
      if (s->key_count == DEVICE_KEYS_MAX)
        return usage_error("--key may be given 4 times at most, not for", optarg);
      s->key_paths[s->key_count++] = optarg;
      break;
    case DELAY:
      if (!number(optarg, 60000, 10, &s->delay))
        return usage_error("--delay must be milliseconds from 0 to 60000, not", optarg);
      break;
    case TAP: s->tap = optarg; break;
    case ADDRESS: s->address_text = optarg; break;
    case NETMASK: s->netmask_text = optarg; break;
    case LOSS:
      if (!share(optarg, &s->faults.loss))
        return usage_error("--loss must be a percentage from 0 to 100, not", optarg);
      break;
    case DUPLICATE:
      if (!share(optarg, &s->faults.duplicate))
        return usage_error("--duplicate must be a percentage from 0 to 100, not", optarg);
      break;
    case LATE:
      if (!share(optarg, &s->faults.late))
        return usage_error("--late must be a percentage from 0 to 100, not", optarg);
      break;
    case LATE_MS:
      if (!number(optarg, 10000, 10, &s->late_ms))
        return usage_error("--late-ms must be milliseconds from 0 to 10000, not", optarg);
      break;
    case SEED:
      if (!number(optarg, 0xfffffffful, 10, &s->seed))
        return usage_error("--seed must be a number, not", optarg);
      break;
    case SHOW: s->show_image = 1; break;
    case 'h':
      printf(kUsage, WEBIMG_PORT, (unsigned)UPGRADE_CONNECTIONS, (unsigned)WEBIMG_RX_GREETING_MS,
             (unsigned)WEBIMG_RX_FRAME_MS, (unsigned)WEBIMG_RX_YIELD_MS,
             (unsigned)WEBIMG_QUEUE_SHARE_MS, (unsigned)(WEBIMG_QUEUE_PAUSE_MOST_MS / 1000u),
             (unsigned)(HTTP_HEAD_MS / 1000u), DEVICE_KEYS_MAX);
      return 0;
    default: return usage_error("unknown option", argv[optind - 1]);
    }
  }
  if (optind < argc) return usage_error("unexpected argument", argv[optind]);
  if (!s->flash_path) {
    fputs(
        "webup-lwip-device: --flash FILE is needed: the file that keeps the device's flash.\n"
        "Try 'webup-lwip-device --help'.\n",
        stderr);
    return 2;
  }
  return -1;
}

/* Which image is served: its size and slot, and what its manifest says of it. */
static void say_image(const uint8_t *image, uint32_t length, unsigned slot)
{
  char line[240];
  struct webimg_manifest m;
  int n = snprintf(line, sizeof line, "serving %u bytes from slot %u", (unsigned)length, slot);
  if (webimg_manifest_find(image, length, &m) == 1) {
    if (m.version_length > 0)
      n += snprintf(line + n, sizeof line - (size_t)n, ", version %.*s", (int)m.version_length,
                    (const char *)m.version);
    if (m.compatible_length > 0)
      snprintf(line + n, sizeof line - (size_t)n, ", for %.*s", (int)m.compatible_length,
               (const char *)m.compatible);
  }
  say(line);
}

/* Reads the keys' files into d->keys: 0, or -1 after saying why. */
static int read_keys(const struct settings *s, struct device *d)
{
  char error[320];
  for (unsigned k = 0; k < s->key_count; ++k)
    if (device_key_read(s->key_paths[k], d->keys[k], error, sizeof error) != 0) {
      fprintf(stderr, "webup-lwip-device: %s\n", error);
      return -1;
    }
  return 0;
}

/* Which keys an image must be signed by, by id. */
static void say_keys(const struct device *d)
{
  char line[40 + DEVICE_KEYS_MAX * 18];
  int n = snprintf(line, sizeof line, "takes only images signed by");
  if (d->upgrade.admit.key_count == 0) return;
  for (uint32_t k = 0; k < d->upgrade.admit.key_count; ++k) {
    char id[2 * WEBIMG_KEY_ID_SIZE + 1];
    device_key_id(d->keys[k], id);
    n += snprintf(line + n, sizeof line - (size_t)n, "%s %s", k ? "," : "", id);
  }
  say(line);
}

/* Opens the flash, then (unless it only shows the image) the tap and the ports, and says so:
 * -1 to go on, or the exit code. */
static int open_device(const struct settings *s, struct device *d)
{
  char error[256];
  if (read_keys(s, d) != 0) return 1;
  if (flash_open(&d->flash, s->flash_path, (uint32_t)s->capacity, error, sizeof error) != 0) {
    fprintf(stderr, "webup-lwip-device: %s\n", error);
    return 1;
  }
  const uint32_t start_address = (uint32_t)s->start;
  const uint8_t *image = NULL;
  uint32_t length = 0;
  const int has_image = flash_verify(&d->flash, s->check_start ? &start_address : NULL, sha256) &&
                        flash_image(&d->flash, &image, &length);
  if (s->show_image) {
    if (!has_image) {
      fprintf(stderr, "webup-lwip-device: %s holds no whole image\n", s->flash_path);
      return 1;
    }
    return fwrite(image, 1, length, stdout) == length && fflush(stdout) == 0 ? 0 : 1;
  }

  ip4_addr_t address, netmask;
  if (!ip4addr_aton(s->address_text, &address))
    return usage_error("--address must be an IPv4 address, not", s->address_text);
  if (!ip4addr_aton(s->netmask_text, &netmask))
    return usage_error("--netmask must be an IPv4 mask, not", s->netmask_text);

  lwip_init();
  struct link_faults faults = s->faults;
  faults.late_ms = (uint32_t)s->late_ms;
  faults.random = s->seed ? (uint32_t)s->seed : 1u;
  /* Each way draws from its own generator, so the fate of the n-th frame out does not hang on
   * how many came in meanwhile. */
  d->link.faults[0] = faults;
  d->link.faults[1] = faults;
  d->link.faults[1].random = faults.random * 2654435761u ^ 0x5bd1e995u;
  if (d->link.faults[1].random == 0) d->link.faults[1].random = 1;
  if (tap_link_open(&d->link, s->tap, &address, &netmask, error, sizeof error) != 0) {
    fprintf(stderr, "webup-lwip-device: %s\n", error);
    return 1;
  }
  d->upgrade.flash = &d->flash;
  d->upgrade.admit.start = start_address;
  d->upgrade.admit.check_start = (uint8_t)s->check_start;
  d->upgrade.admit.sha256 = sha256;
  d->upgrade.admit.compatible = s->compatible;
  d->upgrade.admit.require_manifest = (uint8_t)s->require_manifest;
  d->upgrade.admit.keys = (const uint8_t(*)[WEBIMG_ED25519_KEY_SIZE])d->keys;
  d->upgrade.admit.key_count = s->key_count;
  d->upgrade.admit.ed25519_verify = device_ed25519_verify;
  d->upgrade.delay_ms = (uint32_t)s->delay;
  d->upgrade.quiet_ms = 25;
  d->upgrade.say = say;
  d->site.flash = &d->flash;
  if (upgrade_port_listen(&d->upgrade, WEBIMG_PORT) != 0 ||
      upgrade_port_listen(&d->upgrade, 1902) != 0 || http_port_listen(&d->site, 80) != 0) {
    fprintf(stderr, "webup-lwip-device: lwIP could not listen on ports %u, 1902 and 80\n",
            WEBIMG_PORT);
    return 1;
  }

  char line[200];
  snprintf(line, sizeof line,
           "device at %s on %s: upgrade on ports %u and 1902, pages at http://%s/", s->address_text,
           s->tap, WEBIMG_PORT, s->address_text);
  say(line);
  say_keys(d);
  if (has_image)
    say_image(image, length, d->flash.active);
  else
    say("no image yet: the pages answer 503 until an upgrade completes");
  return -1;
}

/* The loop: the tap's frames and lwIP's timers, until a signal asks it to stop. */
static int run(struct device *d)
{
  /* Asked to stop, the device says what the link did: the faults a run was made with. */
  struct sigaction on_stop;
  memset(&on_stop, 0, sizeof on_stop);
  on_stop.sa_handler = stop;
  sigaction(SIGTERM, &on_stop, NULL);
  sigaction(SIGINT, &on_stop, NULL);

  struct tap_link *link = &d->link;
  while (!stopping) {
    const uint32_t timers = sys_timeouts_sleeptime();
    int wait = timers == SYS_TIMEOUTS_SLEEPTIME_INFINITE ? -1 : (int)timers;
    const int held = tap_link_next_due(link);
    if (held >= 0 && (wait < 0 || held < wait)) wait = held;
    struct pollfd tap_ready = {link->fd, POLLIN, 0};
    if (poll(&tap_ready, 1, wait) < 0 && errno != EINTR) {
      perror("webup-lwip-device: poll");
      return 1;
    }
    if (tap_ready.revents & (POLLERR | POLLHUP)) {
      fputs("webup-lwip-device: the tap went away\n", stderr);
      return 1;
    }
    tap_link_poll(link);
    sys_check_timeouts();
  }
  char line[200];
  snprintf(line, sizeof line,
           "stopped; frames dropped %lu out, %lu in; duplicated %lu out, %lu in; held back "
           "%lu out, %lu in",
           link->dropped[0], link->dropped[1], link->duplicated[0], link->duplicated[1],
           link->delayed[0], link->delayed[1]);
  say(line);
  flash_close(&d->flash);
  return 0;
}

int main(int argc, char **argv)
{
  struct settings s = {.tap = "tap0",
                       .address_text = "192.168.0.1",
                       .netmask_text = "255.255.255.0",
                       .capacity = 4194304,
                       .late_ms = 40,
                       .seed = 1};
  /* Static, as a device keeps them: the flash's record and lwIP's state outlive every call. */
  static struct device device;
  if (sodium_init() < 0) {
    fputs("webup-lwip-device: libsodium could not start\n", stderr);
    return 1;
  }
  int code = parse(argc, argv, &s);
  if (code < 0) code = open_device(&s, &device);
  if (code < 0) code = run(&device);
  return code;
}
