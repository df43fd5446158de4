#include "gui/deferred_icon_style.h"

#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <functional>
#include <optional>

namespace {
// An icon made by `make` the first time anything needs its pixels, its sizes or its name.
class DeferredIconEngine : public QIconEngine {
 public:
  explicit DeferredIconEngine(std::function<QIcon()> make) : make_(std::move(make)) {}

  void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override {
    icon().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  // QIcon comes here only for a ratio of 1, and to scaledPixmap() with the size in device
  // pixels otherwise; each goes on to the real icon as it came.
  QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
    return icon().pixmap(size, 1.0, mode, state);
  }
  QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state,
                       qreal scale) override {
    return icon().pixmap(size / scale, scale, mode, state);
  }
  QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
    return icon().actualSize(size, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return icon().availableSizes(mode, state);
  }
  QString iconName() override { return icon().name(); }
  // Asked while a button is laid out: answered without reading the icon, which a style's
  // standard icon never leaves empty.
  bool isNull() override { return icon_ ? icon_->isNull() : false; }
  void addPixmap(const QPixmap &pixmap, QIcon::Mode mode, QIcon::State state) override {
    icon().addPixmap(pixmap, mode, state);
  }
  void addFile(const QString &file, const QSize &size, QIcon::Mode mode,
               QIcon::State state) override {
    icon().addFile(file, size, mode, state);
  }
  QIconEngine *clone() const override { return new DeferredIconEngine(*this); }

 private:
  QIcon &icon() {
    if (!icon_) icon_ = make_();
    return *icon_;
  }

  std::function<QIcon()> make_;
  std::optional<QIcon> icon_;
};
}  // namespace

QIcon DeferredIconStyle::standardIcon(StandardPixmap icon, const QStyleOption *option,
                                      const QWidget *widget) const {
  if (icon != SP_ToolBarHorizontalExtensionButton && icon != SP_ToolBarVerticalExtensionButton)
    return QProxyStyle::standardIcon(icon, option, widget);
  // The option and the widget are the caller's and may be gone by then; these icons need
  // neither. The base style goes with this one: an icon kept longer is then empty.
  const QPointer<QStyle> base = baseStyle();
  return QIcon(new DeferredIconEngine(
      [base, icon] { return base ? base->standardIcon(icon, nullptr, nullptr) : QIcon(); }));
}
