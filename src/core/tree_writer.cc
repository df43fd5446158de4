/*
 * Checks and writes a set of files below one root folder without following a symbolic link below
 * it. treeRefusals walks each target's path read-only and says what stands in the way; writeTree
 * makes the root, writes every file to a random temporary beside its target, and only then moves
 * each temporary into place. Every folder and file the run creates is recorded in a Made, and any
 * WebupError makes takeBack remove them before the error goes on. Folders below the root are
 * reached by openat, one part at a time, from a descriptor of the root.
 */
#include "core/tree_writer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <cerrno>
#include <utility>

#include "core/errno_text.h"
#include "core/errors.h"
#include "core/file_handle.h"
#include "core/number_text.h"
#include "core/own_temporary.h"

namespace {

// Adds '/' only when it is missing, so "out" and "out/" both give "out/".
QByteArray withSlash(QByteArray root) { return root.endsWith('/') ? root : root + '/'; }
// With an empty `below` this gives the root with a trailing slash, which callers drop with
// chopped(1).
QString shown(const QByteArray &root, const QByteArray &below) {
  return QFile::decodeName(withSlash(root) + below);
}
// "a/b/c.htm" gives "a/b"; a path with no slash gives an empty folder, which openBelow takes as
// the root itself.
QByteArray folderOf(const QByteArray &path) {
  const qsizetype slash = path.lastIndexOf('/');
  return slash < 0 ? QByteArray() : path.left(slash);
}
// lastIndexOf gives -1 when there is no slash, so mid(0) returns the whole path.
QByteArray nameOf(const QByteArray &path) { return path.mid(path.lastIndexOf('/') + 1); }
// "a/c.htm" with "t" gives "a/t"; a top-level file gives just "t".
QByteArray beside(const QByteArray &path, const QByteArray &name) {
  const QByteArray folder = folderOf(path);
  return folder.isEmpty() ? name : folder + '/' + name;
}

// O_NOFOLLOW makes a link in place of the folder fail with ELOOP instead of being followed.
FileHandle openFolderAt(int at, const QByteArray &name) {
  return FileHandle(
      ::openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// What this run made, so that a failure takes it all back.
struct Made {
  QList<QByteArray> rootFolders;  // the root and the folders above it, as paths
  QList<QByteArray> folders;      // below the root
  QList<QByteArray> temporaries;  // below the root
  QList<QByteArray> landed;       // files below the root that were not there before
};

// The folder below the root, opened one part at a time without following a link; missing parts
// are made when `made` is given.
FileHandle openBelow(int rootFd, const QByteArray &root, const QByteArray &folder, Made *made) {
  // A duplicate, so assigning `next` to `dir` closes only this copy and never the caller's rootFd.
  FileHandle dir(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
  if (folder.isEmpty()) return dir;
  QByteArray sofar;
  for (const QByteArray &part : folder.split('/')) {
    sofar += (sofar.isEmpty() ? "" : "/") + part;
    FileHandle next = openFolderAt(dir.get(), part);
    // Only a missing part is made, and only when `made` is given; EEXIST from a folder made
    // meanwhile just falls through to the reopen.
    if (next.get() < 0 && errno == ENOENT && made) {
      // Recorded parents first, as root-relative paths, so takeBack can remove them in reverse.
      if (::mkdirat(dir.get(), part.constData(), 0777) == 0)
        made->folders.append(sofar);
      else if (errno != EEXIST)
        throw WebupError("cannot make the folder " + shown(root, sofar) + ": " + errnoText());
      next = openFolderAt(dir.get(), part);
    }
    // Reached both when an existing part could not be opened and when the reopen after mkdirat
    // failed.
    if (next.get() < 0) {
      const int error = errno;
      throw WebupError(
          shown(root, sofar) + ": " +
          (error == ELOOP ? QString("a symbolic link appeared on the path") : errnoText(error)));
    }
    dir = std::move(next);
  }
  return dir;
}

void makeRoot(const QByteArray &root, Made &made) {
  const QByteArray path = withSlash(root);
  // Starting at 1 skips the leading '/' of an absolute root: "/srv/out" tries "/srv", then
  // "/srv/out".
  for (qsizetype slash = path.indexOf('/', 1); slash >= 0; slash = path.indexOf('/', slash + 1)) {
    const QByteArray folder = path.left(slash);
    if (::mkdir(folder.constData(), 0777) == 0)
      made.rootFolders.append(folder);
    else if (errno != EEXIST)
      throw WebupError("cannot make the folder " + QFile::decodeName(folder) + ": " + errnoText());
  }
}

// A temporary name as a save makes it (own_temporary.h), so a pack of the tree never takes one.
QByteArray randomTemporaryName() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Each 'X' of the pattern is replaced by one of the 62 letters and digits; sizeof counts the
  // terminating NUL, hence the minus one.
  QByteArray name = temporaryPattern({});
  for (char &c : name)
    if (c == 'X') c = kAlphabet[QRandomGenerator::global()->bounded(int(sizeof kAlphabet - 1))];
  return name;
}

// A new file beside the target, under a name no image file takes.
QByteArray writeTemporary(int dir, const TreeFile &file, const QString &where, Made &made) {
  // O_EXCL turns a name clash into EEXIST; after 16 retries the 17th clash throws.
  for (int attempt = 0;; ++attempt) {
    const QByteArray name = randomTemporaryName();
    const int fd =
        ::openat(dir, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST && attempt < 16) continue;
    if (fd < 0) throw WebupError("cannot write " + where + ": " + errnoText());
    FileHandle owned(fd);
    holdTemporary(fd);
    // Recorded before the write, so a temporary left half-written by a failure is still removed.
    made.temporaries.append(beside(file.path, name));
    if (!writeAll(fd, file.content)) throw WebupError("cannot write " + where + ": " + errnoText());
    // Released first so the handle does not close the descriptor again, and a close error is
    // reported.
    if (::close(owned.release()) != 0)
      throw WebupError("cannot write " + where + ": " + errnoText());
    return name;
  }
}

// Puts the temporary in the target's place; without overwrite, never over a file that appeared
// since the check.
void moveIntoPlace(int dir, const QByteArray &temporary, const QByteArray &name, bool overwrite,
                   const QString &where) {
  if (::renameat2(dir, temporary.constData(), dir, name.constData(),
                  overwrite ? 0 : RENAME_NOREPLACE) == 0)
    return;
  // linkat also fails when the name exists, so the no-replace rule still holds in this fallback.
  if (errno == EINVAL && !overwrite &&
      ::linkat(dir, temporary.constData(), dir, name.constData(), 0) == 0) {
    ::unlinkat(dir, temporary.constData(), 0);  // the file system knows no RENAME_NOREPLACE
    return;
  }
  throw WebupError("cannot move " + where + " into place: " + errnoText());
}

// Files go before folders, and folders in reverse order of making, because unlinkat with
// AT_REMOVEDIR and rmdir only remove an empty folder.
void takeBack(const QByteArray &root, int rootFd, const Made &made) {
  const auto removeBelow = [&](const QByteArray &path, int flags) {
    try {
      // nullptr: removing must never make a folder.
      const FileHandle dir = openBelow(rootFd, root, folderOf(path), nullptr);
      ::unlinkat(dir.get(), nameOf(path).constData(), flags);
    } catch (const WebupError &) {
      // Its folder is gone or became a link: nothing of ours to remove through it.
    }
  };
  // A failure before the root was opened can only have made root folders.
  if (rootFd >= 0) {
    for (const QByteArray &path : made.temporaries) removeBelow(path, 0);
    for (const QByteArray &path : made.landed) removeBelow(path, 0);
    for (qsizetype i = made.folders.size() - 1; i >= 0; --i)
      removeBelow(made.folders[i], AT_REMOVEDIR);
  }
  // Innermost first; a root folder that holds anything else stays.
  for (qsizetype i = made.rootFolders.size() - 1; i >= 0; --i)
    ::rmdir(made.rootFolders[i].constData());
}
}  // namespace

QStringList treeRefusals(const QByteArray &root, const QList<TreeFile> &files, bool overwrite) {
  struct stat st;
  // A missing root refuses nothing, since writeTree makes it and all below it.
  if (::stat(root.constData(), &st) != 0) {
    if (errno == ENOENT) return {};
    return {shown(root, {}).chopped(1) + ": " + errnoText()};
  }
  if (!S_ISDIR(st.st_mode)) return {shown(root, {}).chopped(1) + ": not a folder"};
  const FileHandle rootFd(::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (rootFd.get() < 0) return {shown(root, {}).chopped(1) + ": " + errnoText()};

  QStringList refusals;
  // The same line can come from several files under one linked or blocked folder; it is listed
  // once.
  QSet<QString> said;  // files under one linked folder share its refusal
  const auto refuse = [&](const QByteArray &below, const QString &why) {
    const QString line = shown(root, below) + ": " + why;
    if (!said.contains(line)) refusals.append(line);
    said.insert(line);
  };
  for (const TreeFile &file : files) {
    const QList<QByteArray> parts = file.path.split('/');
    // Each file's walk starts again from a fresh copy of the root descriptor.
    FileHandle dir(::fcntl(rootFd.get(), F_DUPFD_CLOEXEC, 0));
    QByteArray sofar;
    bool open = true;  // every folder so far exists and is opened
    for (qsizetype i = 0; i < parts.size() && open; ++i) {
      const QByteArray &part = parts[i];
      sofar += (i ? "/" : "") + part;
      const bool last = i + 1 == parts.size();
      // AT_SYMLINK_NOFOLLOW reports the link itself rather than what it points to.
      if (::fstatat(dir.get(), part.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) refuse(sofar, errnoText());
        open = false;  // missing: it and all below it will be made
      } else if (S_ISLNK(st.st_mode)) {
        refuse(sofar, "a symbolic link stands on the path; nothing is written through one");
        open = false;
      } else if (last && S_ISDIR(st.st_mode)) {
        refuse(sofar, "a folder stands where the file must go");
      } else if (last && !S_ISREG(st.st_mode)) {
        refuse(sofar, "not a regular file");
      } else if (last && !overwrite) {
        refuse(sofar, "the file exists (--force replaces it)");
      } else if (!last && !S_ISDIR(st.st_mode)) {
        refuse(sofar, "a file stands where a folder must go");
        open = false;
      } else if (!last) {
        dir = openFolderAt(dir.get(), part);
        if (dir.get() < 0) {
          refuse(sofar, errnoText());
          open = false;
        }
      }
    }
  }
  return refusals;
}

// All temporaries are written before any move, so a failed write leaves every target untouched.
void writeTree(const QByteArray &root, const QList<TreeFile> &files, bool overwrite,
               const std::function<void(const TreeFile &)> &onWritten) {
  Made made;
  FileHandle rootFd;
  try {
    makeRoot(root, made);
    rootFd = FileHandle(::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (rootFd.get() < 0) throw WebupError(shown(root, {}).chopped(1) + ": " + errnoText());
    QList<QByteArray> temporaries;
    for (const TreeFile &file : files) {
      const FileHandle dir = openBelow(rootFd.get(), root, folderOf(file.path), &made);
      temporaries.append(writeTemporary(dir.get(), file, shown(root, file.path), made));
    }
    for (qsizetype i = 0; i < files.size(); ++i) {
      const TreeFile &file = files[i];
      // The first pass made every folder, so nothing is made here.
      const FileHandle dir = openBelow(rootFd.get(), root, folderOf(file.path), nullptr);
      struct stat st;
      // Checked before the move, so only files new to this run are listed in landed; a replaced
      // file is not brought back by takeBack.
      const bool existed =
          ::fstatat(dir.get(), nameOf(file.path).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
      moveIntoPlace(dir.get(), temporaries[i], nameOf(file.path), overwrite,
                    shown(root, file.path));
      // The temporary now bears the target's name and must not be removed by takeBack.
      made.temporaries.removeOne(beside(file.path, temporaries[i]));
      if (!existed) made.landed.append(file.path);
      if (onWritten) onWritten(file);
    }
  } catch (const WebupError &error) {
    takeBack(root, rootFd.get(), made);
    // takeBack leaves `made` as it was, so these counts are of what this run recorded and then
    // removed.
    const qsizetype fileCount = made.temporaries.size() + made.landed.size();
    const qsizetype folderCount = made.folders.size() + made.rootFolders.size();
    // A run that failed before it made anything has nothing to take back, and says nothing of it.
    if (fileCount == 0 && folderCount == 0) throw;
    throw WebupError(error.message() +
                     QStringLiteral("; removed what this run wrote (%1, %2)")
                         .arg(counted(fileCount, "file"), counted(folderCount, "folder")));
  }
}
