#pragma once

#include <QTcpServer>

// Whether a connection made now is the first the listener has: whoever ran before it, such as a
// command that has ended, made none.
bool firstConnectionIsNow(QTcpServer &listener);
