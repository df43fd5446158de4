/*
 * Parses --fault values for the emulated devices. parseAimedFault splits an optional
 * comma-separated offset list before '=' from the mode, checks each offset against `count`, and
 * hands the mode to DeviceEmulator::parseFault. When that fails, numberProblem probes parseFault
 * again to say why.
 */
#include "cli/commands/net/device_fault.h"

namespace {
constexpr int kLargestNumber = 65535;

// Why MODE[:N] is no fault when its mode exists: its number is wrong, missing or not taken.
// Empty for a mode that does not exist.
QString numberProblem(const QString &text) {
  const QString mode = text.section(':', 0, 0);
  // parseFault is probed twice: if "mode:0" parses, the mode takes a number, and if the bare mode
  // fails, it needs one.
  const bool takesNumber = bool(DeviceEmulator::parseFault(mode + ":0"));
  const bool needsNumber = !DeviceEmulator::parseFault(mode);
  // For example, "bogus" neither takes nor needs a number, so the result is empty and the caller
  // reports an unknown fault.
  if (!takesNumber && needsNumber) return {};
  const bool withNumber = text.contains(':');
  if (withNumber && !takesNumber) return "'" + mode + "' takes no number";
  if (!withNumber) return QStringLiteral("'%1' needs a number: %1:N").arg(mode);
  // For example, "slow:99999" gives "'slow' takes a number of milliseconds from 0 to 65535, not
  // '99999'".
  return QStringLiteral("'%1' takes %2 from 0 to %3, not '%4'")
      .arg(mode, mode == "slow" ? "a number of milliseconds" : "a block number")
      .arg(kLargestNumber)
      .arg(text.section(':', 1));
}
}  // namespace

std::optional<AimedFault> parseAimedFault(const QString &text, int count, QString &why) {
  AimedFault aimed;
  QString mode = text;
  if (const qsizetype equals = text.indexOf('='); equals >= 0) {
    mode = text.mid(equals + 1);
    for (const QString &part : text.left(equals).split(',')) {
      bool ok = false;
      const int offset = part.toInt(&ok);
      // A part that is no number or is negative, such as "a=drop" or "-1=drop", is reported as an
      // unknown fault, not as an out-of-range offset.
      if (!ok || offset < 0) {
        why = "unknown fault '" + text + "'";
        return std::nullopt;
      }
      // With --count 4, offset 4 is refused, since the devices sit at offsets 0 to 3. A repeated
      // offset is appended again.
      if (offset >= count) {
        why = QStringLiteral(
                  "--fault %1: no device sits at offset %2; --count %3 runs offsets "
                  "0 to %4")
                  .arg(text, QString::number(offset), QString::number(count),
                       QString::number(count - 1));
        return std::nullopt;
      }
      aimed.offsets << offset;
    }
  }
  const std::optional<DeviceEmulator::Fault> fault = DeviceEmulator::parseFault(mode);
  if (!fault) {
    const QString problem = numberProblem(mode);
    why = problem.isEmpty() ? "unknown fault '" + text + "'" : "--fault " + text + ": " + problem;
    return std::nullopt;
  }
  aimed.fault = *fault;
  return aimed;
}
