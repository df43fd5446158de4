// webup upgrade and webup device as a user runs them.
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <optional>

#include "cli/options/fault_option.h"
#include "net/device_emulator.h"
#include "net/image_http_server.h"
#include "support/connection_probe.h"
#include "support/device_process.h"
#include "support/hostile_devices.h"
#include "support/layout_image.h"
#include "support/manifest_image.h"
#include "support/run_command.h"
#include "support/temp_tree.h"
#include "support/test_image.h"

namespace {
// Returns a local port that was free a moment ago. The probe stops listening when it goes out of
// scope, so a connection there is expected to be refused.
quint16 closedPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// A web image of one file, exactly `length` bytes long (a multiple of 4, at least 28).
QByteArray webImage(qint64 length) {
  // Subtracts the fixed bytes of a one-file layout so the whole comes to length. For example, 2000
  // leaves 1970 content bytes, and initTestCase checks that the result is 2000 bytes long.
  const qint64 content = length - 20 - 4 - 3 - 4 + 1;  // "/a" and its NUL, one filler byte
  return layoutImage(0x10000, {{"/a", patternImage(content)}});
}

}  // namespace

class UpgradeCommandTest : public QObject {
  Q_OBJECT
 private slots:
  // Guards the arithmetic in webImage, which every byte and block count in the rows below relies
  // on.
  void initTestCase() { QCOMPARE(webImage(2000).size(), 2000); }

