/*
 * Runs a command through dispatchCommandLine with standard input, output and error held in memory
 * buffers. runCommandAside does the same on a worker thread while the caller's event loop runs,
 * until the worker queues a quit.
 */
#include "support/run_command.h"

#include <QBuffer>
#include <QEventLoop>
#include <thread>

#include "cli/commands/net/network_runs.h"
#include "cli/front_door.h"

CommandResult runCommandInProcess(const QStringList &args, const QByteArray &in) {
  CommandResult result;
  QTextStream out(&result.out);
  QTextStream err(&result.err);
  QByteArray input = in;
  QBuffer inBuffer(&input);
  inBuffer.open(QIODevice::ReadOnly);
  QBuffer outBuffer(&result.bytesOut);
  outBuffer.open(QIODevice::WriteOnly);
  CommandIo io{out, err, false, &inBuffer, &outBuffer, false, networkRun};
  // A dispatch that yields no exit code is recorded as -1.
  result.code = dispatchCommandLine(args, io).value_or(-1);
  // Flushing makes the QTextStream text reach result.out and result.err before the result is
  // returned.
  out.flush();
  err.flush();
  return result;
}

CommandResult runCommandAside(const QStringList &args, const QByteArray &in) {
  CommandResult result;
  QEventLoop loop;
  std::thread command([&] {
    result = runCommandInProcess(args, in);
    // The quit is queued to the loop's thread. If the worker finishes before exec starts, the
    // event waits in the queue and ends the loop as soon as it runs.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  // The join comes after the loop ends, so result is fully written before it is copied out.
  command.join();
  return result;
}
