#pragma once

// The progress of a bench on a terminal: what fits in its rows, redrawn in place. A frame never
// has more lines than the terminal has rows less one (the cursor's own line), and no line is
// wider than the terminal, so a redraw never scrolls: the devices in flight that fit, each on
// its line, and one line that counts the rest.

#include <QList>
#include <QString>
#include <QStringList>

#include "link/upgrade_rollout.h"

struct TerminalSize {
  int rows = 0, columns = 0;  // 0: not known
};
// The size of the terminal on stderr (ioctl TIOCGWINSZ); zeros when it is none.
TerminalSize stderrTerminalSize();

// A device's line: host, bar, bytes and state.
QString deviceLine(const UpgradeRollout::Device &d, int hostWidth, qint64 imageBytes);

// The lines of one frame. Every device when all fit; otherwise those waiting for an answer or a
// retry, in their order, as many as fit beside "and N more: ..." (with none of them shown,
// "N devices: ..."). An unknown size is taken as
// 24 rows of 80 columns.
QStringList progressFrame(const QList<UpgradeRollout::Device> &devices, TerminalSize terminal,
                          int hostWidth, qint64 imageBytes);