  void badUsage_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    // 1.bin is never written in these rows, so each one is refused on its arguments alone.
    const QStringList image{"upgrade", "1.bin"};
    QTest::newRow("no image") << QStringList{"upgrade", "--host", "127.0.0.1"}
                              << "exactly one IMAGE";
    QTest::newRow("no host") << image << "--host HOST or --hosts FILE is required";
    QTest::newRow("port not a number")
        << image + QStringList{"--host", "h", "--port", "abc"}
        << "webup upgrade: --port: 'abc' is not a number from 1 to 65535\n";
    // A trailing space is enough to refuse a port: the whole text must be the number.
    QTest::newRow("blank after the port") << image + QStringList{"--host", "h", "--port", "1501 "}
                                          << "--port: '1501 ' is not a number from 1 to 65535\n";
    QTest::newRow("port out of range") << image + QStringList{"--host", "h", "--port", "70000"}
                                       << "--port: '70000' is not a number from 1 to 65535\n";
    // A port given after the host's colon is held to the same range as --port, and 0 falls below
    // it.
    QTest::newRow("port out of range after the host")
        << image + QStringList{"--host", "h:0"}
        << "--host: 'h:0' has port '0', not a number from 1 to 65535\n";
    // --port and a port inside --host are accepted together only when they agree. Here they
    // differ.
    QTest::newRow("two different ports")
        << image + QStringList{"--host", "h:1501", "--port", "1902"}
        << "--port 1902 and --host h:1501 name different ports";
    QTest::newRow("no port after the colon")
        << image + QStringList{"--host", "h:"} << "--host: 'h:' has no port after the ':'";
    QTest::newRow("start without dump")
        << image + QStringList{"--host", "h", "--start", "100"} << "--start goes with --dump";
    // --force and --dump each pick which part of the file is sent, so only one of them may be
    // given.
    QTest::newRow("dump and force") << image + QStringList{"--host", "h", "--dump", "--force"}
                                    << "--force sends the whole file, --dump the image at its "
                                       "front: give one of them";
    QTest::newRow("key and force")
        << image + QStringList{"--host", "h", "--force", "--key", "k.pub"}
        << "--key checks a web image's signature: a file sent with --force is not read";
    // An IPv6 address opened with a bracket has to close it before the port.
    QTest::newRow("unclosed bracket")
        << image + QStringList{"--host", "[::1:1501"} << "--host: '[::1:1501' opens a '['";
    QTest::newRow("time-out not positive") << image + QStringList{"--host", "h", "--timeout", "0"}
                                           << "--timeout: '0' is not a whole number of "
                                              "milliseconds from 1 to 2147483647";
    // 99999999999 is beyond 2147483647, the largest time-out accepted.
    QTest::newRow("time-out too long")
        << image + QStringList{"--host", "h", "--timeout", "99999999999"} << "from 1 to 2147483647";
    QTest::newRow("device: bad listen")
        << QStringList{"device", "--listen", "nowhere"} << "--listen needs HOST:PORT";
    // The argument is a literal %1, and the message must show it exactly as typed.
    QTest::newRow("device: a '%1' typed stays as it is")
        << QStringList{"device", "--count", "%1"}
        << "--count: '%1' is not a number from 1 to 1000\n";
    QTest::newRow("device: unknown fault")
        << QStringList{"device", "--fault", "explode"} << "unknown fault 'explode'";
    // A fault that exists is never called unknown: what is wrong with it is said.
    QTest::newRow("device: fault number out of range")
        << QStringList{"device", "--fault", "close:99999"}
        << "--fault close:99999: 'close' takes a block number from 0 to 65535, not '99999'\n";
    // A fault that needs a number and one that takes none are each refused with their own message.
    QTest::newRow("device: fault without its number") << QStringList{"device", "--fault", "close"}
                                                      << "--fault close: 'close' needs a number: "
                                                         "close:N\n";
    QTest::newRow("device: fault that takes no number")
        << QStringList{"device", "--fault", "silent:3"}
        << "--fault silent:3: 'silent' takes no number\n";
    // Device offsets count from 0, so --count 2 has no device at offset 99.
    QTest::newRow("device: fault aimed where no device sits")
        << QStringList{"device", "--fault", "99=silent", "--count", "2"}
        << "--fault 99=silent: no device sits at offset 99; --count 2 runs offsets 0 to 1\n";
    // With two hosts, a --then-verify address must hold {host} or {port} so that each device is
    // asked at its own address.
    QTest::newRow("then-verify one address for many devices")
        << image + QStringList{"--host", "a", "--host", "b", "--then-verify", "http://a/"}
        << "--then-verify: 'http://a/' names no {host} or {port}: every device would be asked "
           "at one address";
    QTest::newRow("then-verify not http")
        << image + QStringList{"--host", "a", "--then-verify", "ftp://a/"} << "--then-verify: ";
  }
  // Usage errors end with exit code 2. A valid command that fails ends with 1, as in the tests
  // below.
  void badUsage() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const CommandResult result = runCommandAside(args);
    QCOMPARE(result.code, 2);
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
  }

  void help_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("mentions");
    // Each command's help must contain a phrase from its own options, not just the usage line.
    QTest::newRow("upgrade") << "upgrade"
                             << "microseconds since the connection began";
    QTest::newRow("device") << "device"
                            << "--verbose";
  }
  // --help succeeds and prints a usage line that names the command.
  void help() {
    QFETCH(QString, command);
    QFETCH(QString, mentions);
    const CommandResult result = runCommandAside({command, "--help"});
    QCOMPARE(result.code, 0);
    QVERIFY(result.out.startsWith("Usage: webup " + command));
    QVERIFY(result.out.contains(mentions));
  }

  // A file that would be refused anyway never uses up a device: no connection is made.
  void refusedBeforeConnecting_data() {
    QTest::addColumn<QByteArray>("bytes");  // "missing": no file
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("message");
    // A well-formed 2,000-byte image, which the rows below cut short or pad.
    const QByteArray good = webImage(2000);
    QTest::newRow("missing") << QByteArray("missing") << QStringList()
                             << "1.bin: No such file or directory\n";
    QTest::newRow("empty") << QByteArray() << QStringList()
                           << "1.bin is empty: there is nothing to send";
    QTest::newRow("empty, forced") << QByteArray() << QStringList{"--force"} << "is empty";
    QTest::newRow("a password file") << QByteArray("root:x:0:0:root:/root:/bin/bash\n")
                                     << QStringList() << "1.bin: Not a valid web image: at offset ";
    // Four bytes short of 2,000. The message estimates how many are missing and points to --force.
    QTest::newRow("cut short") << good.left(1996) << QStringList()
                               << "it looks truncated (4 bytes missing?) (--force sends";
    // --force would send the erased flash too: the way out is --dump.
    QTest::newRow("a dump") << good + QByteArray(1000, char(0xFF)) << QStringList()
                            << "; it has 1,000 bytes appended; if this is a dump read back from a "
                               "device, add --dump\n";
    // The bound is strict: a file of exactly the stated size is refused, even with --force.
    QTest::newRow("too large to number its blocks, forced")
        << QByteArray(33553920, 'w') << QStringList{"--force"}
        << "Image too large to send: it must be shorter than 33,553,920 bytes.";
  }
  void refusedBeforeConnecting() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, extra);
    QFETCH(QString, message);
    // The address given to the command really listens, so a refusal cannot come from a failed
    // connect.
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    TempTree tree;
    // The "missing" row passes a path inside the temporary folder without ever writing it.
    const QString image = bytes == "missing" ? tree.absolute("1.bin") : tree.write("1.bin", bytes);
    const CommandResult result =
        runCommandAside(QStringList{"upgrade", image, "--host",
                                    "127.0.0.1:" + QString::number(listener.serverPort())} +
                        extra);
    QCOMPARE(result.code, 1);
    QVERIFY2(result.err.startsWith("webup upgrade: "), qPrintable(result.err));
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    // Nothing reaches standard output: a refused file gets no plan line.
    QCOMPARE(result.out, QString());
    QVERIFY(firstConnectionIsNow(listener));  // the command made none
  }

  // A file of 3 GiB is refused by its size; it is never read into memory first.
  void hugeFileRefusedUnread() {
    TempTree tree;
    const QString huge = tree.write("huge.bin", {});
    QVERIFY(QFile::resize(huge, 3LL << 30));  // sparse: no room taken on the disk
    // Reads VmHWM, this process's peak resident size in kB, from /proc/self/status. It returns -1
    // if the line is absent.
    const auto peakMemory = [] {
      QFile status("/proc/self/status");
      status.open(QIODevice::ReadOnly);
      for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ')[0].toLongLong();
      return -1LL;
    };
    const qint64 before = peakMemory();
    const CommandResult result =
        runCommandAside({"upgrade", huge, "--host", "127.0.0.1", "--force"});
    QCOMPARE(result.err,
             QString("webup upgrade: Image too large to send: it must be shorter than 33,553,920 "
                     "bytes.\n"));
    // VmHWM only rises, so growth under 64 MiB while the command ran means the 3 GiB were not read
    // in.
    QVERIFY2(peakMemory() - before < 64 * 1024, "the file was read");  // in KiB
  }

  // closedPort gives a port with no listener. The error must name the address and the system's
  // refusal.
  void nothingListening() {
    TempTree tree;
    const CommandResult result =
        runCommandAside({"upgrade", tree.write("1.bin", webImage(2000)), "--host",
                         "127.0.0.1:" + QString::number(closedPort())});
    QCOMPARE(result.code, 1);
    QVERIFY2(result.err.contains("cannot connect to 127.0.0.1:"), qPrintable(result.err));
    QVERIFY2(result.err.contains("refused"), qPrintable(result.err));
  }

  // Every ending told as it is. The image is 2,000 bytes: blocks 0 to 3. Devices run in this
  // process; the command's own event loop serves them too.
  void endings_data() {
    QTest::addColumn<QString>("device");  // an emulator fault, or "peer:" a hostile device
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");  // after the plan line
    QTest::addColumn<QString>("err");  // a pattern
    // out is matched from the start of what follows the plan line. PORT becomes the device's port,
    // and the time may be any number with two decimals.
    QTest::newRow("complete") << "" << QStringList() << 0
                              << "sent 2,000 bytes in 4 blocks to 127.0.0.1:PORT in \\d+.\\d\\d s\n"
                              << "";
    // --verbose adds the connection states to standard error.
    QTest::newRow("complete, verbose")
        << "" << QStringList{"--verbose"} << 0 << "sent 2,000 bytes in 4 blocks"
        << "Connecting\nConnected\nNot Connected\n";
    // ready:1 has the emulator restart the transfer once. The run still completes, and the restart
    // is reported as a note.
    QTest::newRow("restarted, then complete")
        << "ready:1" << QStringList() << 0 << "sent 2,000 bytes in 4 blocks"
        << "webup upgrade: note: the device restarted the transfer at block 0 once\n";
    // With 512-byte blocks, a close at block 2 means blocks 0 and 1 went through: 1,024 of 2,000
    // bytes.
    QTest::newRow("device closes mid-way")
        << "close:2" << QStringList() << 1 << ""
        << "webup upgrade: the device closed the connection after 1,024 of 2,000 bytes "
           "\\(block 2 of 4\\)\n";
    // A reset at block 1 leaves 512 bytes sent. The pattern allows extra words between "closed the
    // connection" and "after".
    QTest::newRow("device resets mid-way")
        << "reset:1" << QStringList() << 1 << ""
        << "webup upgrade: the device closed the connection .*after 512 of 2,000 bytes "
           "\\(block 1 of 4\\)\n";
    // A device's kit checks the image before it confirms the last block: a refusal is every
    // block taken, then no confirmation.
    const QString refused =
        "webup upgrade: the device took every block \\(2,000 bytes in 4 blocks\\) but refused "
        "the image: it %1 instead of confirming the last block. Likely: the image is laid out "
        "for another address, it fails a content or hash check of the device \\(its "
        "manifest\\), it is meant for another device, or it is not signed, and the device "
        "takes only signed images\n";
    // %1 fills in how the refusal showed: a closed connection here, and silence past the time-out
    // in the next row.
    QTest::newRow("image refused, closed")
        << "keeper:refuse" << QStringList() << 1 << "" << refused.arg("closed the connection");
    // keeper:slow keeps checking for 1000 ms, longer than the 300 ms time-out, so the answer to
    // the last block never comes in time.
    QTest::newRow("image refused, silent")
        << "keeper:slow" << QStringList() << 1 << "" << refused.arg("said nothing for 300 ms");
    // past:0 asks for block 65,535 right after block 0, when only 512 bytes have been sent.
    QTest::newRow("past the end too soon")
        << "past:0" << QStringList() << 1 << ""
        << "webup upgrade: the device asked for block 65,535, past the end of the image, before "
           "it was sent all of it \\(512 of 2,000 bytes sent\\): it did not take the image "
           "whole\n";
    // silent never answers the greeting, so the wait ends at the 300 ms time-out.
    QTest::newRow("silence") << "silent" << QStringList() << 1 << ""
                             << "webup upgrade: the device did not answer the greeting in 300 ms\n";
    // split:1 answers block 1 in pieces. The 4 bytes that arrived are shown in hex, and the wait
    // still ends at 300 ms.
    QTest::newRow("answers in pieces")
        << "split:1" << QStringList() << 1 << ""
        << "webup upgrade: no answer in 300 ms to block 1 of 4, after 512 of 2,000 bytes; it sent "
           "4 bytes that are not an answer \\(00 04 00 01\\)\n";
    // The flood's byte count varies, so only its first bytes are fixed in the pattern.
    QTest::newRow("flood") << "peer:flood" << QStringList() << 1 << ""
                           << "webup upgrade: the device answered the greeting with [\\d,]+ bytes "
                              "that are not an answer \\(AA AA AA AA .*\\), then nothing in 300 "
                              "ms\n";
    // Connecting has its own deadline: the system would retry for minutes.
    QTest::newRow("a device that takes no connection")
        << "peer:full" << QStringList{"--connect-timeout", "300"} << 1 << ""
        << "webup upgrade: cannot connect to 127.0.0.1:\\d+: no connection within 300 ms "
           "\\(--connect-timeout\\)\n";
    // A device that keeps asking is stopped, and told once, not once a frame.
    QTest::newRow("a device that always starts over")
        << "peer:ready" << QStringList() << 1 << ""
        << "webup upgrade: stopped: the device restarted the transfer at block 0 4 times, after "
           "4 blocks; a transfer it keeps starting over would never end\n";
    // The message fixes the count at 16 requests for a 4-block image, so the point where the
    // command stops is fixed too.
    QTest::newRow("a device that asks for the same block for ever")
        << "peer:again" << QStringList() << 1 << ""
        << "webup upgrade: stopped: the device asked for 16 blocks for an image of 4 blocks \\(at "
           "block 1\\); a transfer it keeps asking for would never end\n";
    // A web server is no device, and is told from one by what it says.
    QTest::newRow("a web server") << "peer:http" << QStringList() << 1 << ""
                                  << "webup upgrade: 127.0.0.1:\\d+ is not a device: it answered "
                                     "the greeting with \"HTTP/1.1 400 Bad Request\" and closed "
                                     "the connection\n";
    // One that waits for the end of a request line is asked again, the greeting as a method.
    QTest::newRow("a web server that waits for a line end")
        << "peer:mhd" << QStringList() << 1 << ""
        << "webup upgrade: 127.0.0.1:\\d+ is not a device: it answered the greeting with "
           "\"HTTP/1.1 405 Method Not Allowed\" when the rest of a request line followed it, as a "
           "web server does "
           "\\(to the greeting alone it said nothing in 300 ms\\)\n";
  }
  void endings() {
    QFETCH(QString, device);
    QFETCH(QStringList, extra);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, err);
    DeviceEmulator emulator;
    // Only the peer the row names is created, so no other one listens during that row.
    std::optional<Flooder> flooder;
    std::optional<Device> looping;
    std::optional<FullQueue> full;
    quint16 port = 0;
    QByteArray received;
    ImageHttpServer mhd;  // a web server of its own, on libmicrohttpd
    QTcpServer web;       // answers anything as a web server does, then hangs up
    // Replies only once something arrives, so it answers the greeting and then closes.
    connect(&web, &QTcpServer::newConnection, [&] {
      QTcpSocket *socket = web.nextPendingConnection();
      connect(socket, &QTcpSocket::readyRead, [socket] {
        socket->readAll();
        socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
        socket->disconnectFromHost();
      });
    });
    if (device == "peer:flood") {
      flooder.emplace();
      port = flooder->port();
    } else if (device == "peer:http") {
      QVERIFY(web.listen(QHostAddress::LocalHost, 0));
      port = web.serverPort();
    } else if (device == "peer:mhd") {
      mhd.listen(QHostAddress::LocalHost, 0);
      port = mhd.port();
    } else if (device == "peer:full") {
      full.emplace();
      port = full->port();
    } else if (device == "peer:ready" || device == "peer:again") {
      // The row picks one of the two looping peers: one that always restarts, or one that asks for
      // the same block again.
      looping.emplace(device == "peer:ready" ? Peer::AlwaysReady : Peer::AsksAgain);
      port = looping->port();
    } else {
      // Every other row uses the emulator. A keeper that returns a message refuses the image, as
      // the refused rows expect.
      if (device == "keeper:refuse")
        emulator.setKeeper([](const QByteArray &) { return QString("another product"); });
      else if (device == "keeper:slow")  // a device still checking when the answer time is up
        emulator.setKeeper([](const QByteArray &) {
          QThread::msleep(1000);
          return std::optional<QString>();
        });
      else if (!device.isEmpty())
        emulator.setFault(*parseFault(device));
      emulator.listen(QHostAddress::LocalHost, 0);
      port = emulator.port();
      // When a transfer ends, the emulator reports the bytes it kept. After a complete run they
      // are compared with the image.
      connect(&emulator, &DeviceEmulator::transferEnded,
              [&](const DeviceEmulator::Outcome &o) { received = o.image; });
    }
    TempTree tree;
    const QByteArray image = webImage(2000);
    const QString address = "127.0.0.1:" + QString::number(port);
    // --timeout 300 sets the wait that the err patterns give as 300 ms.
    const CommandResult result = runCommandAside(
        QStringList{"upgrade", tree.write("1.bin", image), "--host", address, "--timeout", "300"} +
        extra);
    QCOMPARE(result.code, code);
    // The plan line comes first on every row, failed ones included. 00010000 is the address
    // webImage lays the file out for.
    const QString plan = "sending " + tree.absolute("1.bin") +
                         ": 1 file, 2,000 bytes in 4 blocks, laid out for 00010000, to " + address +
                         "\n";
    QVERIFY2(result.out.startsWith(plan), qPrintable(result.out));
    const QString rest = result.out.mid(plan.size());
    // out is anchored only at its start, while err is anchored at both ends and must match in
    // full.
    QVERIFY2(QRegularExpression("^" + QString(out).replace("PORT", QString::number(port)))
                 .match(rest)
                 .hasMatch(),
             qPrintable(rest));
    QVERIFY2(QRegularExpression("^" + err + "$").match(result.err).hasMatch(),
             qPrintable(result.err));
    // QTRY_VERIFY polls, because the emulator's report of the ended transfer may arrive after the
    // command has returned.
    if (code == 0) QTRY_VERIFY(received == image);
  }

  // A device that stops reading but keeps acknowledging never gets " complete" for an image
  // it did not take. Which ending it gets depends on the pace of its blind acks: the time-out
  // while our frames wait to leave, or one of its acks running past the end first.
  void deviceThatStopsReading() {
    // This peer never reads what it is sent, so received() stays 0 whichever ending comes.
    Device device(Peer::StopsReading);
    TempTree tree;
    const CommandResult result =
        runCommandAside({"upgrade", tree.write("1.bin", webImage(16 << 20)), "--host",
                         "127.0.0.1:" + QString::number(device.port()), "--timeout", "300"});
    QCOMPARE(result.code, 1);
    // Either ending described above is accepted: the time-out text or the past-the-end text.
    QVERIFY2(
        result.err.startsWith("webup upgrade: no answer in 300 ms to block ") ||
            result.err.contains(QRegularExpression(
                "^webup upgrade: the device asked for block [\\d,]+, past the end of the image, "
                "before it was sent all of it")),
        qPrintable(result.err));
    QCOMPARE(device.received(), 0);
  }

  // --force sends any file byte for byte, and --trace writes one line per frame each way.
  void forcedAndTraced() {
    DeviceEmulator emulator;
    emulator.listen(QHostAddress::LocalHost, 0);
    QByteArray received;
    connect(&emulator, &DeviceEmulator::transferEnded,
            [&](const DeviceEmulator::Outcome &o) { received = o.image; });
    TempTree tree;
    // 1,025 bytes make two full 512-byte blocks and one block of a single byte, 3 in all. It is no
    // web image, so only --force lets it through.
    const QByteArray payload = patternImage(1025);  // no web image
    const QString trace = tree.absolute("trace.txt");
    const CommandResult result =
        runCommandAside({"upgrade", tree.write("fw.bin", payload), "--host", "127.0.0.1", "--port",
                         QString::number(emulator.port()), "--force", "--trace", trace});
    QCOMPARE(result.code, 0);
    QVERIFY2(result.out.startsWith("sending " + tree.absolute("fw.bin") +
                                   " as it is: 1,025 bytes in 3 blocks, to 127.0.0.1:"),
             qPrintable(result.out));
    QTRY_VERIFY(received == payload);
    QFile file(trace);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromLatin1(file.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 8);  // greeting, ready, then three blocks and their acks
    // Each trace line holds a leading number, > for sent or < for received, the frame's size, then
    // at most its first 16 bytes in hex.
    const QRegularExpression line("^\\d+ ([<>]) (\\d+)((?: [0-9a-f]{2}){0,16})$");
    // A block frame is 4 bytes of header plus the block's data: 516 for a full block, 5 for the
    // last one, whose single byte is payload.mid(1024). The empty entry leaves the second block's
    // frame to the pattern alone.
    const QStringList expected{"> 6 ff ff ff ff ff ff",
                               "< 4 aa aa aa aa",
                               "> 516 00 03 00 00 " + payload.left(12).toHex(' '),
                               "< 4 00 04 00 00",
                               "",
                               "< 4 00 04 00 01",
                               "> 5 00 03 00 02 " + payload.mid(1024).toHex(' '),
                               "< 4 00 04 00 02"};
    for (int i = 0; i < lines.size(); ++i) {
      QVERIFY2(line.match(lines[i]).hasMatch(), qPrintable(lines[i]));
      // section(' ', 1) drops the leading number, so only direction, size and bytes are compared.
      if (!expected[i].isEmpty()) QCOMPARE(lines[i].section(' ', 1), expected[i]);
    }
  }

  // --dump sends the image at the front of a dump, never the erased flash after it; a name
  // reaches the terminal escaped.
  void sendsTheImageOfADump() {
    DeviceEmulator emulator;
    emulator.listen(QHostAddress::LocalHost, 0);
    QByteArray received;
    connect(&emulator, &DeviceEmulator::transferEnded,
            [&](const DeviceEmulator::Outcome &o) { received = o.image; });
    TempTree tree;
    // The file name holds an escape sequence. The plan line must show it as the text \x1B instead
    // of passing it to the terminal.
    const QString dump =
        tree.write("dump\x1b[2J.bin", webImage(2000) + QByteArray(3000, char(0xFF)));
    // 3,000 erased bytes follow a 2,000-byte image. --dump sends only the image, and the trailing
    // bytes earn a note on standard error.
    const CommandResult result = runCommandAside({"upgrade", dump, "--host", "127.0.0.1", "--port",
                                                  QString::number(emulator.port()), "--dump"});
    QCOMPARE(result.code, 0);
    QCOMPARE(result.err, QString("webup upgrade: note: after the image: 3,000 bytes, all erased "
                                 "(0xFF)\n"));
    QVERIFY2(result.out.startsWith("sending " + tree.absolute("dump\\x1B[2J.bin") +
                                   ": 1 file, 2,000 bytes in 4 blocks"),
             qPrintable(result.out));
    // The emulator gets exactly the image, not the 5,000-byte file.
    QTRY_VERIFY(received == webImage(2000));
  }

  // An image whose manifest does not match it is sent all the same, as a device whose kit
  // checks none takes it, and said first: a device that checks it will refuse it.
  void notesAManifestThatDoesNotMatch() {
    DeviceEmulator emulator;  // takes any image, as such a device does
    emulator.listen(QHostAddress::LocalHost, 0);
    TempTree tree;
    // A one-file image with a manifest, laid out at 0x10000.
    QByteArray image = manifestImage({{"/index.htm", "<p>hello</p>"}}, 0x10000);
    // Changing one letter keeps the size the same but breaks the SHA-256 that the manifest lists
    // for /index.htm.
    image.replace(image.indexOf("hello"), 5, "hellO");
    const CommandResult result =
        runCommandAside({"upgrade", tree.write("worn.bin", image), "--host", "127.0.0.1", "--port",
                         QString::number(emulator.port())});
    // The mismatch is only a note: the exit code stays 0.
    QCOMPARE(result.code, 0);
    QCOMPARE(result.err,
             QString("webup upgrade: note: /index.htm: its bytes do not have the SHA-256 the "
                     "manifest lists; a device that checks the manifest refuses this image\n"));
  }

  void deviceRefusesASaveItCannotMake() {
    const CommandResult result =
        runCommandAside({"device", "--listen", "127.0.0.1:0", "--save", "/nonexistent/x.bin"});
    QCOMPARE(result.code, 1);
    QVERIFY2(result.err.startsWith("webup device: --save: cannot write into /nonexistent"),
             qPrintable(result.err));
  }

  // Both commands as processes of their own: the device saves exactly what was sent.
  void deviceCommand_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("upgradeCode");
    QTest::addColumn<int>("deviceCode");
    QTest::newRow("complete image saved") << "" << 0 << 0;
    QTest::newRow("ready in the middle, still complete") << "ready:1" << 0 << 0;
    QTest::newRow("closed after block 1: nothing saved") << "close:1" << 1 << 1;
    QTest::newRow("acked past the end: nothing saved") << "past:0" << 1 << 1;
  }
  void deviceCommand() {
    QFETCH(QString, fault);
    QFETCH(int, upgradeCode);
    QFETCH(int, deviceCode);
    TempTree tree;
    const QString saved = tree.absolute("got.bin");
    // The device runs as a process of its own, saving what it takes to got.bin, with the row's
    // fault if there is one.
    DeviceProcess device(QStringList{"--save", saved} +
                         (fault.isEmpty() ? QStringList() : QStringList{"--fault", fault}));
    // The test goes on only once the device has reported a port.
    QVERIFY(device.port != 0);
    // 1,800 bytes make 4 blocks, the last one short: three of 512 and one of 264.
    const QByteArray image = webImage(1800);
    QProcess upgrade;
    // The client's own answer time: the device syncs its file to the disk before it confirms the
    // last block, and a busy disk's sync can take longer than a short one.
    upgrade.start(WEBUP_BINARY, {"upgrade", tree.write("1.bin", image), "--host", "127.0.0.1",
                                 "--port", QString::number(device.port)});
    QVERIFY(upgrade.waitForFinished(10000));
    QCOMPARE(upgrade.exitCode(), upgradeCode);
    // finish() returns the device's exit code, which is 1 in the rows where the transfer breaks
    // off.
    QCOMPARE(device.finish(), deviceCode);
    // The device's own output tells a complete image from an incomplete transfer.
    const QByteArray report = device.process.readAll();
    if (deviceCode == 0) {
      QFile file(saved);
      QVERIFY(file.open(QIODevice::ReadOnly));
      QVERIFY(file.readAll() == image);
      QVERIFY2(report.contains("image complete: 1,800 bytes"), report.constData());
    } else {
      // A broken transfer leaves no file behind, not even part of one.
      QVERIFY(!QFile::exists(saved));
      QVERIFY2(report.contains("transfer incomplete"), report.constData());
    }
  }
};

QTEST_GUILESS_MAIN(UpgradeCommandTest)
#include "upgrade_command_test.moc"
