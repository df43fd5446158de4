#include "cli/text/pack_plan_text.h"

#include "cli/text/numbers.h"
#include "cli/text/output_text.h"
#include "cli/text/shown_text.h"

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
  out << "{\"start\": " << plan.start << ", \"length\": " << plan.length << ", \"max\": " << max
      << ", \"room\": " << room << ", \"over\": " << over << ", \"header\": " << ImagePlan::header
      << ", \"names\": " << plan.names << ", \"contents\": " << plan.contents
      << ", \"filler\": " << plan.filler << ", \"directory\": " << plan.directory
      << ", \"files\": [";
  for (qsizetype i = 0; i < plan.files.size(); ++i) {
    const PlannedFile &file = plan.files[i];
    out << (i ? ", " : "") << jsonFile(file.name, names, file.nameAddr, file.dataAddr, file.size);
  }
  out << "]}\n";
}

QString tooLargeText(quint64 length, quint32 max) {
  return QStringLiteral("image is %1: %2 over --max %3 (%4)")
      .arg(counted(qint64(length), "byte"), grouped(qint64(length - max)),
           QString::number(max, 16).toUpper(), counted(max, "byte"));
}
