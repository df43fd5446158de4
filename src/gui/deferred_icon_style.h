#pragma once

#include <QProxyStyle>

// The platform's own style, but the icons of a tool bar's extension button are read only when
// one is drawn. QMenuBar asks for such an icon while it is built, and reading its PNG makes Qt
// load every image format plugin (GIF, ICO, JPEG and libjpeg): milliseconds of the window's
// start-up, and memory, for a button that a bar of one item never shows. Everything else is the
// base style's, so the window looks exactly as it does without this.
class DeferredIconStyle : public QProxyStyle {
 public:
  QIcon standardIcon(StandardPixmap icon, const QStyleOption *option = nullptr,
                     const QWidget *widget = nullptr) const override;
};
