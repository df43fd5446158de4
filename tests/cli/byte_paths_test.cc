// File names are bytes: the real program is run with argv bytes that are not UTF-8, or that a
// trim would change, and every path must reach the file system as typed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QList>
#include <QTest>

#include "support/temp_tree.h"

extern char **environ;

namespace {
struct Run {
  int code = -1;
  QByteArray err;
};

// A program with these very bytes as its arguments (QProcess would encode QStrings, and lose
// the bytes this test is about). stdout goes nowhere, stderr is kept.
Run runProgram(QList<QByteArray> all) {
  std::vector<char *> argv;
  for (QByteArray &arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int errPipe[2];
  if (::pipe(errPipe) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, errPipe[0]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(errPipe[1]);
  Run run;
  char chunk[4096];
  for (ssize_t got; (got = ::read(errPipe[0], chunk, sizeof chunk)) > 0;)
    run.err.append(chunk, got);
  ::close(errPipe[0]);
  int status = 0;
  if (spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    run.code = WEXITSTATUS(status);
  return run;
}

Run runWebup(const QList<QByteArray> &args) {
  return runProgram(QList<QByteArray>{WEBUP_BINARY} + args);
}

QByteArray contentAt(const QByteArray &path) {
  const int fd = ::open(path.constData(), O_RDONLY);
  if (fd < 0) return "MISSING";
  QByteArray bytes;
  char chunk[4096];
  for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) bytes.append(chunk, got);
  ::close(fd);
  return bytes;
}

void writeAt(const QByteArray &path, const QByteArray &content) {
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  QVERIFY(fd >= 0);
  QCOMPARE(::write(fd, content.constData(), content.size()), content.size());
  ::close(fd);
}
}  // namespace

class BytePathsTest : public QObject {
  Q_OBJECT
 private slots:
  void namesReachTheFileSystemAsTyped_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("a space at the end") << QByteArray("site ");
    QTest::newRow("a space in front") << QByteArray(" site");
    QTest::newRow("a byte that is not UTF-8") << QByteArray("o\xff");
    QTest::newRow("a GBK name on a UTF-8 system") << QByteArray("\xd6\xd0\xce\xc4");
  }
  void namesReachTheFileSystemAsTyped() {
    QFETCH(QByteArray, name);
    TempTree tree;
    const QByteArray base = QFile::encodeName(tree.path()) + '/';
    const QByteArray folder = base + name, image = base + name + ".bin", out = base + name + "-x";
    QVERIFY(::mkdir(folder.constData(), 0755) == 0);
    writeAt(folder + "/index.htm", "the pages of " + name);
    // A folder of the trimmed or re-encoded name is not the one asked for.
    tree.write("site/index.htm", "a decoy");
    tree.write(QString::fromUtf8("o\xef\xbf\xbd/index.htm"), "a decoy");

    Run run = runWebup({"pack", folder, "--start", "10000", "--max", "20000", "-o", image});
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.code, 0);
    const QByteArray packed = contentAt(image);
    QVERIFY(packed.contains("the pages of " + name));
    QVERIFY(!packed.contains("a decoy"));

    run = runWebup({"verify", image, folder});
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.code, 0);

    run = runWebup({"extract", image, out});
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.code, 0);
    QCOMPARE(contentAt(out + "/index.htm"), "the pages of " + name);

    // Through the hand-over to webup-net: the image is read, and only the device is missing.
    run = runWebup({"upgrade", image, "--host", "127.0.0.1:1"});
    QCOMPARE(run.code, 1);
    QVERIFY2(!run.err.contains("No such file"), run.err.constData());
    runProgram({"/bin/rm", "-rf", "--", folder, image, out});  // QTemporaryDir cannot, by name
  }

  void aFolderWithABlankNameIsNotTheRoot() {
    const Run run = runWebup({"pack", "", "--start", "10000", "--max", "20000", "--dry-run"});
    QCOMPARE(run.code, 2);
    QVERIFY(run.err.contains("the folder name is empty"));
  }
};

QTEST_GUILESS_MAIN(BytePathsTest)
#include "byte_paths_test.moc"
