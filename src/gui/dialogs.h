#pragma once

#include <QString>

class QWidget;

// Every modal window the handlers open goes through this interface, so that tests hand in a fake
// that records what was shown and answers for the user instead of blocking on a modal window.
class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // A message box with the application title as caption, the text and one OK button.
  virtual void showMessage(const QString &text) = 0;
  // The box of an unexpected failure: application title as caption, error icon, OK, the message.
  virtual void showError(const QString &message) = 0;
  // Lets the user choose an existing folder; nothing is preselected. Empty when cancelled.
  virtual QString pickFolder(const QString &prompt) = 0;
};

// The real dialogs, modal to their parent window.
class QtDialogs : public Dialogs {
 public:
  explicit QtDialogs(QWidget *parent) : parent_(parent) {}

  void showMessage(const QString &text) override;
  void showError(const QString &message) override;
  QString pickFolder(const QString &prompt) override;

 private:
  QWidget *parent_;
};
