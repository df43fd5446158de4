#include "gui/run_window.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "gui/tform1.h"
#include "gui/window_options.h"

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

int runWindow(int &argc, char **argv) {
  // Options are read before the application object exists, so --help and --version work without a
  // display. Qt's own settings come from its environment (QT_QPA_PLATFORM and the like).
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const WindowStart start = parseWindowOptions(arguments);
  if (start.exitCode) {
    std::fputs(start.message.toLocal8Bit().constData(), *start.exitCode == 0 ? stdout : stderr);
    return *start.exitCode;
  }

  QApplication app(argc, argv);
  TForm1 form;
  applyWindowOptions(start.options, form);
  ExitAfterFirstPaint exitAfterPaint;
  if (qEnvironmentVariableIntValue("WEBUP_EXIT_AFTER_PAINT") == 1)
    form.installEventFilter(&exitAfterPaint);
  form.show();
  return QApplication::exec();
}
