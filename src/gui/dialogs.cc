#include "gui/dialogs.h"

#include <QFileDialog>
#include <QWidget>
#include <QMessageBox>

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
  // An empty start folder: the picker opens where it likes, with nothing selected.
  return QFileDialog::getExistingDirectory(parent_, prompt, QString(), QFileDialog::ShowDirsOnly);
}
