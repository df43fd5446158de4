// A save killed at any moment leaves 1.bin holding the old image or the new one, whole.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include "core/errors.h"
#include "core/save_image.h"
#include "support/temp_tree.h"

namespace {
QByteArray pattern(qsizetype size, char seed) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (qsizetype i = 0; i < size; ++i) bytes[i] = char(seed + i * 7 + (i >> 12));
  return bytes;
}

// "old", "new", or what else the file holds.
QString fateOf(const QString &path, const QByteArray &oldImage, const QByteArray &newImage) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "missing";
  const QByteArray bytes = file.readAll();
  if (bytes == oldImage) return "old";
  if (bytes == newImage) return "new";
  return QString("neither: %1 bytes").arg(bytes.size());
}

// The real calls, with the process killed at one point: before call n, or, for a write, after
// putting half its bytes. Writes put at most a quarter of the image each, so that the kill also
// lands between the pieces of the data.
class KillingCalls : public SaveCalls {
 public:
  KillingCalls(int killAt, size_t piece) : killAt_(killAt), piece_(piece) {}
  int makeTemp(char *pattern) override { return step(), SaveCalls::makeTemp(pattern); }
  ssize_t write(int fd, const char *data, size_t size) override {
    size = std::min(size, piece_);
    if (++calls_ == killAt_) {
      SaveCalls::write(fd, data, size / 2);
      ::raise(SIGKILL);
    }
    return SaveCalls::write(fd, data, size);
  }
  int sync(int fd) override { return step(), SaveCalls::sync(fd); }
  int close(int fd) override { return step(), SaveCalls::close(fd); }
  int rename(const char *from, const char *to) override {
    return step(), SaveCalls::rename(from, to);
  }
  int syncFolder(const char *folder) override { return step(), SaveCalls::syncFolder(folder); }

 private:
  void step() {
    if (++calls_ == killAt_) ::raise(SIGKILL);
  }
  int killAt_;
  size_t piece_;
  int calls_ = 0;
};

// Runs a save in a child process; returns its wait status once it has ended or been killed.
template <typename Save>
int inChild(Save save, int killAfterMicroseconds = -1) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    try {
      save();
    } catch (const WebupError &) {
      ::_exit(2);
    }
    ::_exit(0);
  }
  if (killAfterMicroseconds >= 0) {
    ::usleep(useconds_t(killAfterMicroseconds));
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

bool killed(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }
bool saved(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
}  // namespace

class SaveCrashTest : public QObject {
  Q_OBJECT
 private slots:
  // Killed before every step of the save and in the middle of every write.
  void killedAtEveryStep() {
    TempTree dir;
    const QString path = dir.absolute("1.bin");
    const QByteArray oldImage = pattern(1 << 20, 'a'), newImage = pattern((1 << 20) + 1000, 'b');
    saveImage(path, oldImage);
    int point = 1;
    for (;; ++point) {
      const int status = inChild([&] {
        KillingCalls calls(point, newImage.size() / 4);
        saveImage(path, newImage, calls);
      });
      const QString fate = fateOf(path, oldImage, newImage);
      if (saved(status)) {
        QCOMPARE(fate, QString("new"));
        break;
      }
      QVERIFY2(killed(status), qPrintable(QString("point %1: status %2").arg(point).arg(status)));
      QVERIFY2(fate == "old" || fate == "new",
               qPrintable(QString("point %1: %2").arg(point).arg(fate)));
      if (fate == "new") saveImage(path, oldImage);
    }
    QVERIFY(point >= 9);  // temporary file, four writes, sync, close, rename, folder sync
  }

  // Killed from outside, at moments spread over a large save with the real calls.
  void killedAtAnyMoment() {
    TempTree dir;
    const QString path = dir.absolute("1.bin");
    const QByteArray oldImage = pattern(32 << 20, 'c'), newImage = pattern((32 << 20) - 4, 'd');
    saveImage(path, oldImage);
    QElapsedTimer clock;
    clock.start();
    saveImage(path, newImage);
    const qint64 whole = std::max<qint64>(clock.nsecsElapsed() / 1000, 1000);
    saveImage(path, oldImage);
    // Up to twice the time of one save: the child also has to start.
    const int moments = 24;
    QStringList fates;
    for (int i = 0; i < moments; ++i) {
      const int status = inChild([&] { saveImage(path, newImage); }, int(whole * 2 * i / moments));
      QVERIFY(killed(status) || saved(status));
      const QString fate = fateOf(path, oldImage, newImage);
      QVERIFY2(fate == "old" || fate == "new",
               qPrintable(QString("moment %1: %2").arg(i).arg(fate)));
      fates << fate;
      if (fate == "new") saveImage(path, oldImage);
    }
    qInfo() << "one save:" << whole << "us; after each kill:" << fates.join(' ');
  }
};

QTEST_GUILESS_MAIN(SaveCrashTest)
#include "save_crash_test.moc"
