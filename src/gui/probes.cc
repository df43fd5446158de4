#include "gui/probes.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "gui/dialogs.h"
#include "gui/panel_bar.h"
#include "gui/tform1.h"

namespace {
const char kScriptedBuild[] = "WEBUP_SCRIPTED_BUILD";
const char kExitAfterPaint[] = "WEBUP_EXIT_AFTER_PAINT";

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

Probes::Probes() = default;
Probes::Probes(Probes &&) noexcept = default;
Probes::~Probes() = default;

Probes Probes::take() {
  Probes probes;
  const QString value = qEnvironmentVariable(kScriptedBuild);
  // The folder comes last, so it may hold colons itself.
  const qsizetype first = value.indexOf(':');
  const qsizetype second = first < 0 ? -1 : value.indexOf(':', first + 1);
  if (second >= 0 && second + 1 < value.size()) {
    probes.start_ = value.left(first);
    probes.max_ = value.mid(first + 1, second - first - 1);
    probes.folder_ = value.mid(second + 1);
    probes.dialogs_ = std::make_unique<ScriptedDialogs>(probes.folder_);
  }
  probes.exitAfterPaint_ = qEnvironmentVariableIntValue(kExitAfterPaint) == 1;
  qunsetenv(kScriptedBuild);
  qunsetenv(kExitAfterPaint);
  return probes;
}

int Probes::run(TForm1 &form) {
  if (!folder_.isEmpty()) {
    form.show();
    form.edtStartAddr->setText(start_);
    form.edtMaxSize->setText(max_);
    form.btn1->click();  // the build runs to its end inside the click
    const QString status = form.stat1->panelText(0);
    std::printf("%s\n%s\n", status.toUtf8().constData(),
                form.stat1->panelToolTip(0).toUtf8().constData());
    return status == form.LangList.GetLang(QStringLiteral("lang_SaveOk")) ? 0 : 1;
  }
  ExitAfterFirstPaint exitAfterPaint;
  if (exitAfterPaint_) form.installEventFilter(&exitAfterPaint);
  form.show();
  return QApplication::exec();
}
