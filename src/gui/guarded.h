#pragma once

#include <exception>
#include <utility>

#include "gui/dialogs.h"

// Runs one handler's work. A failure the handler does not expect (a number that does not parse, a
// file that cannot be read or written) ends the work and becomes the error box with the failure's
// own message; the window stays open and ready for the next action. Exceptions must not cross
// into Qt's event loop, which cannot carry them.
template <class Fn>
void guarded(Dialogs &dialogs, Fn &&fn) {
  try {
    std::forward<Fn>(fn)();
  } catch (const std::exception &e) {
    dialogs.showError(QString::fromUtf8(e.what()));
  }
}
