/*
 * Finds the two helper programs and replaces the running process with one of them. Both lookups
 * start from the running program's own folder, which ownFolder reads from /proc/self/exe.
 * webup-gui falls back to each PATH folder. webup-net falls back to ../libexec/webup below that
 * folder, and is not found at all without the folder. The hand-over to webup-net, which
 * networkProgramRun gives for every name, flushes the command's streams and reports errno only
 * when execv comes back.
 */
#include "app/helper_program.h"

#include <unistd.h>

#include <QFile>
#include <QStringList>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "cli/options/option_reader.h"
#include "cli/text/error_line.h"
#include "core/errno_text.h"
#include "core/path_text.h"

namespace {
// The folder of the running program, with a trailing "/"; found through /proc, as argv[0] may be
// a bare name looked up on PATH.
QByteArray ownFolder() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  // readlink does not end the text with a null, and a result that fills the whole buffer may be
  // cut short, so it counts as not found.
  if (n <= 0 || n == ssize_t(sizeof path)) return {};
  const QByteArray self(path, n);
  // Keeps the trailing slash: /usr/bin/webup gives /usr/bin/.
  return self.left(self.lastIndexOf('/') + 1);
}

bool isExecutable(const QByteArray &path) { return ::access(path.constData(), X_OK) == 0; }

QByteArray firstExecutable(const QList<QByteArray> &candidates) {
  for (const QByteArray &candidate : candidates)
    if (!candidate.isEmpty() && isExecutable(candidate)) return candidate;
  return {};
}

QByteArray onPath(const QByteArray &name) {
  const QByteArray path = qgetenv("PATH");
  for (const QByteArray &folder : path.split(':'))
    if (!folder.isEmpty() && isExecutable(folder + '/' + name)) return folder + '/' + name;
  return {};
}
}  // namespace

QByteArray findWindowProgram() {
  const QByteArray folder = ownFolder();
  const QByteArray beside = folder.isEmpty() ? QByteArray() : folder + "webup-gui";
  if (const QByteArray found = firstExecutable({beside}); !found.isEmpty()) return found;
  return onPath("webup-gui");
}

QByteArray findNetworkProgram() {
  const QByteArray folder = ownFolder();
  if (folder.isEmpty()) return {};
  return firstExecutable({folder + "webup-net", folder + "../libexec/webup/webup-net"});
}

void execProgram(const QByteArray &program, const QList<QByteArray> &args) {
  std::vector<char *> argv;
  // The pointers stay valid through execv because args outlives the call; only the terminating
  // nullptr is added after them.
  for (const QByteArray &arg : args) argv.push_back(const_cast<char *>(arg.constData()));
  argv.push_back(nullptr);
  ::execv(program.constData(), argv.data());
}

namespace {
int handOverToNetworkProgram(OptionReader &read) {
  CommandIo &io = read.io();
  const QString &command = read.command();
  const QByteArray program = findNetworkProgram();
  if (program.isEmpty())
    return failure(io, command,
                   "webup-net, which runs the commands that talk to a device, was not found "
                   "beside webup or in ../libexec/webup; reinstall the webup package.");
  QList<QByteArray> argv{"webup"};
  for (const QString &arg : read.arguments()) argv << pathBytes(arg);  // every byte typed
  // Flushed before the exec, as whatever they still buffer would be lost with the process.
  io.out.flush();
  io.err.flush();
  execProgram(program, argv);
  return failure(io, command, "cannot run " + QFile::decodeName(program) + ": " + errnoText());
}
}  // namespace

CommandRun networkProgramRun(const QString &) { return handOverToNetworkProgram; }
