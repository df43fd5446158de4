#include "support/device_process.h"

#include <sys/prctl.h>

#include <csignal>

DeviceProcess::DeviceProcess(const QStringList &extra) {
  // A test that crashes takes its device along, rather than leaving it waiting for a client.
  process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
  process.start(WEBUP_BINARY, QStringList{"device", "--listen", "127.0.0.1:0", "--once"} + extra);
  if (!process.waitForReadyRead(10000)) return;
  const QByteArray line = process.readLine().trimmed();  // listening on 127.0.0.1:PORT
  port = quint16(line.mid(line.lastIndexOf(':') + 1).toUInt());
}

int DeviceProcess::finish() {
  // An event loop that ran meanwhile may have seen it end already.
  if (process.state() != QProcess::NotRunning && !process.waitForFinished(10000)) return -1;
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}
