#include "cli/text/save_text.h"

#include <cstring>

#include "core/path_text.h"

QString saveProblem(const SaveError &error) {
  QString text = "cannot write " + shownPath(error.path());
  if (error.error()) text += ": " + QString::fromLocal8Bit(std::strerror(error.error()));
  return text;
}
