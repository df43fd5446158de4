// The style that reads the menu bar's overflow icon late: the window's menu bar no longer makes
// Qt load the image format plugins, and the icon, once drawn, is the base style's own.
#include "gui/deferred_icon_style.h"

#include <QApplication>
#include <QFile>
#include <QMenuBar>
#include <QPainter>
#include <QTest>

namespace {
bool imagePluginsLoaded() {
  QFile maps("/proc/self/maps");
  return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/imageformats/libq");
}

QImage painted(const QIcon &icon) {
  QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    icon.paint(&painter, QRect(0, 0, 16, 16));
  }
  return image;
}
}  // namespace

class DeferredIconStyleTest : public QObject {
  Q_OBJECT
 private slots:
  // First, before anything in this process has read an image.
  void aMenuBarLoadsNoImagePlugin() {
    QVERIFY(!imagePluginsLoaded());
    QApplication::setStyle(new DeferredIconStyle);
    QMenuBar bar;
    bar.addAction("中文");
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QVERIFY(!imagePluginsLoaded());
  }

  void sameIconsAsTheBaseStyle_data() {
    QTest::addColumn<int>("icon");
    QTest::newRow("horizontal extension") << int(QStyle::SP_ToolBarHorizontalExtensionButton);
    QTest::newRow("vertical extension") << int(QStyle::SP_ToolBarVerticalExtensionButton);
  }
  void sameIconsAsTheBaseStyle() {
    QFETCH(int, icon);
    const auto which = QStyle::StandardPixmap(icon);
    DeferredIconStyle deferred;
    QProxyStyle base;
    const QIcon late = deferred.standardIcon(which), early = base.standardIcon(which);
    QVERIFY(!early.isNull());
    QCOMPARE(late.availableSizes(), early.availableSizes());
    for (const qreal ratio : {1.0, 1.5, 2.0}) {
      const QPixmap a = late.pixmap(QSize(16, 16), ratio), b = early.pixmap(QSize(16, 16), ratio);
      QCOMPARE(a.size(), b.size());
      QCOMPARE(a.devicePixelRatio(), b.devicePixelRatio());
      QCOMPARE(a.toImage(), b.toImage());
    }
    const QImage drawn = painted(late);
    QCOMPARE(drawn, painted(early));
    QImage blank(16, 16, QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::transparent);
    QVERIFY(drawn != blank);
  }

  // An icon kept after its style is gone is empty, never a read of what was freed.
  void outlivesItsStyle() {
    QIcon kept;
    {
      DeferredIconStyle style;
      kept = style.standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton);
    }
    QVERIFY(kept.pixmap(16).isNull());
  }
};

QTEST_MAIN(DeferredIconStyleTest)
#include "deferred_icon_style_test.moc"
