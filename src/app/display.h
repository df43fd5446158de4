#pragma once

#include <QString>

// Empty when the window has somewhere to open: a display (DISPLAY or WAYLAND_DISPLAY), or a Qt
// platform that draws without one (QT_QPA_PLATFORM=offscreen, vnc, eglfs...). Otherwise the one
// line to print before exiting 1, instead of letting Qt abort.
QString missingDisplayMessage();
