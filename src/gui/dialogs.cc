#include "gui/dialogs.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>

namespace {
void showBox(QWidget *parent, QMessageBox::Icon icon, const QString &text) {
  QMessageBox box(icon, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok, parent);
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
