/*
 * Tests the byte frames of the upload protocol and the reading of answers. Frame builders make the
 * hello, ready, ack and data frames. classifyAnswer sorts one received batch into Ack, Ready or
 * None, and nextBlock turns that answer into the block to send next. percentBefore gives the
 * progress shown before a block is sent. The hex helper turns hex text into bytes, so expected
 * frames read as written.
 */
#include "core/protocol.h"

#include <QTest>

using namespace protocol;

namespace {
QByteArray hex(const char *text) { return QByteArray::fromHex(text); }
}  // namespace

class ProtocolTest : public QObject {
  Q_OBJECT
 private slots:
  void frames() {
    QCOMPARE(HelloFrame(), hex("FFFFFFFFFFFF"));
    QCOMPARE(ReadyFrame(), hex("AAAAAAAA"));
    // An ack is the mark 0004 followed by a 16-bit block number, high byte first: 0x01FF becomes
    // 01 FF.
    QCOMPARE(AckFrame(0x01FF), hex("000401FF"));
    // A data frame is the mark 0003, the block number 0102, then the payload bytes.
    QCOMPARE(DataFrame(0x0102, hex("AB")), hex("00030102AB"));
  }

  // A batch is classified only when it is exactly one frame; two frames together, part of one, or
  // a frame with a single byte changed gives None.
  void classifyAnswer_data() {
    QTest::addColumn<QByteArray>("batch");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("number");
    QTest::newRow("ack 0") << hex("00040000") << int(Answer::Ack) << 0;
    // 01 02 read high byte first is 258.
    QTest::newRow("ack 258") << hex("00040102") << int(Answer::Ack) << 258;
    QTest::newRow("ack 65535") << hex("0004FFFF") << int(Answer::Ack) << 65535;
    QTest::newRow("ready") << hex("AAAAAAAA") << int(Answer::Ready) << 0;
    QTest::newRow("two readies together") << hex("AAAAAAAAAAAAAAAA") << int(Answer::None) << 0;
    QTest::newRow("two acks together") << hex("0004000000040001") << int(Answer::None) << 0;
    QTest::newRow("first half of an ack") << hex("0004") << int(Answer::None) << 0;
    QTest::newRow("second half of an ack") << hex("0000") << int(Answer::None) << 0;
    QTest::newRow("five AA") << hex("AAAAAAAAAA") << int(Answer::None) << 0;
    QTest::newRow("three AA") << hex("AAAAAA") << int(Answer::None) << 0;
    QTest::newRow("data header") << hex("00030000") << int(Answer::None) << 0;
    QTest::newRow("ack mark off by one byte") << hex("01040000") << int(Answer::None) << 0;
    QTest::newRow("almost ready") << hex("AAAAAAAB") << int(Answer::None) << 0;
    QTest::newRow("greeting echoed") << hex("FFFFFFFFFFFF") << int(Answer::None) << 0;
    QTest::newRow("nothing") << QByteArray() << int(Answer::None) << 0;
  }
  void classifyAnswer() {
    QFETCH(QByteArray, batch);
    QFETCH(int, kind);
    QFETCH(int, number);
    const Answer answer = protocol::classifyAnswer(batch);
    QCOMPARE(int(answer.kind), kind);
    // The number is compared only for acks, since the other kinds carry none.
    if (kind == Answer::Ack) QCOMPARE(int(answer.number), number);
  }

  void nextBlock_data() {
    QTest::addColumn<QByteArray>("batch");
    QTest::addColumn<quint32>("block");
    // Ready asks for block 0, and each ack n asks for n+1; ack 65535 gives 65536, which fits in
    // quint32 and lies past any 16-bit block number.
    QTest::newRow("ready asks for block 0") << hex("AAAAAAAA") << 0u;
    QTest::newRow("ack 0 asks for block 1") << hex("00040000") << 1u;
    QTest::newRow("ack 255 asks for block 256") << hex("000400FF") << 256u;
    QTest::newRow("ack 65535 asks past every image") << hex("0004FFFF") << 65536u;
  }
  void nextBlock() {
    QFETCH(QByteArray, batch);
    QFETCH(quint32, block);
    QCOMPARE(protocol::nextBlock(protocol::classifyAnswer(batch)), block);
  }

  void percentBefore_data() {
    QTest::addColumn<quint32>("block");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("percent");  // -1: no value
    QTest::newRow("block 0") << 0u << 1000ll << 0;
    // The rows put 512 bytes before each block and truncate the percent: block 256 has 131072
    // bytes before it, and of 200000 that is 65.536, shown as 65.
    QTest::newRow("512 of 1000 truncates to 51") << 1u << 1000ll << 51;
    QTest::newRow("512 of 1024") << 1u << 1024ll << 50;
    QTest::newRow("header-only block shows 100") << 2u << 1024ll << 100;
    QTest::newRow("131072 of 200000") << 256u << 200000ll << 65;
    QTest::newRow("14848 of 25600 is exactly 58") << 29u << 25600ll << 58;
    QTest::newRow("last block of the largest image") << 65534u << 33553919ll << 99;
    // An image of size 0 has no share at all, which the test maps to -1.
    QTest::newRow("empty image has no share") << 0u << 0ll << -1;
  }
  void percentBefore() {
    QFETCH(quint32, block);
    QFETCH(qint64, size);
    QFETCH(int, percent);
    QCOMPARE(protocol::percentBefore(block, size).value_or(-1), percent);
  }
};

QTEST_GUILESS_MAIN(ProtocolTest)
#include "protocol_test.moc"
