// A file read in place that another program shortens while it is read: the read ends within the
// length it had, past the new end reads as zeros, and the change is told, never a SIGBUS.
#include "core/mapped_file.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QTest>
#include <cstring>

#include "support/temp_tree.h"

namespace {
constexpr qint64 kSize = 256 * 1024;

QByteArray pattern() {
  QByteArray bytes(kSize, '\0');
  for (qint64 i = 0; i < kSize; ++i) bytes[i] = char('a' + i % 26);
  return bytes;
}

// What a child process saw: its bytes read whole after the file was cut to `left`, and the
// path it was told changed; or how it died.
struct Seen {
  QByteArray bytes, changed;
  int signal = 0;
};

Seen readCutTo(const QString &path, qint64 left) {
  int pipe[2];
  if (::pipe(pipe) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
    const std::optional<QByteArray> mapped = mapWholeFile(fd, kSize, name);
    if (!mapped) ::_exit(3);
    if (left >= 0 && ::ftruncate(fd, left) != 0) ::_exit(4);
    const QByteArray copy(mapped->constData(), mapped->size());  // every byte read
    const QByteArray told = mappedFileChanged().value_or("-");
    const quint32 length = quint32(told.size());
    (void)!::write(pipe[1], &length, sizeof length);
    (void)!::write(pipe[1], told.constData(), told.size());
    for (qsizetype at = 0; at < copy.size();) {
      const ssize_t wrote = ::write(pipe[1], copy.constData() + at, size_t(copy.size() - at));
      if (wrote <= 0) ::_exit(5);
      at += wrote;
    }
    ::_exit(0);
  }
  ::close(pipe[1]);
  QFile in;
  Seen seen;
  if (in.open(pipe[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    const QByteArray all = in.readAll();
    if (all.size() >= 4) {
      quint32 length = 0;
      std::memcpy(&length, all.constData(), 4);
      seen.changed = all.mid(4, length);
      seen.bytes = all.mid(4 + length);
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) seen.signal = WTERMSIG(status);
  return seen;
}
}  // namespace

class MappedFileTest : public QObject {
  Q_OBJECT
 private slots:
  void fileShortenedWhileRead_data() {
    QTest::addColumn<qint64>("left");  // bytes the file keeps; -1 leaves it alone
    QTest::newRow("unchanged") << qint64(-1);
    QTest::newRow("cut to half") << kSize / 2;
    QTest::newRow("cut inside a page") << qint64(5000);
    QTest::newRow("emptied") << qint64(0);
  }
  void fileShortenedWhileRead() {
    QFETCH(qint64, left);
    TempTree tree;
    const QString path = tree.write("image.bin", pattern());
    const Seen seen = readCutTo(path, left);
    QCOMPARE(seen.signal, 0);
    QCOMPARE(seen.bytes.size(), kSize);  // within the length it had
    if (left < 0) {
      QCOMPARE(seen.changed, QByteArray("-"));
      QVERIFY(seen.bytes == pattern());
      return;
    }
    QCOMPARE(seen.changed, QFile::encodeName(path));
    // What is still there reads as it was, up to the page the cut falls in; past it, zeros.
    const qint64 page = ::sysconf(_SC_PAGESIZE);
    const qint64 kept = left / page * page;
    QVERIFY(seen.bytes.left(kept) == pattern().left(kept));
    const qint64 cleared = (left + page - 1) / page * page;
    QVERIFY(seen.bytes.mid(cleared) == QByteArray(kSize - cleared, '\0'));
  }
};

QTEST_GUILESS_MAIN(MappedFileTest)
#include "mapped_file_test.moc"
