#pragma once

#include <QString>
#include <QStringList>

// The two-language text table. A lookup finds a row by its key or by either of its texts and
// answers with that row's text in the current language; a string that matches nothing comes back
// unchanged, so a missing row shows its key rather than nothing.
class TLangList {
 public:
  // Appends a row; a key already present is appended again and the first row keeps answering.
  void AddLang(const QString &key, const QString &chinese, const QString &english);
  QString GetLang(const QString &key) const;

  bool ChineseMode = false;

 private:
  QStringList Keys, ChineseTexts, EnglishTexts;
};
