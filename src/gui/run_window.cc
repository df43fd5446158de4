#include "gui/run_window.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <cstdio>

#include "gui/deferred_icon_style.h"
#include "gui/dialogs.h"
#include "gui/scripted_build.h"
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

namespace {
// The scripted build's dialogs: the folder is the one it names, every box goes to stderr.
class ScriptedDialogs : public Dialogs {
 public:
  explicit ScriptedDialogs(const QString &folder) : folder_(folder) {}
  void showMessage(const QString &text) override { print(text); }
  void showError(const QString &message) override { print(message); }
  QString pickFolder(const QString &) override { return folder_; }

 private:
  static void print(const QString &text) {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  }
  QString folder_;
};
}  // namespace

int runWindow(int &argc, char **argv, const WindowOptions &options) {
  QApplication app(argc, argv);
  QApplication::setStyle(new DeferredIconStyle);  // the application owns it
  const ScriptedBuild scripted = scriptedBuildFromEnvironment();
  ScriptedDialogs scriptedDialogs(scripted.folder);
  TForm1 form(scripted.folder.isEmpty() ? nullptr : &scriptedDialogs);
  applyWindowOptions(options, form);
  if (!scripted.folder.isEmpty()) {
    form.show();
    return runScriptedBuild(form, scripted);
  }
  ExitAfterFirstPaint exitAfterPaint;
  if (qEnvironmentVariableIntValue("WEBUP_EXIT_AFTER_PAINT") == 1)
    form.installEventFilter(&exitAfterPaint);
  form.show();
  return QApplication::exec();
}
