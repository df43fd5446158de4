#include "gui/pack_status.h"

QString packStatusKey(PackOutcome outcome) {
  switch (outcome) {
    case PackOutcome::Packed:
    case PackOutcome::NoFiles:
      return {};
    case PackOutcome::TooLarge:
      return "lang_SizeBe";
    case PackOutcome::TooManyFiles:
      return "lang_TooManyFiles";
    case PackOutcome::NamesTooLong:
      return "lang_NamesTooLong";
    case PackOutcome::ImageTooLong:
      return "lang_ImageTooLong";
    case PackOutcome::FileChanged:
      return "lang_FileChanged";
    case PackOutcome::BadName:
      return "lang_BadName";
    case PackOutcome::NameClash:     // the command line's own words: the window stores files raw
    case PackOutcome::ManifestName:  // and adds no manifest
      return {};
  }
  return {};
}
