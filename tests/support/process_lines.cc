/*
 * Reads a running process's output line by line, turning the event loop while it waits.
 */
#include "support/process_lines.h"

#include <QTest>

QByteArray nextLine(QProcess &process, int ms) {
  (void)QTest::qWaitFor(
      [&] { return process.canReadLine() || process.state() == QProcess::NotRunning; }, ms);
  return process.readLine().trimmed();
}

QByteArray lineStarting(QProcess &process, const QByteArray &prefix) {
  // Gives up after 40 lines. An empty line, from a timeout or an ended process, also ends the
  // search.
  for (int i = 0; i < 40; ++i)
    if (const QByteArray line = nextLine(process); line.startsWith(prefix) || line.isEmpty())
      return line;
  return {};
}
