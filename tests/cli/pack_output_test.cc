// Output goes whole, or fails: a FIFO whose reader comes late, a standard output that a parent
// made non-blocking, and a link to a file not there yet, each get every byte of the image.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include "support/temp_tree.h"

extern char **environ;

namespace {
// Enough that a pipe (64 KiB) fills long before the image is out.
void writeSite(TempTree &tree) {
  for (int i = 0; i < 6; ++i)
    tree.write(QString("site/page%1.htm").arg(i), QByteArray(50000, 'a' + i));
}

QStringList packArgs(const QString &site, const QString &output) {
  return {"pack", site, "--start", "10000", "--max", "FFFFF", "-o", output};
}

QByteArray reference(TempTree &tree) {
  QProcess pack;
  pack.start(WEBUP_BINARY, packArgs(tree.absolute("site"), tree.absolute("reference.bin")));
  if (!pack.waitForFinished() || pack.exitCode() != 0) return "NO REFERENCE";
  QFile file(tree.absolute("reference.bin"));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("NO REFERENCE");
}

QByteArray readAllFrom(int fd) {
  QByteArray bytes;
  char chunk[65536];
  for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) != 0;) {
    if (got > 0) bytes.append(chunk, got);
    if (got < 0 && errno != EINTR && errno != EAGAIN) break;
    if (got < 0 && errno == EAGAIN) QTest::qWait(5);
  }
  return bytes;
}
}  // namespace

class PackOutputTest : public QObject {
  Q_OBJECT
 private slots:
  void aFifoWithALateReaderGetsEveryByte() {
    TempTree tree;
    writeSite(tree);
    const QByteArray expected = reference(tree);
    QVERIFY(expected.size() > 256 * 1024);
    const QString fifo = tree.absolute("out.fifo");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QProcess pack;
    pack.start(WEBUP_BINARY, packArgs(tree.absolute("site"), fifo));
    QVERIFY(pack.waitForStarted());
    QTest::qWait(700);  // the reader is late: the pack waits for it
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY);
    QVERIFY(fd >= 0);
    QTest::qWait(300);  // and slow: the pipe fills while it looks away
    const QByteArray got = readAllFrom(fd);
    ::close(fd);
    QVERIFY(pack.waitForFinished());
    QCOMPARE(pack.exitCode(), 0);
    QCOMPARE(got.size(), expected.size());
    QVERIFY(got == expected);
  }

  void aNonBlockingStandardOutputGetsEveryByte() {
    TempTree tree;
    writeSite(tree);
    const QByteArray expected = reference(tree);
    int out[2];
    QCOMPARE(::pipe2(out, O_NONBLOCK), 0);
    QByteArray site = QFile::encodeName(tree.absolute("site"));
    QList<QByteArray> args{WEBUP_BINARY, "pack",  site, "--start", "10000",
                           "--max",      "FFFFF", "-o", "-"};
    std::vector<char *> argv;
    for (QByteArray &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    QCOMPARE(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    QTest::qWait(500);  // the pipe is full and the writer's descriptor non-blocking
    const QByteArray got = readAllFrom(out[0]);
    ::close(out[0]);
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(got.size(), expected.size());
    QVERIFY(got == expected);
  }

  // As cp does: the link stays, and the file it names is made.
  void aLinkToAFileNotThereYetIsFollowed() {
    TempTree tree;
    writeSite(tree);
    const QByteArray expected = reference(tree);
    const QString link = tree.absolute("latest.bin");
    QVERIFY(QFile::link("images/1.bin", link));
    tree.mkdir("images");
    QProcess pack;
    pack.start(WEBUP_BINARY, packArgs(tree.absolute("site"), link));
    QVERIFY(pack.waitForFinished());
    QCOMPARE(pack.exitCode(), 0);
    QVERIFY(QFileInfo(link).isSymLink());
    QFile target(tree.absolute("images/1.bin"));
    QVERIFY(target.open(QIODevice::ReadOnly));
    QVERIFY(target.readAll() == expected);
  }
};

QTEST_GUILESS_MAIN(PackOutputTest)
#include "pack_output_test.moc"
