/* webup-m4: the device on a Cortex-M4 (QEMU's mps2-an386): the kit behind lwIP's raw API, the
 * board's LAN9118, its flash in the PSRAM. The lwIP device's upgrade and web services run here
 * as they are; this file gives them the board: options from the semihosting command line, the
 * log lines over semihosting, one loop for the frames and lwIP's timers. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "board.h"
#include "crypto.h"
#include "ethernet_if.h"
#include "flash_board.h"
#include "http_port.h"
#include "lan9118.h"
#include "lwip/init.h"
#include "lwip/ip4_addr.h"
#include "lwip/timeouts.h"
#include "semihost.h"
#include "site.h"
#include "upgrade_port.h"
#include "webimg/webimg_manifest.h"
#include "webimg/webimg_proto.h"
#include "webimg/webimg_rx.h"

/* The most --key options accepted; the usage text and the key-id log line are sized from it. */
#define KEYS_MAX 4u

static const char kUsage[] =
    "Usage: webup-m4 [options]   (QEMU's -append passes them)\n"
    "The device on a Cortex-M4: it takes webup's upgrade on ports %u and 1902 into the slot it\n"
    "does not serve, and serves the active slot's pages over HTTP on port 80. Its flash is the\n"
    "board's PSRAM, which QEMU keeps in a file; a flash without an image gets the first pages\n"
    "the program carries.\n"
    "\n"
    "  --start HEX       refuse an image not laid out for this address (default: any)\n"
    "  --compatible TEXT refuse an image whose manifest names another device (default: any);\n"
    "                    one without a manifest too with --require-manifest\n"
    "  --require-manifest\n"
    "                    refuse an image without a manifest\n"
    "  --key FILE.pub    take only images signed by this key (from webup key new), read through\n"
    "                    semihosting; up to %u keys (default: none, signatures unchecked)\n"
    "  --delay MS        time the flash takes to write one block (default 0)\n"
    "  --address A       the device's IPv4 address (default 192.168.0.1)\n"
    "  --netmask M       (default 255.255.255.0)\n"
    "  --help            show this help\n";

/* Each log line goes out over semihosting with its newline; the upgrade device is given this same
   function for its lines. */
static void say(const char *line)
{
  semihost_write(line);
  semihost_write("\n");
}

/* A failed lwIP assertion logs one line and ends the run with exit code 70, so the loop never goes
   on past it. */
void lwip_board_assert(const char *message, const char *file, int line)
{
  char text[200];
  snprintf(text, sizeof text, "lwIP stopped the device: %s (%s:%d)", message, file, line);
  say(text);
  semihost_exit(70);
}

/* lwIP's LWIP_RAND: a xorshift step on a state that is first mixed with the millisecond clock and
   SysTick's current count, so the values follow the timing of the calls. */
