/*
 * Maps a build status key to its English text.
 */
#include "cli/status_text.h"

#include <QHash>

QString statusText(const QString &key) {
  static const QHash<QString, QString> texts = {
      {"lang_SizeBe", "File size should < 133,120 bytes"},
      {"lang_TooManyFiles", "Too many files: an image holds at most 65,536"},
      {"lang_NamesTooLong", "File names too long: at most 65,535 bytes of names in all"},
      {"lang_ImageTooLong", "Image too long: it must stay below 4 GiB"},
      {"lang_FileChanged", "File changed while the image was built: "},
      {"lang_BadName", "File name cannot be stored: "},
  };
  // A key missing from the table comes back unchanged, so an unknown status still shows as its
  // key.
  return texts.value(key, key);
}
