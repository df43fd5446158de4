#include "cli/text/frame_trace.h"

void FrameTrace::record(char direction, QByteArrayView frame) {
  // Without begin(), the first recorded frame starts the clock and is at time 0.
  if (!clock_.isValid()) clock_.start();
  QByteArray line = QByteArray::number(clock_.nsecsElapsed() / 1000);
  line += ' ';
  line += direction;
  line += ' ';
  line += QByteArray::number(frame.size());
  if (!frame.isEmpty())
    line += ' ' + frame.first(std::min<qsizetype>(frame.size(), 16)).toByteArray().toHex(' ');
  line += '\n';
  to_.write(line);
}
