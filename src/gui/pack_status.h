#pragma once

#include <QString>

#include "core/build.h"

// The language-table key of the window's status text for a refused build; empty for Packed and
// NoFiles, which the window words itself, and for the refusals only the command line meets.
QString packStatusKey(PackOutcome outcome);
