#include "cli/options/failed_devices.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
bool completed(const QJsonObject &device) {
  const QString result = device["result"].toString();
  if (result == "current") return true;
  return result == "complete" && device["verify"].toObject()["ok"].toBool(true);
}
}  // namespace

Parsed<QList<HostsFileEntry>> failedDevices(const QByteArray &json, const QString &name) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(json, &error);
  const QJsonValue devices = document.object()["devices"];
  if (error.error != QJsonParseError::NoError || !devices.isArray())
    return Refusal{name + " is not a table that 'webup upgrade --json' printed"};
  QList<HostsFileEntry> failed;
  const QJsonArray rows = devices.toArray();
  for (qsizetype i = 0; i < rows.size(); ++i) {
    const QJsonObject device = rows[i].toObject();
    if (completed(device)) continue;
    const Parsed<HostPort> address = splitHostPort(device["host"].toString());
    if (!address)
      return Refusal{
          QStringLiteral("%1: device %2: %3").arg(name).arg(i + 1).arg(address.reason())};
    failed << HostsFileEntry{*address, int(i + 1), device["label"].toString(),
                             device["web"].toString()};
  }
  return failed;
}
