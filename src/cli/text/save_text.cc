/*
 * Words a failed save, appending the errno text only when the code is nonzero.
 */
#include "cli/text/save_text.h"

#include "core/errno_text.h"
#include "core/path_text.h"

QString saveProblem(const SaveError &error) {
  QString text = "cannot write " + shownPath(error.path());
  if (error.error()) text += ": " + errnoText(error.error());
  return text;
}
