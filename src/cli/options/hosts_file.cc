#include "cli/options/hosts_file.h"

#include <QRegularExpression>
#include <QStringList>

#include "cli/options/port_value.h"

std::optional<QList<HostsFileEntry>> parseHostsFile(const QString &text, const QString &name,
                                                    QString &why) {
  QList<HostsFileEntry> hosts;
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
      why = QStringLiteral("%1:%2: %3").arg(name, QString::number(i + 1), reason);
      return std::nullopt;
    }
    hosts << HostsFileEntry{*host, int(i + 1)};
  }
  if (hosts.isEmpty()) {
    why = name + ": no devices in it";
    return std::nullopt;
  }
  return hosts;
}
