/*
 * Checks how TLangList answers GetLang once LoadUpgradeLang has filled it, and how it settles a
 * key added twice. Each lookup row loads a fresh table, flips ChineseMode the given number of
 * times and compares one answer. The rows expect keys to match in any case, and either of a row's
 * texts to find that row's text in the current language. They expect only whole keys or texts to
 * match, and anything unmatched, the empty string included, to come back as given.
 */
#include "core/lang.h"

#include <QTest>

#include "core/lang_rows.h"

class LangTest : public QObject {
  Q_OBJECT
 private slots:
  void lookup_data() {
    QTest::addColumn<int>("switches");  // uses of the language switch before the lookup
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    // With zero switches the English text is expected, so a fresh table must start with
    // ChineseMode false.
    QTest::newRow("upgrade at start") << 0 << "lang_Upgrade"
                                      << "Upgrade";
    QTest::newRow("upgrade after a switch") << 1 << "lang_Upgrade"
                                            << "升级";
    QTest::newRow("upgrade after switching back") << 2 << "lang_Upgrade"
                                                  << "Upgrade";
    QTest::newRow("key in capitals") << 0 << "LANG_UPGRADE"
                                     << "Upgrade";
    QTest::newRow("key in capitals, Chinese") << 1 << "LANG_UPGRADE"
                                              << "升级";
    QTest::newRow("English text in Chinese mode") << 1 << "Port"
                                                  << "端口";
    QTest::newRow("Chinese text in English mode") << 0 << "端口"
                                                  << "Port";
    QTest::newRow("English text in other case") << 1 << "pORT"
                                                << "端口";
    // Looking up "English" yields "Chinese" in English mode but "English" in Chinese mode, so the
    // answer is the text for the current mode, whichever of the row's texts was matched.
    QTest::newRow("'English' is row 3's Chinese text") << 0 << "English"
                                                       << "Chinese";
    QTest::newRow("'English' in Chinese mode") << 1 << "English"
                                               << "English";
    // A key that matches no row whole is returned unchanged rather than matched by its beginning.
    QTest::newRow("beginning of a key") << 0 << "lang_Label"
                                        << "lang_Label";
    QTest::newRow("beginning of a key, Chinese") << 1 << "lang_Label"
                                                 << "lang_Label";
    QTest::newRow("unknown key") << 0 << "lang_NoSuchRow"
                                 << "lang_NoSuchRow";
    QTest::newRow("unknown text, Chinese") << 1 << "Hello"
                                           << "Hello";
    QTest::newRow("empty string") << 0 << ""
                                  << "";
    QTest::newRow("empty string, Chinese") << 1 << ""
                                           << "";
    QTest::newRow("row nobody shows") << 0 << "lang_lbl_ver"
                                      << "Select Product";
    // Texts come back untrimmed, with leading spaces and full-width punctuation exactly as stored.
    QTest::newRow("leading space kept") << 1 << "lang_NoConn"
                                        << " 未连接";
    QTest::newRow("full-width mark kept") << 0 << "lang_Input"
                                          << "StartAddress or MaxLength is null！";
    QTest::newRow("key wins over texts") << 1 << "lang_Main_AppTitle"
                                         << "Olvex网页固件升级工具研发测试";
  }
  void lookup() {
    QFETCH(int, switches);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    TLangList table;
    LoadUpgradeLang(table);
    // Each pass flips the mode, so an even count ends in English and an odd count in Chinese; the
    // table is rebuilt for every row, so no mode carries over between rows.
    for (int i = 0; i < switches; ++i) table.ChineseMode = !table.ChineseMode;
    QCOMPARE(table.GetLang(key), expected);
  }

  void firstRowAddedWinsForRepeatedKeys_data() {
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    QTest::newRow("key, English") << false << "lang_Twice"
                                  << "first";
    QTest::newRow("key, Chinese") << true << "lang_Twice"
                                  << "第一";
    QTest::newRow("key in other case") << false << "LANG_twice"
                                       << "first";
    QTest::newRow("second row's text finds the second row") << true << "second"
                                                            << "第二";
  }
  void firstRowAddedWinsForRepeatedKeys() {
    QFETCH(bool, chinese);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    TLangList table;
    // Two rows share a key: lookups by that key, in any case, expect the first row's texts, while
    // looking up the second row's own English text still reaches the second row.
    table.AddLang("lang_Twice", "第一", "first");
    table.AddLang("lang_Twice", "第二", "second");
    table.ChineseMode = chinese;
    QCOMPARE(table.GetLang(key), expected);
  }
};

QTEST_GUILESS_MAIN(LangTest)
#include "lang_test.moc"
