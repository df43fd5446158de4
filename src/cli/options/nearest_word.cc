#include "cli/options/nearest_word.h"

#include <algorithm>
#include <vector>

namespace {
// Letters inserted, removed or changed to turn one word into the other.
qsizetype editDistance(const QString &a, const QString &b) {
  std::vector<qsizetype> row(b.size() + 1);
  for (qsizetype j = 0; j <= b.size(); ++j) row[j] = j;
  for (qsizetype i = 1; i <= a.size(); ++i) {
    qsizetype diagonal = row[0];
    row[0] = i;
    for (qsizetype j = 1; j <= b.size(); ++j) {
      const qsizetype above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}
}  // namespace

std::optional<QString> nearestWord(const QString &typed, const QStringList &words) {
  const QString lower = typed.toLower();
  std::optional<QString> best;
  qsizetype bestDistance = 3;  // more than two slips is another word
  for (const QString &candidate : words) {
    // "ext" is the start of one command only: that is the one meant.
    const qsizetype distance =
        lower.size() >= 2 && candidate.startsWith(lower) ? 0 : editDistance(lower, candidate);
    if (distance < bestDistance && distance < candidate.size() - 1) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}
