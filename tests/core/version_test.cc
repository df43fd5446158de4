/*
 * Checks that GetAppVersion returns the build's WEBUP_RELEASE string, and that captionWithVersion
 * joins a title, a space, "V" and the version, for English and Chinese titles alike.
 */
#include "core/version.h"

#include <QTest>

class VersionTest : public QObject {
  Q_OBJECT
 private slots:
  // The build's own, so that a release changes no test; the fourth number stays out.
  void versionIsTheProjectsMajorMinorRelease() {
    QCOMPARE(GetAppVersion(), QString(WEBUP_RELEASE));
  }

  void caption_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("expected");
    QTest::newRow("English") << "Olvex Upgrade Html For Test"
                             << "1.1.0"
                             << "Olvex Upgrade Html For Test V1.1.0";
    QTest::newRow("Chinese") << "Olvex网页固件升级工具研发测试"
                             << "1.1.0"
                             << "Olvex网页固件升级工具研发测试 V1.1.0";
    // An empty version still leaves the "V": the title plus "" gives "Olvex Upgrade Html For Test
    // V".
    QTest::newRow("no version") << "Olvex Upgrade Html For Test"
                                << ""
                                << "Olvex Upgrade Html For Test V";
  }
  void caption() {
    QFETCH(QString, title);
    QFETCH(QString, version);
    QFETCH(QString, expected);
    QCOMPARE(captionWithVersion(title, version), expected);
  }
};

// Builds a QCoreApplication rather than a QApplication, so these tests need no display.
QTEST_GUILESS_MAIN(VersionTest)
#include "version_test.moc"
