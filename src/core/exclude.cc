#include "core/exclude.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace {
// One `[...]` set at pattern[p] (just past the "["): whether it holds `byte`, and where the
// pattern goes on. A "[" without its "]" is no set: nothing, and the "[" matches itself.
std::optional<std::pair<bool, qsizetype>> matchSet(const QByteArray &pattern, qsizetype p,
                                                   char byte) {
  const qsizetype n = pattern.size();
  bool negate = false;
  if (p < n && (pattern[p] == '!' || pattern[p] == '^')) negate = true, ++p;
  bool found = false;
  for (bool first = true; p < n; first = false) {
    if (pattern[p] == ']' && !first) return std::pair{found != negate, p + 1};
    char low = pattern[p];
    if (low == '\\' && p + 1 < n) low = pattern[++p];
    ++p;
    char high = low;
    if (p + 1 < n && pattern[p] == '-' && pattern[p + 1] != ']') {
      high = pattern[p + 1];
      if (high == '\\' && p + 2 < n) high = pattern[++p + 1];
      p += 2;
    }
    const auto b = uchar(byte);
    if (uchar(low) <= b && b <= uchar(high)) found = true;
  }
  return std::nullopt;
}

bool isVersionControl(const QByteArray &part) {
  return part == ".git" || part == ".svn" || part == ".hg";
}
}  // namespace

bool globMatches(const QByteArray &pattern, const QByteArray &name) {
  // Iterative, with one place to come back to: the last "*" and where it started matching. A
  // later "*" supersedes it, so the work is at most pattern × name, whatever the pattern.
  qsizetype p = 0, s = 0;
  qsizetype starP = -1, starS = 0;
  const qsizetype pn = pattern.size(), sn = name.size();
  while (s < sn) {
    if (p < pn) {
      const char c = pattern[p];
      if (c == '*') {
        starP = ++p, starS = s;
        continue;
      }
      if (c == '?') {
        ++p, ++s;
        continue;
      }
      if (c == '[') {
        if (const auto set = matchSet(pattern, p + 1, name[s])) {
          if (set->first) {
            p = set->second, ++s;
            continue;
          }
        } else if (name[s] == '[') {
          ++p, ++s;
          continue;
        }
      } else {
        const qsizetype at = c == '\\' && p + 1 < pn ? p + 1 : p;
        if (pattern[at] == name[s]) {
          p = at + 1, ++s;
          continue;
        }
      }
    }
    if (starP < 0) return false;
    p = starP, s = ++starS;
  }
  while (p < pn && pattern[p] == '*') ++p;
  return p == pn;
}

QByteArray excludeName(const QByteArray &pickedFolder, const QByteArray &path) {
  return '/' + path.mid(folderWithSlash(pickedFolder).size());
}

qsizetype leaveOutMatching(TFileListInfo &info, const QByteArray &pickedFolder,
                           const QList<QByteArray> &globs) {
  qsizetype left = 0;
  for (qsizetype i = info.FileList.size() - 1; i >= 0 && !globs.isEmpty(); --i) {
    const QByteArray name = excludeName(pickedFolder, info.FileList[i]);
    if (std::none_of(globs.begin(), globs.end(),
                     [&](const QByteArray &glob) { return globMatches(glob, name); }))
      continue;
    // As leaveOut takes a file out: its size as the scan counted it.
    if (i < info.Scanned.size()) {
      info.TotalSize -= std::max<qint64>(info.Scanned[i].size, 0);
      info.Scanned.removeAt(i);
    }
    info.FileList.removeAt(i);
    ++left;
  }
  return left;
}

QList<VersionControlFolder> versionControlFolders(const TFileListInfo &info,
                                                  const QByteArray &pickedFolder) {
  QList<VersionControlFolder> found;
  for (const QByteArray &path : info.FileList) {
    const QByteArray name = excludeName(pickedFolder, path);
    // Each folder on the way down, the outermost first; the last part is the file's own name.
    for (qsizetype from = 1, slash; (slash = name.indexOf('/', from)) >= 0; from = slash + 1) {
      if (!isVersionControl(name.mid(from, slash - from))) continue;
      const QByteArray folder = name.left(slash);
      const auto known = std::find_if(found.begin(), found.end(),
                                      [&](const auto &seen) { return seen.name == folder; });
      if (known == found.end())
        found.append({folder, 1});
      else
        ++known->files;
      break;
    }
  }
  return found;
}