uint32_t board_random(void)
{
  static uint32_t state = 0x9E3779B9u;
  state ^= board_ms() + SYST_CVR;
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

/* The interrupt only clears the controller's latch and wakes the loop; frames are read later by
   ethernet_if_poll, so lwIP is never entered from an interrupt. */
void ethernet_handler(void)
{
  lan9118_acknowledge_irq();
  board_wake();
}

/* The parsed options; check_start records that --start was given, since any 32-bit start, 0
   included, is a valid address. */
struct settings {
  const char *address, *netmask, *compatible;
  uint32_t start, delay;
  int check_start, require_manifest, help;
  const char *key_paths[KEYS_MAX];
  unsigned key_count;
};

/* Accepts 1 to WEBIMG_MANIFEST_TEXT_MAX printable ASCII characters, without a double quote or
   backslash. */
static int manifest_text(const char *text)
{
  size_t n = 0;
  for (; text[n]; ++n)
    if (text[n] < 0x20 || text[n] > 0x7E || text[n] == '"' || text[n] == '\\') return 0;
  return n > 0 && n <= WEBIMG_MANIFEST_TEXT_MAX;
}

/* Logs the complaint and returns 2, the exit code main passes on for a bad command line. */
static int usage_error(const char *message, const char *value)
{
  char line[200];
  snprintf(line, sizeof line, "webup-m4: %s '%s'. Try 'webup-m4 --help'.", message, value);
  say(line);
  return 2;
}

/* Refuses empty text and a leading minus, which strtoul would otherwise take and wrap; trailing
   characters or a value above max fail too, as "60001" does for --delay. */
static int number(const char *text, unsigned long max, int base, uint32_t *value)
{
  char *end;
  if (!*text || *text == '-') return 0;
  const unsigned long n = strtoul(text, &end, base);
  if (*end || n > max) return 0;
  *value = (uint32_t)n;
  return 1;
}

/* The command line, split at blanks (the first word is the program's name): -1 to go on, or
 * the exit code. */
static int parse(char *line, struct settings *s)
{
  char *words[24];
  unsigned count = 0;
  /* Blanks become terminators in place, so each word points into line; words past the 24th are
     ignored. */
  for (char *at = line; *at && count < 24;) {
    while (*at == ' ') *at++ = '\0';
    if (!*at) break;
    words[count++] = at;
    while (*at && *at != ' ') ++at;
  }
  for (unsigned i = 1; i < count; ++i) {
    const char *w = words[i], *value = i + 1 < count ? words[i + 1] : NULL;
    /* takes marks the options that consume the next word, and i then skips it, so "--delay --help"
       reads "--help" as the delay and fails there. */
    const int takes = strcmp(w, "--start") == 0 || strcmp(w, "--compatible") == 0 ||
                      strcmp(w, "--key") == 0 || strcmp(w, "--delay") == 0 ||
                      strcmp(w, "--address") == 0 || strcmp(w, "--netmask") == 0;
    if (takes && !value) return usage_error("a value is missing after", w);
    if (takes) ++i;
    if (strcmp(w, "--help") == 0 || strcmp(w, "-h") == 0) {
      s->help = 1;
    } else if (strcmp(w, "--require-manifest") == 0) {
      s->require_manifest = 1;
    } else if (strcmp(w, "--start") == 0) {
      if (!number(value, 0xFFFFFFFFul, 16, &s->start))
        return usage_error("--start must be a hexadecimal address, not", value);
      s->check_start = 1;
    } else if (strcmp(w, "--compatible") == 0) {
      if (!manifest_text(value))
        return usage_error("--compatible must be 1 to 64 characters of printable ASCII, not",
                           value);
      s->compatible = value;
    } else if (strcmp(w, "--key") == 0) {
      if (s->key_count == KEYS_MAX)
        return usage_error("--key may be given 4 times at most, not for", value);
      s->key_paths[s->key_count++] = value;
    } else if (strcmp(w, "--delay") == 0) {
      if (!number(value, 60000, 10, &s->delay))
        return usage_error("--delay must be milliseconds from 0 to 60000, not", value);
    } else if (strcmp(w, "--address") == 0) {
      s->address = value;
    } else if (strcmp(w, "--netmask") == 0) {
      s->netmask = value;
    } else {
      /* The lwIP device's options that a board has no use for (--flash, --capacity, --tap, the
       * link faults) are unknown here; a trial image's options go beside --key when the kit
       * has them. */
      return usage_error("unknown option", w);
    }
  }
  return -1;
}

/* Static, as a device keeps them. */
static struct flash flash;
static struct upgrade_device upgrade;
static struct http_site site;
static struct netif netif;
static uint8_t keys[KEYS_MAX][WEBIMG_ED25519_KEY_SIZE];
static char command_line[1024];

/* Builds the line in one buffer, adding the version and the compatible text only when the image
   carries a manifest with them. */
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

/* Every key is read before any is used; the first file that fails stops startup with its reason,
   and the log line then names each key by its id, comma-separated. */
static int read_keys(const struct settings *s)
{
  char error[320];
  for (unsigned k = 0; k < s->key_count; ++k)
    if (crypto_key_read(s->key_paths[k], keys[k], error, sizeof error) != 0) {
      say(error);
      return -1;
    }
  if (s->key_count == 0) return 0;
  char line[40 + KEYS_MAX * 18];
  int n = snprintf(line, sizeof line, "takes only images signed by");
  for (unsigned k = 0; k < s->key_count; ++k) {
    char id[2 * WEBIMG_KEY_ID_SIZE + 1];
    crypto_key_id(keys[k], id);
    n += snprintf(line + n, sizeof line - (size_t)n, "%s %s", k ? "," : "", id);
  }
  say(line);
  return 0;
}

int main(void)
{
  struct settings s = {.address = "192.168.0.1", .netmask = "255.255.255.0"};
  board_clock_start();
  /* The clock starts first because everything after it, the checks' timing and lwIP's timers,
     reads board_ms. */
  if (semihost_command_line(command_line, sizeof command_line) != 0)
    return usage_error("the command line is longer than it may be:", "...");
  int code = parse(command_line, &s);
  if (code >= 0) return code;
  if (s.help) {
    /* Each %u grows by at most 8 characters (10 digits in place of 2), so 16 extra bytes hold both
       numbers. */
    char text[sizeof kUsage + 16];
    snprintf(text, sizeof text, kUsage, WEBIMG_PORT, KEYS_MAX);
    semihost_write(text);
    return 0;
  }
  ip4_addr_t address, netmask;
  if (!ip4addr_aton(s.address, &address))
    return usage_error("--address must be an IPv4 address, not", s.address);
  if (!ip4addr_aton(s.netmask, &netmask))
    return usage_error("--netmask must be an IPv4 mask, not", s.netmask);

  if (flash_board_open(&flash) != 0) {
    say("webup-m4: the board maps no flash region large enough for two slots");
    return 1;
  }
  /* Copied to a local so its address can be handed on as the start to check, or NULL for any
     start. */
  const uint32_t start = s.start;
  int has_image = flash_verify(&flash, s.check_start ? &start : NULL, crypto_sha256);
  /* The built-in image is written only when the flash holds no record (length 0); a recorded image
     that fails its checks is left as it is. */
  if (!has_image && flash.length == 0 &&
      flash_board_default(&flash, webup_image, webup_image_length) == 0)
    has_image = flash_verify(&flash, s.check_start ? &start : NULL, crypto_sha256);
  /* Keys are read before the network starts, so a bad key file stops the device before it listens. */
  if (read_keys(&s) != 0) return 1;

  /* lwip_init must come before netif_add in ethernet_if_start and before any listen. */
  lwip_init();
  if (ethernet_if_start(&netif, &address, &netmask) != 0) {
    say("webup-m4: the LAN9118 does not answer: start QEMU with -nic for the board");
    return 1;
  }
  /* admit holds what each received image must pass; keys is a static array, so the pointer given
     to it stays valid for the whole run. */
  upgrade.flash = &flash;
  upgrade.admit.start = start;
  upgrade.admit.check_start = (uint8_t)s.check_start;
  upgrade.admit.sha256 = crypto_sha256;
  upgrade.admit.compatible = s.compatible;
  upgrade.admit.require_manifest = (uint8_t)s.require_manifest;
  upgrade.admit.keys = (const uint8_t(*)[WEBIMG_ED25519_KEY_SIZE])keys;
  upgrade.admit.key_count = s.key_count;
  upgrade.admit.ed25519_verify = crypto_ed25519_verify;
  upgrade.delay_ms = s.delay;
  upgrade.quiet_ms = 25;
  upgrade.say = say;
  site.flash = &flash;
  if (upgrade_port_listen(&upgrade, WEBIMG_PORT) != 0 || upgrade_port_listen(&upgrade, 1902) != 0 ||
      http_port_listen(&site, 80) != 0) {
    say("webup-m4: lwIP could not listen on ports 1501, 1902 and 80");
    return 1;
  }
  char line[200];
  snprintf(line, sizeof line,
           "device at %s on lan9118: upgrade on ports %u and 1902, pages at http://%s/", s.address,
           WEBIMG_PORT, s.address);
  say(line);
  const uint8_t *image;
  uint32_t length;
  if (has_image && flash_image(&flash, &image, &length))
    say_image(image, length, flash.active);
  else
    say("no image yet: the pages answer 503 until an upgrade completes");

  /* Each turn drains the received frames, runs lwIP's due timers, then sleeps until SysTick's
     millisecond tick or an Ethernet interrupt; board_wait returns at once if one came during the
     work. */
  for (;;) {
    ethernet_if_poll(&netif);
    sys_check_timeouts();
    board_wait();
  }
}
