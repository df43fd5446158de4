#include "cli/text/status_text.h"

#include "core/lang.h"
#include "core/lang_rows.h"

QString statusText(const QString &key) {
  // The command line speaks English: the same table as the window, never switched.
  static const TLangList table = [] {
    TLangList english;
    LoadUpgradeLang(english);
    return english;
  }();
  return table.GetLang(key);
}
