/*
 * Draws a bench's progress for a terminal. stderrTerminalSize reads the terminal's size,
 * progressFrame picks which devices get a line of their own, and deviceLine draws the bar of each
 * picked device. progressFrame and restLine share one `shown` mask, so each device is counted
 * once: either on its own line or in the closing summary line.
 */
#include "cli/commands/net/bench_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/text/numbers.h"
#include "cli/text/shown_text.h"

namespace {
using Device = UpgradeRollout::Device;

// A Done device breaks out of the switch and shows its result. A retrying device shows its last
// result with the retry noted.
QString state(const Device &d) {
  switch (d.state) {
    case Device::Waiting:
      return "waiting";
    case Device::RetryWait:
      return "failed (" + d.result() + "), trying again";
    case Device::Running:
      // A running device reads "connecting" until its first frame has gone out.
      return d.outcome.framesSent > 0 ? "sending" : "connecting";
    case Device::Done:
      break;
  }
  return d.result();
}

bool inFlight(const Device &d) {
  return d.state == Device::Running || d.state == Device::RetryWait;
}

// "and 37 more: 2 in flight, 20 waiting, 15 done (14 complete)", or "51 devices: ..."
QString restLine(const QList<Device> &devices, const QList<bool> &shown) {
  qsizetype rest = 0, flying = 0, waiting = 0, done = 0, complete = 0;
  for (qsizetype i = 0; i < devices.size(); ++i) {
    if (shown[i]) continue;
    const Device &d = devices[i];
    ++rest;
    if (inFlight(d)) ++flying;
    if (d.state == Device::Waiting) ++waiting;
    // complete() is added as 0 or 1, so `complete` counts the done devices that finished whole.
    if (d.state == Device::Done) ++done, complete += d.complete();
  }
  // With no device's line above it, the line counts them all.
  const QString which =
      rest == devices.size() ? counted(rest, "device") : "and " + grouped(rest) + " more";
  return QStringLiteral("%1: %2 in flight, %3 waiting, %4 done (%5 complete)")
      .arg(which, grouped(flying), grouped(waiting), grouped(done), grouped(complete));
}
}  // namespace

TerminalSize stderrTerminalSize() {
  winsize size{};
  // When stderr is no terminal the ioctl fails and the size is zeros, which progressFrame takes as
  // 24 rows of 80 columns.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return {};
  return {size.ws_row, size.ws_col};
}

QString deviceLine(const Device &d, int hostWidth, qint64 imageBytes) {
  const int width = 20;
  // A completed device counts the whole image; any other counts only the bytes the device
  // confirmed.
  const qint64 taken = d.complete() ? d.outcome.imageBytes : d.outcome.confirmedBytes;
  // Only a running device shows bytes sent but not yet confirmed.
  const qint64 sent = d.state == Device::Running ? d.outcome.sentBytes : taken;
  // For example, 5,000 bytes sent of 20,000 fills 5 of the 20 cells. An image of 0 bytes draws an
  // empty bar instead of dividing by zero.
  const int filled = imageBytes > 0 ? int(sent * width / imageBytes) : 0;
  // The sent count is padded to the width of the total, so the bars and counts of all lines stay
  // in columns.
  return QStringLiteral("%1 [%2%3] %4 of %5 bytes  %6")
      .arg(escapedText(d.shown).leftJustified(hostWidth), QString(filled, '#'),
           QString(width - filled, ' '), grouped(sent).rightJustified(grouped(imageBytes).size()),
           grouped(imageBytes), state(d));
}

QStringList progressFrame(const QList<Device> &devices, TerminalSize terminal, int hostWidth,
                          qint64 imageBytes) {
  const int rows = terminal.rows > 0 ? terminal.rows : 24;
  const int columns = terminal.columns > 0 ? terminal.columns : 80;
  // room is the frame's line limit, one less than the rows so the cursor's own line stays free: 24
  // rows give 23, and it is at least 1.
  const qsizetype room = std::max(rows - 1, 1);
  QList<bool> shown(devices.size(), false);
  if (devices.size() <= room) {
    shown.fill(true);
  } else {
    // Stopping at room - 1 keeps a line for restLine. For example, 30 devices on 24 rows show at
    // most 22 in-flight devices and then the summary, 23 lines in all.
    qsizetype lines = 0;
    for (qsizetype i = 0; i < devices.size() && lines < room - 1; ++i)
      if (inFlight(devices[i])) shown[i] = true, ++lines;
  }
  QStringList frame;
  for (qsizetype i = 0; i < devices.size(); ++i)
    if (shown[i]) frame << deviceLine(devices[i], hostWidth, imageBytes);
  // A summary line appears only when some device got no line of its own.
  if (frame.size() < devices.size()) frame << restLine(devices, shown);
  // A line as wide as the terminal wraps on some terminals and not on others: one column short.
  for (QString &line : frame) line.truncate(std::max(columns - 1, 1));
  return frame;
}
