#include "cli/text/pack_plan_text.h"

#include "cli/text/numbers.h"
#include "cli/text/output_text.h"
#include "cli/text/shown_text.h"
#include "cli/text/status_text.h"
#include "core/build.h"

namespace {
QString total(const QString &label, quint64 value) {
  return QStringLiteral("%1%2\n").arg(label, -12).arg(value, 10);
}
}  // namespace

void printPlan(const ImagePlan &plan, quint32 max, NameEncoding names, QTextStream &out) {
  for (const PlannedFile &file : plan.files)
    out << fileRow(file.dataAddr, file.size, shownName(file.name, names));
  out << '\n'
      << total("header", ImagePlan::header) << total("names", plan.names).chopped(1) << "  ("
      << plan.files.size() << " files)\n"
      << total("contents", plan.contents) << total("filler", plan.filler)
      << total("directory", plan.directory) << total("length", plan.length) << total("maximum", max)
      << (plan.length <= max ? total("room left", max - plan.length)
                             : total("over by", plan.length - max));
}

void printPlanJson(const ImagePlan &plan, quint32 max, NameEncoding names, QTextStream &out) {
  const quint64 room = plan.length <= max ? max - plan.length : 0;
  const quint64 over = plan.length > max ? plan.length - max : 0;
  JsonArray files;
  for (const PlannedFile &file : plan.files)
    files.add(jsonFile(file.name, names, file.nameAddr, file.dataAddr, file.size));
  out << JsonObject()
             .number("start", plan.start)
             .number("length", plan.length)
             .number("max", max)
             .number("room", room)
             .number("over", over)
             .number("header", ImagePlan::header)
             .number("names", plan.names)
             .number("contents", plan.contents)
             .number("filler", plan.filler)
             .number("directory", plan.directory)
             .array("files", files)
             .text()
      << '\n';
}

QString packRefusalText(PackOutcome outcome, const QString &detail, const QString &folder) {
  if (outcome == PackOutcome::NoFiles) return "no files to pack under '" + folder + "'";
  PackResult result;
  result.outcome = outcome;
  return statusText(result.statusKey()) + detail;
}

QString tooLargeText(quint64 length, quint32 max) {
  return QStringLiteral("image is %1: %2 over --max %3 (%4)")
      .arg(counted(qint64(length), "byte"), grouped(qint64(length - max)),
           QString::number(max, 16).toUpper(), counted(max, "byte"));
}
