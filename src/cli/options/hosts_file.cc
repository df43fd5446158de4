#include "cli/options/hosts_file.h"

#include <QRegularExpression>
#include <QStringList>

#include "cli/options/port_value.h"
#include "cli/text/numbers.h"

namespace {
constexpr qsizetype kBadLinesShown = 3;  // the rest are counted: one run shows what to fix
}

std::optional<QList<HostsFileEntry>> parseHostsFile(const QString &text, const QString &name,
                                                    QString &why) {
  QList<HostsFileEntry> hosts;
  QStringList bad;
  qsizetype badLines = 0;
  const QStringList lines = text.split('\n');
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString line = lines[i].section('#', 0, 0).trimmed();
    if (line.isEmpty()) continue;
    QString reason;
    if (line.contains(QRegularExpression("\\s")))
      reason = QStringLiteral("'%1' is more than one address; write one a line").arg(line);
    std::optional<HostPort> host = reason.isEmpty() ? splitHostPort(line, reason) : std::nullopt;
    if (host && host->port && !readPortValue(*host->port, reason)) {
      reason = "port " + reason;
      host.reset();
    }
    if (!host) {
      if (++badLines <= kBadLinesShown)
        bad << QStringLiteral("%1:%2: %3").arg(name, QString::number(i + 1), reason);
      continue;
    }
    hosts << HostsFileEntry{*host, int(i + 1)};
  }
  if (badLines > 0) {
    if (badLines > kBadLinesShown)
      bad << QStringLiteral("and %1 more %2")
                 .arg(grouped(badLines - kBadLinesShown),
                      badLines - kBadLinesShown == 1 ? "line" : "lines");
    why = bad.join("; ");
    return std::nullopt;
  }
  if (hosts.isEmpty()) {
    why = name + ": no devices in it";
    return std::nullopt;
  }
  return hosts;
}
