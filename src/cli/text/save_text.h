#pragma once

#include <QString>

#include "core/save_image.h"

// A failed save in the command line's words, "cannot write nodir/1.bin: No such file or
// directory", the system's reason included; the window keeps its designed texts.
QString saveProblem(const SaveError &error);
