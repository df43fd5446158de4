#include "core/served_check.h"

#include <QSet>

#include "core/gzip_form.h"
#include "core/image_files.h"
#include "core/stored_name.h"
#include "core/web_types.h"

namespace {
constexpr qint64 kSlack = 64 * 1024;
}  // namespace

QList<qsizetype> servableFiles(const ImageContents &image) {
  QList<qsizetype> files;
  QSet<QByteArray> seen;
  for (qsizetype i = 0; i < image.files.size(); ++i) {
    // A name without its "/" is served as if it had one: the two are the same page.
    const QByteArray &name = image.files[i].name;
    const QByteArray rooted = rootedName(name);
    if (seen.contains(rooted)) continue;
    seen.insert(rooted);
    files.append(i);
  }
  return files;
}

qint64 bodyLimitFor(const ImageEntry &file) { return qint64(file.size) + kSlack; }

bool encodingServesStoredForm(const QByteArray &contentEncoding, bool gzipForm) {
  const QByteArray coding = contentEncoding.trimmed().toLower();
  if (gzipForm) return coding == "gzip" || coding == "x-gzip";
  return coding.isEmpty() || coding == "identity";
}

bool typeIs(const std::optional<QByteArray> &contentType, const QByteArray &expected) {
  if (!contentType) return false;
  const QByteArray media = contentType->split(';').first().trimmed().toLower();
  return media == expected.toLower();
}

std::optional<ServedFinding> checkServed(const ImageFile &image, qsizetype file,
                                         const ServedAnswer &answer, bool gzipForm) {
  const ImageEntry &entry = image.contents.files[file];
  const QByteArrayView stored = contentOf(entry, image);
  ServedFinding finding;
  finding.file = file;
  finding.imageSize = entry.size;
  finding.servedSize = answer.body.size();
  finding.answer = answer;
  const auto found = [&](ServedFinding::Kind kind) {
    finding.kind = kind;
    return std::optional<ServedFinding>(finding);
  };
  if (answer.status == 0) return found(ServedFinding::Failed);
  if (answer.status != 200) return found(ServedFinding::Missing);
  if (!answer.error.isEmpty() || answer.timedOut) return found(ServedFinding::Failed);

  // A header that disagrees with what came is a fault of its own; one that agrees says no more
  // than the bytes do.
  const std::optional<qint64> announced = answer.contentLength;
  if (announced && *announced != answer.body.size()) return found(ServedFinding::Length);
  // Without gzip a browser shows the compressed bytes as the page; with a coding on a raw file
  // it tries to unpack bytes that are not packed.
  if (!encodingServesStoredForm(answer.contentEncoding, gzipForm))
    return found(ServedFinding::Encoding);
  finding.offset = firstDifference(stored, answer.body);
  finding.servedMore = answer.cutOff;
  if (answer.cutOff || answer.body != stored) return found(ServedFinding::Differs);
  // A browser goes by the type: index.htm as application/octet-stream is a download.
  const QByteArray asked = gzipForm ? gzipSourceName(entry.name).value_or(entry.name) : entry.name;
  finding.expectedType = contentTypeFor(asked);
  if (!typeIs(answer.contentType, finding.expectedType)) return found(ServedFinding::Type);
  return std::nullopt;
}
