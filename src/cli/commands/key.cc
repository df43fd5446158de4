// webup key: makes a key pair that signs images, or shows a key's id.
#include "cli/options/option_reader.h"
#include "cli/text/output_text.h"
#include "core/signing.h"

namespace {
const CommandArguments kKeyArguments{
    {"new|show", "new: make a key pair; show: print a key's id."},
    {"FILE", "The private key (new), or a public or private key (show)."},
};

int runKey(OptionReader &read) {
  const QStringList positional = read.positional();
  if (positional.size() != 2 || (positional[0] != "new" && positional[0] != "show"))
    read.refuse("give new FILE or show FILE");
  if (!read.ok()) return read.code();
  CommandIo &io = read.io();
  const QString &file = positional[1];
  if (positional[0] == "new") {
    const QByteArray id = keyId(makeKeyPair(file));
    io.out << "made key " << id << ": the private key in " << file << " (keep it to yourself), "
           << "the public key in " << file << ".pub (give it to the devices)\n";
  } else {
    io.out << keyId(readPublicKey(file)) << '\n';
  }
  io.out.flush();
  return ExitOk;
}
}  // namespace

extern const Command keyCommand{
    "key",
    "make a key pair that signs images, or show a key's id",
    nullptr,
    "new FILE | show FILE.pub",
    "new writes an Ed25519 key pair: FILE, the private key, readable by its owner only,\n"
    "and FILE.pub, the public key that devices check signed images with. It never\n"
    "overwrites a file. show prints a key's id, which every command names the key by.\n"
    "A private key is refused when others may read it, and never printed.\n"
    "Exits 0 when done, 1 when refused or failed, 2 on bad usage.",
    {"webup key new ~/.webup/line3", "webup key show ~/.webup/line3.pub",
     "webup pack site --start 10000 --max 20800 --sign ~/.webup/line3"},
    kKeyArguments,
    {},
    runKey,
};
