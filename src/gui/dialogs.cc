#include "gui/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>

namespace {
void showBox(QWidget *parent, QMessageBox::Icon icon, const QString &text) {
  const QString caption = parent ? parent->window()->windowIconText() : QString();
  QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
  box.exec();
}
}  // namespace

void QtDialogs::showMessage(const QString &text) { showBox(parent_, QMessageBox::NoIcon, text); }

void QtDialogs::showError(const QString &message) {
  showBox(parent_, QMessageBox::Critical, message);
}

QString QtDialogs::pickFolder(const QString &prompt) {
  // Qt's own folder dialog keeps its history in ~/.config/QtProject.conf. The program keeps no
  // settings between runs, so the dialog reads and writes them in a folder of its own that goes
  // when the dialog has closed: nothing is carried over, nothing is left behind.
  const QTemporaryDir scratch;
  if (scratch.isValid()) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, scratch.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, scratch.path());
  }
  // An empty start folder: the picker opens where it likes, with nothing selected.
  return QFileDialog::getExistingDirectory(parent_, prompt, QString(), QFileDialog::ShowDirsOnly);
}
