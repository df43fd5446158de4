// The JSON every --json and --events line is built with: keys in the order written, the
// spacing webup prints, and any text in it escaped whole.
#include "cli/text/json_writer.h"

#include <QTest>

class JsonWriterTest : public QObject {
  Q_OBJECT
 private slots:
  void strings_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("json");
    QTest::newRow("plain") << "/index.htm"
                           << "\"/index.htm\"";
    QTest::newRow("quote and backslash") << "a\"b\\c"
                                         << "\"a\\\"b\\\\c\"";
    QTest::newRow("control characters") << "a\nb\x01"
                                        << "\"a\\u000ab\\u0001\"";
    // %1, %2 and %L3 are QString::arg place markers; they must come out as written, so nothing is
    // substituted into the text or around it.
    QTest::newRow("place markers stay") << "/%1%2 %L3.htm"
                                        << "\"/%1%2 %L3.htm\"";
    // Characters outside ASCII are written as they are; only quote, backslash and control
    // characters are escaped.
    QTest::newRow("not ASCII") << QString::fromUtf8("/说明") << QString::fromUtf8("\"/说明\"");
  }
  // Each text alone and then between numbers: nothing around it is filled in from it.
  void strings() {
    QFETCH(QString, text);
    QFETCH(QString, json);
    QCOMPARE(jsonString(text), json);
    // Numbers on both sides check that the string sits between them in the order written, each
    // pair separated by a comma and a space.
    QCOMPARE(JsonObject().number("a", 1).string("name", text).number("b", 2).text(),
             "{\"a\": 1, \"name\": " + json + ", \"b\": 2}");
  }

  void values() {
    JsonArray files;
    // 1 << 40 is 1099511627776, past 32 bits, so the size must be written as a full 64-bit number.
    files.add(JsonObject().string("name", "/a").number("size", quint64(1) << 40));
    // An empty object inside an array is written as {}.
    files.add(JsonObject());
    // An empty optional writes null; an optional holding 0xFFFFFFFF writes 4294967295 with no sign
    // wrap, and a negative qint64 keeps its minus sign.
    const JsonObject object = JsonObject()
                                  .boolean("same", false)
                                  .number("room", std::optional<qint64>())
                                  .number("start", std::optional<quint32>(0xFFFFFFFFu))
                                  .number("over", qint64(-3))
                                  .boolean("verified", std::optional<bool>())
                                  .number("seconds", 0.25)
                                  .fixed("took", 2.0, 3)
                                  .object("inner", JsonObject().boolean("ok", true))
                                  .array("files", files)
                                  .array("none", JsonArray());
    // fixed with 3 digits writes 2.0 as 2.000, while number writes 0.25 in its short form; an
    // empty array is written as [].
    QCOMPARE(object.text(),
             "{\"same\": false, \"room\": null, \"start\": 4294967295, \"over\": -3, "
             "\"verified\": null, \"seconds\": 0.25, \"took\": 2.000, \"inner\": {\"ok\": true}, "
             "\"files\": [{\"name\": \"/a\", \"size\": 1099511627776}, {}], \"none\": []}");
  }

  void appendKeepsOrder() {
    JsonObject line;
    line.string("event", "plan").number("ms", 5);
    // append adds the other object's keys after the existing ones in their own order, z before a,
    // not sorted.
    QCOMPARE(line.append(JsonObject().number("z", 1).number("a", 2)).text(),
             "{\"event\": \"plan\", \"ms\": 5, \"z\": 1, \"a\": 2}");
  }
};

QTEST_GUILESS_MAIN(JsonWriterTest)
#include "json_writer_test.moc"
