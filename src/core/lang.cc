#include "core/lang.h"

namespace {
// Whole-string match ignoring letter case; the first matching entry wins.
qsizetype find(const QStringList &list, const QString &key) {
  for (qsizetype i = 0; i < list.size(); ++i)
    if (list[i].compare(key, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

// Key list first, then the Chinese texts, then the English ones.
qsizetype findRow(const QStringList &keys, const QStringList &chinese, const QStringList &english,
                  const QString &key) {
  for (const QStringList *list : {&keys, &chinese, &english})
    if (qsizetype row = find(*list, key); row >= 0) return row;
  return -1;
}
}  // namespace

void TLangList::AddLang(const QString &key, const QString &chinese, const QString &english) {
  Keys << key;
  ChineseTexts << chinese;
  EnglishTexts << english;
}

QString TLangList::GetLang(const QString &key) const {
  if (qsizetype row = findRow(Keys, ChineseTexts, EnglishTexts, key); row >= 0)
    return ChineseMode ? ChineseTexts[row] : EnglishTexts[row];
  return key;
}
