/*
 * Converts between --fault text and DeviceFault values. The kKinds table pairs each mode name with
 * its kind and says whether a number is required or allowed; parseFault and faultText both walk
 * it, so a mode read from the command line prints back under the same name. parseFaultPlan splits
 * an optional offset list before '=' off the mode and checks every offset against the device
 * count. When the mode does not parse, numberProblem probes parseFault to tell a wrong number from
 * an unknown mode.
 */
#include "cli/options/fault_option.h"

namespace {
constexpr int kLargestNumber = 65535;

using F = DeviceFault;
// needsNumber refuses the mode without ":N"; takesNumber allows ":N". "silent" allows none, and
// "split" and "double" allow one but work without it.
const struct {
  const char *name;
  F::Kind kind;
  bool needsNumber, takesNumber;
} kKinds[] = {
    {"silent", F::Silent, false, false},  {"split", F::Split, false, true},
    {"double", F::Double, false, true},   {"close", F::CloseAfter, true, true},
    {"reset", F::ResetAfter, true, true}, {"ready", F::ReadyAfter, true, true},
    {"past", F::PastEnd, true, true},     {"slow", F::Slow, true, true},
};
}  // namespace

// The number is added only when n >= 0, and parseFault stores -1 for a mode written without one,
// so "close:5" prints as "close:5" and "split" as "split".
QString faultText(const DeviceFault &fault) {
  for (const auto &kind : kKinds)
    if (kind.kind == fault.kind)
      return kind.name + (fault.n >= 0 ? ':' + QString::number(fault.n) : QString());
  return QStringLiteral("none");
}

std::optional<DeviceFault> parseFault(const QString &text) {
  const QString name = text.section(':', 0, 0);
  const bool hasNumber = text.contains(':');
  bool ok = true;
  // Everything after the first colon is read as the number, so "close:5:6" fails toInt and is
  // refused; -1 marks a mode written without a number.
  const int n = hasNumber ? text.section(':', 1).toInt(&ok) : -1;
  for (const auto &kind : kKinds) {
    if (name != QLatin1String(kind.name)) continue;
    // A written number must be 0 to 65535; "close:-1" fails here even though -1 is the no-number
    // mark.
    if (!ok || n < (hasNumber ? 0 : -1) || n > kLargestNumber) return std::nullopt;
    // Refuses a number on a mode that takes none, and a missing number on a mode that needs one.
    if (hasNumber ? !kind.takesNumber : kind.needsNumber) return std::nullopt;
    return F{kind.kind, n};
  }
  return std::nullopt;
}

namespace {
// Why MODE[:N] is no fault when its mode exists: its number is wrong, missing or not taken.
// Empty for a mode that does not exist.
QString numberProblem(const QString &text) {
  // A mode is unknown exactly when it takes no number and also fails bare, so the two probes with
  // ":0" and with nothing tell the cases apart: "silent:3" takes no number, "close" needs one,
  // "close:x" has a wrong one.
  const QString mode = text.section(':', 0, 0);
  const bool takesNumber = bool(parseFault(mode + ":0"));
  const bool needsNumber = !parseFault(mode);
  if (!takesNumber && needsNumber) return {};
  const bool withNumber = text.contains(':');
  if (withNumber && !takesNumber) return "'" + mode + "' takes no number";
  if (!withNumber) return QStringLiteral("'%1' needs a number: %1:N").arg(mode);
  // Here a number was given to a mode that takes one, so the number itself is wrong; only "slow"
  // counts milliseconds.
  return QStringLiteral("'%1' takes %2 from 0 to %3, not '%4'")
      .arg(mode, mode == "slow" ? "a number of milliseconds" : "a block number")
      .arg(kLargestNumber)
      .arg(text.section(':', 1));
}
}  // namespace

Parsed<FaultPlan> parseFaultPlan(const QString &text, int count) {
  FaultPlan plan;
  QString mode = text;
  // Before '=' is a comma-separated list of offsets and after it the mode; without '=' the offsets
  // stay empty, the form that applies to every device.
  if (const qsizetype equals = text.indexOf('='); equals >= 0) {
    mode = text.mid(equals + 1);
    for (const QString &part : text.left(equals).split(',')) {
      bool ok = false;
      const int offset = part.toInt(&ok);
      // An empty part, as in "3,,7=close:5" or "=close:5", fails toInt and is refused as an
      // unknown fault.
      if (!ok || offset < 0) return Refusal{"unknown fault '" + text + "'"};
      // With --count 4, offset 5 is refused as "runs offsets 0 to 3".
      if (offset >= count)
        return Refusal{"--fault " + text + ": no device sits at offset " + QString::number(offset) +
                       "; --count " + QString::number(count) + " runs offsets 0 to " +
                       QString::number(count - 1)};
      plan.offsets << offset;
    }
  }
  const std::optional<DeviceFault> fault = parseFault(mode);
  if (!fault) {
    // numberProblem sees only the mode part, while the message quotes the whole value.
    const QString problem = numberProblem(mode);
    return Refusal{problem.isEmpty() ? "unknown fault '" + text + "'"
                                     : "--fault " + text + ": " + problem};
  }
  plan.fault = *fault;
  return plan;
}
