// One label in a window, started and ended the way webup is under WEBUP_EXIT_AFTER_PAINT=1:
// the program quits as soon as the window has been painted once.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>

namespace {
class ExitAfterFirstPaint : public QObject {
 public:
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() == QEvent::Paint && !armed_) {
      armed_ = true;
      QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }
    return false;
  }

 private:
  bool armed_ = false;
};
}  // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  QLabel label(QStringLiteral("webup"));
  ExitAfterFirstPaint exitAfterPaint;
  label.installEventFilter(&exitAfterPaint);
  label.show();
  return QApplication::exec();
}
