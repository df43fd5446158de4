#pragma once

#include <QProcess>
#include <QStringList>

// `webup device --once` as a process of its own, on a free port that it reports.
struct DeviceProcess {
  QProcess process;
  quint16 port = 0;
  explicit DeviceProcess(const QStringList &extra);
  int finish();  // its exit code, -1 when it did not end within 10 s
};
