// Reads that have a bound: a device or a pipe without end is refused there, with the reason,
// never read until memory runs out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QTest>
#include <atomic>
#include <csignal>
#include <new>
#include <system_error>
#include <thread>

#include "cli/commands/net/verify_each.h"
#include "cli/front_door.h"
#include "cli/options/image_options.h"
#include "core/errors.h"
#include "support/run_command.h"
#include "support/temp_tree.h"

namespace {
// A FIFO that a writer of its own fills without end, until the reader goes.
class EndlessFifo {
 public:
  explicit EndlessFifo(const QString &path) : path_(QFile::encodeName(path)) {
    ::mkfifo(path_.constData(), 0600);
    writer_ = std::thread([this] {
      const int fd = ::open(path_.constData(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      const QByteArray chunk(65536, 'z');
      while (!done_ && ::write(fd, chunk.constData(), size_t(chunk.size())) > 0) {
      }
      ::close(fd);
    });
  }
  ~EndlessFifo() {
    done_ = true;
    // A writer still waiting for a reader is let go by one.
    const int fd = ::open(path_.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer_.join();
    if (fd >= 0) ::close(fd);
  }

 private:
  QByteArray path_;
  std::atomic<bool> done_{false};
  std::thread writer_;
};

// A file that says it is this long, holding no bytes on the disk.
QString sparseFile(TempTree &tree, const QString &name, qint64 size) {
  const QString path = tree.write(name, {});
  QFile file(path);
  if (file.open(QIODevice::ReadWrite)) file.resize(size);
  return path;
}

const char *gThrown = "";
int throwingRun(OptionReader &) {
  if (QByteArray(gThrown) == "bad_alloc") throw std::bad_alloc();
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                          "thread");
}
CommandRun throwingTalk(const QString &) { return throwingRun; }
}  // namespace

class BoundedReadsTest : public QObject {
  Q_OBJECT
 private slots:
  void endlessSourcesStopAtTheBound_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error");
    QTest::newRow("/dev/zero") << "/dev/zero"
                               << "/dev/zero: is longer than 1,048,576 bytes, and it is a test";
    QTest::newRow("/dev/urandom")
        << "/dev/urandom"
        << "/dev/urandom: is longer than 1,048,576 bytes, and it is a test";
  }
  void endlessSourcesStopAtTheBound() {
    QFETCH(QString, path);
    QFETCH(QString, error);
    try {
      readWholeFile(path.toUtf8(), WholeFile::AnyButFolder, ReadBound{1 << 20, "and it is a test"});
      QFAIL("read to its end");
    } catch (const WebupError &refused) {
      QCOMPARE(refused.message(), error);
    }
  }

  // A regular file is refused by its size, before a byte is read; at the bound it is read.
  void filesAtAndPastTheBound() {
    TempTree tree;
    const QByteArray path = QFile::encodeName(tree.write("big.bin", QByteArray(1000, 'x')));
    QCOMPARE(readWholeFile(path, WholeFile::AnyButFolder, ReadBound{1000, "x"}).size(), 1000);
    QVERIFY_THROWS_EXCEPTION(WebupError,
                             readWholeFile(path, WholeFile::AnyButFolder, ReadBound{999, "x"}));
  }

  void standardInputHasTheBoundToo() {
    QByteArray endless(300000, 'y');
    QBuffer in(&endless);
    QVERIFY(in.open(QIODevice::ReadOnly));
    try {
      readToEnd(in, ReadBound{200000, "and it is a test"});
      QFAIL("read to its end");
    } catch (const WebupError &refused) {
      QCOMPARE(refused.message(), "is longer than 200,000 bytes, and it is a test");
    }
  }

