/*
 * Groups digits by thousands in English style and pluralises nouns by adding s.
 */
#include "core/number_text.h"

#include <QLocale>

QString grouped(qint64 number) { return QLocale(QLocale::English).toString(number); }

QString counted(qint64 number, const QString &noun) {
  return grouped(number) + ' ' + noun + (number == 1 ? "" : "s");
}
