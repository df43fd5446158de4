// Renders the main window as the user first sees it, then after one language switch.
// Usage: window_screenshot ENGLISH.png CHINESE.png
#include <QApplication>
#include <QPixmap>
#include <QTest>
#include <cstdio>

#include "gui/tform1.h"

namespace {
bool save(TForm1 &form, const char *path) {
  QApplication::processEvents();
  if (form.grab().save(QString::fromLocal8Bit(path))) return true;
  std::fprintf(stderr, "window_screenshot: cannot write %s\n", path);
  return false;
}
}  // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  if (argc != 3) {
    std::fputs("Usage: window_screenshot ENGLISH.png CHINESE.png\n", stderr);
    return 2;
  }
  TForm1 form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) {
    std::fputs("window_screenshot: the window was never shown\n", stderr);
    return 1;
  }
  if (!save(form, argv[1])) return 1;
  form.CN1Click();
  if (!save(form, argv[2])) return 1;
  return 0;
}