  // Each input a command reads whole, from a device, a FIFO or a file too large: refused at its
  // bound with the reason, and exit 1, never read until memory runs out.
  void commandsStopAtTheirBounds_data() {
    QTest::addColumn<QStringList>("args");  // "@" stands for the input
    QTest::addColumn<QString>("source");    // /dev/zero, fifo, or a size for a sparse file
    QTest::addColumn<QString>("error");     // after "webup CMD: "; "@" the input again
    const QString image =
        "@: is longer than 33,553,919 bytes, the most a transfer can send to a device; read a "
        "longer image from its file\n";
    const QString hosts =
        "cannot read @: is longer than 4,194,304 bytes, more than a hosts file of any bench "
        "holds\n";
    const QString results =
        "cannot read @: is longer than 16,777,216 bytes, more than an upgrade's --json table of "
        "any bench\n";
    const QStringList upgrade{"upgrade", "1.bin", "--hosts", "@"};
    const QStringList retry{"upgrade", "1.bin", "--only-failed", "@"};
    for (const QString &source : {QString("/dev/zero"), QString("fifo")}) {
      QTest::addRow("list %s", qPrintable(source)) << QStringList{"list", "@"} << source << image;
      QTest::addRow("diff %s", qPrintable(source))
          << QStringList{"diff", "@", "@"} << source << image;
      QTest::addRow("--hosts %s", qPrintable(source)) << upgrade << source << hosts;
      QTest::addRow("--only-failed %s", qPrintable(source)) << retry << source << results;
    }
    QTest::newRow("list a large file")
        << QStringList{"list", "@"} << "4294967296"
        << "@: is longer than 4,294,967,295 bytes, and no web image is\n";
    QTest::newRow("--hosts a large file") << upgrade << "4194305" << hosts;
    QTest::newRow("--only-failed a large file") << retry << "16777217" << results;
  }
  void commandsStopAtTheirBounds() {
    QFETCH(QStringList, args);
    QFETCH(QString, source);
    QFETCH(QString, error);
    std::signal(SIGPIPE, SIG_IGN);
    TempTree tree;
    QString input = source;
    std::optional<EndlessFifo> fifo;
    if (source == "fifo") {
      input = tree.absolute("endless");
      fifo.emplace(input);
    } else if (source != "/dev/zero") {
      input = sparseFile(tree, "large", source.toLongLong());
    }
    args.replaceInStrings("@", input);
    const CommandResult r =
        args[0] == "upgrade" ? runCommandAside(args) : runCommandInProcess(args);
    QCOMPARE(r.code, args[0] == "diff" ? 2 : 1);  // diff's 1 says the images differ
    QCOMPARE(r.err, "webup " + args[0] + ": " + QString(error).replace("@", input));
  }

  // Out of memory or of threads, a command says so and fails; it never aborts.
  void noAbort_data() {
    QTest::addColumn<QByteArray>("thrown");
    QTest::addColumn<QString>("error");
    QTest::newRow("bad_alloc")
        << QByteArray("bad_alloc")
        << "webup upgrade: out of memory: the input needs more than this machine gives the "
           "command (see ulimit -v)\n";
    QTest::newRow("system_error") << QByteArray("system_error")
                                  << "webup upgrade: the system refused: thread: Resource "
                                     "temporarily unavailable\n";
  }
  void noAbort() {
    QFETCH(QByteArray, thrown);
    QFETCH(QString, error);
    gThrown = thrown.constData();
    QString out, err;
    QTextStream outStream(&out), errStream(&err);
    CommandIo io{outStream, errStream};
    io.talk = throwingTalk;
    QCOMPARE(dispatchCommandLine({"upgrade", "1.bin", "--host", "127.0.0.1"}, io), 1);
    errStream.flush();
    QCOMPARE(err, error);
  }

  // The pages of a bench are checked on threads: what one throws reaches the front door too.
  void aThreadsFailureReachesTheCaller() {
    const QList<QUrl> urls{QUrl("http://127.0.0.1:1/"), QUrl("http://127.0.0.1:2/")};
    QVERIFY_THROWS_EXCEPTION(std::bad_alloc,
                             verifyEach(urls, 2, [](const QUrl &, QTextStream &) -> ServedVerdict {
                               throw std::bad_alloc();
                             }));
  }

  // Through the command: an image to send is never longer than a transfer can send.
  void upgradeReadsNoMoreThanATransferSends() {
    const CommandResult r =
        runCommandAside({"upgrade", "/dev/zero", "--force", "--host", "127.0.0.1:9"});
    QCOMPARE(r.code, 1);
    QCOMPARE(r.err, QString("webup upgrade: /dev/zero: is longer than 33,553,919 bytes, the most "
                            "a transfer can send\n"));
  }
};

QTEST_GUILESS_MAIN(BoundedReadsTest)
#include "bounded_reads_test.moc"
