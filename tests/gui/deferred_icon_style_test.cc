// The style that reads the menu bar's overflow icon late still gives the very icon the base
// style gives, when one is finally drawn.
#include "gui/deferred_icon_style.h"

#include <QApplication>
#include <QPainter>
#include <QTest>

class DeferredIconStyleTest : public QObject {
  Q_OBJECT
 private slots:
  void sameIconsAsTheBaseStyle_data() {
    QTest::addColumn<int>("icon");
    QTest::newRow("horizontal extension") << int(QStyle::SP_ToolBarHorizontalExtensionButton);
    QTest::newRow("vertical extension") << int(QStyle::SP_ToolBarVerticalExtensionButton);
    QTest::newRow("an icon it leaves alone") << int(QStyle::SP_DialogOkButton);
  }
  void sameIconsAsTheBaseStyle() {
    QFETCH(int, icon);
    const auto which = QStyle::StandardPixmap(icon);
    DeferredIconStyle deferred;
    QProxyStyle base;
    const QIcon late = deferred.standardIcon(which), early = base.standardIcon(which);
    QVERIFY(!early.isNull());
    QCOMPARE(late.availableSizes(), early.availableSizes());
    QCOMPARE(late.pixmap(16).toImage(), early.pixmap(16).toImage());
    // Painted straight through the engine, as a tool button paints it, and not blank.
    const auto painted = [](const QIcon &i) {
      QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      {
        QPainter painter(&image);
        i.paint(&painter, QRect(0, 0, 16, 16));
      }
      return image;
    };
    const QImage drawn = painted(late);
    QCOMPARE(drawn, painted(early));
    QImage blank(16, 16, QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::transparent);
    QVERIFY(drawn != blank);
  }
};

QTEST_MAIN(DeferredIconStyleTest)
#include "deferred_icon_style_test.moc"
