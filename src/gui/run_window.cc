#include "gui/run_window.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include "gui/tform1.h"

namespace {
// For the start-up benchmark: with WEBUP_EXIT_AFTER_PAINT=1 the program ends as soon as the window
// has been painted for the first time.
class ExitAfterFirstPaint : public QObject {
 public:
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() == QEvent::Paint && !armed_) {
      armed_ = true;
      // Queued, so that the paint in progress finishes and reaches the screen first.
      QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }
    return false;
  }

 private:
  bool armed_ = false;
};
}  // namespace

int runWindow(int &argc, char **argv, const WindowOptions &options) {
  QApplication app(argc, argv);
  TForm1 form;
  applyWindowOptions(options, form);
  ExitAfterFirstPaint exitAfterPaint;
  if (qEnvironmentVariableIntValue("WEBUP_EXIT_AFTER_PAINT") == 1)
    form.installEventFilter(&exitAfterPaint);
  form.show();
  return QApplication::exec();
}
