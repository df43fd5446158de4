#include "cli/options/hosts_file.h"

#include <QRegularExpression>
#include <QStringList>

#include "cli/text/numbers.h"
#include "core/port_text.h"

namespace {
constexpr qsizetype kBadLinesShown = 3;  // the rest are counted: one run shows what to fix

Parsed<HostPort> lineAddress(const QString &line) {
  if (line.contains(QRegularExpression("\\s")))
    return Refusal{"'" + line + "' is more than one address; write one a line"};
  Parsed<HostPort> host = splitHostPort(line);
  if (!host || !host->port) return host;
  if (const Parsed<int> port = readPortValue(*host->port); !port)
    return Refusal{"port " + port.reason()};
  return host;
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
    const Parsed<HostPort> host = lineAddress(line);
    if (!host) {
      if (++badLines <= kBadLinesShown)
        bad << name + ':' + QString::number(i + 1) + ": " + host.reason();
      continue;
    }
    hosts << HostsFileEntry{*host, int(i + 1)};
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
