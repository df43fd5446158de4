#include "cli/options/hosts_file.h"

#include <QRegularExpression>
#include <QStringList>

#include "cli/text/numbers.h"
#include "core/port_text.h"

namespace {
constexpr qsizetype kBadLinesShown = 3;  // the rest are counted: one run shows what to fix

constexpr qsizetype kMostWords = 3;  // address, label, web server

// An IPv4 or bracketed IPv6 address, with or without a port: a serial number such as 0042 is
// still a label.
bool looksLikeAddress(const QString &word) {
  static const QRegularExpression address(
      "^(\\d{1,3}(\\.\\d{1,3}){3}|\\[[0-9A-Fa-f:.]*\\])(:\\d*)?$");
  return address.match(word).hasMatch();
}

Parsed<HostsFileEntry> lineEntry(const QString &line) {
  const QStringList words = line.split(QRegularExpression("\\s+"));
  // A label that reads as an address is more likely a second device on the line.
  if (words.size() > 1 && looksLikeAddress(words[1]))
    return Refusal{"'" + line + "' is more than one address; write one a line"};
  if (words.size() > kMostWords)
    return Refusal{QStringLiteral("'%1' has %2 words, and a line holds at most three: an address, "
                                  "a label and a web server ('%3' is past them; # starts a "
                                  "comment)")
                       .arg(line)
                       .arg(words.size())
                       .arg(words[kMostWords])};
  const Parsed<HostPort> host = splitHostPort(words[0]);
  if (!host) return Refusal{host.reason()};
  if (host->port)
    if (const Parsed<int> port = readPortValue(*host->port); !port)
      return Refusal{"port " + port.reason()};
  if (words.size() == kMostWords && !words[2].startsWith("http://"))
    return Refusal{"'" + words[2] + "' after the label is no web server: give http://HOST[:PORT]/"};
  // A web server right after the address: a device without a label.
  if (words.size() == 2 && words[1].startsWith("http://"))
    return HostsFileEntry{*host, 0, QString(), words[1]};
  return HostsFileEntry{*host, 0, words.value(1), words.value(2)};
}
}  // namespace

Parsed<QList<HostsFileEntry>> parseHostsFile(const QString &text, const QString &name) {
  QList<HostsFileEntry> hosts;
  QStringList bad;
  qsizetype badLines = 0;
  const QStringList lines = text.split('\n');
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString line = lines[i].section('#', 0, 0).trimmed();
    if (line.isEmpty()) continue;
    const Parsed<HostsFileEntry> entry = lineEntry(line);
    if (!entry) {
      if (++badLines <= kBadLinesShown)
        bad << name + ':' + QString::number(i + 1) + ": " + entry.reason();
      continue;
    }
    hosts << *entry;
    hosts.last().line = int(i + 1);
  }
  if (badLines > 0) {
    if (badLines > kBadLinesShown)
      bad << QStringLiteral("and %1 more %2")
                 .arg(grouped(badLines - kBadLinesShown),
                      badLines - kBadLinesShown == 1 ? "line" : "lines");
    return Refusal{bad.join("; ")};
  }
  if (hosts.isEmpty()) return Refusal{name + ": no devices in it"};
  return hosts;
}
