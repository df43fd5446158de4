/*
 * Starts the webup binary's serve command on an ephemeral loopback port and learns its URL from
 * the first line it prints on standard output. The line readers wait on the child's output with
 * QTest::qWaitFor. The cost getters read the child's /proc entries by process id, and the
 * destructor kills the child and waits for it.
 */
#include "support/serve_process.h"

#include <unistd.h>

#include <QFile>
#include <QTest>
#include <QUrl>
#include <filesystem>

namespace {
// Returns empty when the file cannot be opened, for example after the process has gone.
QByteArray procFile(qint64 pid, const char *name) {
  QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(name));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
}  // namespace

ServeProcess::ServeProcess(const QStringList &args, int descriptors) {
  const QStringList serve = QStringList{"serve"} + args + QStringList{"--listen", "127.0.0.1:0"};
  // Inside sh -c the binary path becomes $0 and the serve arguments become $@, so exec replaces
  // the shell and keeps the lowered limit.
  if (descriptors > 0)  // the shell lowers its own limit, then becomes webup
    process.start(
        "/bin/sh",
        QStringList{"-c", QStringLiteral("ulimit -n %1 && exec \"$0\" \"$@\"").arg(descriptors),
                    WEBUP_BINARY} +
            serve);
  else
    process.start(WEBUP_BINARY, serve);
  const QByteArray first = nextLine();
  // "serving " is 8 characters, and the rest of the line is the URL.
  if (first.startsWith("serving ")) url = QString::fromUtf8(first.mid(8));
  port = quint16(QUrl(url).port());
}

ServeProcess::~ServeProcess() {
  process.kill();
  process.waitForFinished();
}

// This also stops waiting once the process has exited, so a dead server gives an empty or leftover
// line without waiting the full ms.
QByteArray ServeProcess::nextLine(int ms) {
  (void)QTest::qWaitFor(
      [&] { return process.canReadLine() || process.state() == QProcess::NotRunning; }, ms);
  return process.readLine().trimmed();
}

// The read channel is switched back afterwards so nextLine keeps reading standard output. Unlike
// nextLine, this does not stop early when the process exits.
QByteArray ServeProcess::nextErrorLine(int ms) {
  process.setReadChannel(QProcess::StandardError);
  (void)QTest::qWaitFor([&] { return process.canReadLine(); }, ms);
  const QByteArray line = process.readLine().trimmed();
  process.setReadChannel(QProcess::StandardOutput);
  return line;
}

// A line "VmHWM:   1234 kB" yields 1234; -1 means no such line was found.
qint64 ServeProcess::peakKiB() const {
  for (const QByteArray &line : procFile(process.processId(), "status").split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
  return -1;
}

double ServeProcess::cpuSeconds() const {
  // Fields 14 and 15 of stat, counted after the name in parentheses, which may hold spaces.
  const QByteArray stat = procFile(process.processId(), "stat");
  // Skipping past ") " makes field 3 index 0, so field 14 is at index 11 and field 15 at index 12.
  // Ticks are divided by clock ticks per second.
  const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
  return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) /
         double(::sysconf(_SC_CLK_TCK));
}

int ServeProcess::openFiles() const {
  // Links to sockets point nowhere a file could be: QDir leaves them out.
  std::error_code error;
  // If the directory cannot be opened, error is set and the iterator is already at its end, giving
  // 0.
  const std::filesystem::directory_iterator fds(
      "/proc/" + std::to_string(process.processId()) + "/fd", error);
  return int(std::distance(begin(fds), end(fds)));
}
