#pragma once

#include <QStringList>

#include "gui/dialogs.h"

// Records every dialog a handler opens and answers the folder picker with `folder`.
class FakeDialogs : public Dialogs {
 public:
  void showMessage(const QString &text) override { messages << text; }
  void showError(const QString &message) override { errors << message; }
  QString pickFolder(const QString &prompt) override {
    prompts << prompt;
    return folder;
  }

  QStringList messages, errors, prompts;
  QString folder;  // empty: the user cancels
};
