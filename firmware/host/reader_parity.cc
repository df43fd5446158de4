/*
 * Puts the core's strict reader and the kit's webimg_check side by side on the same bytes.
 * readImage refuses by throwing a WebupError with a text message, which readerVerdict turns into a
 * verdict, taking the offset from that text. The kit instead returns a rule number and an offset.
 * verdictsDiffer runs both and tells them apart by acceptance, then by whether the reader's
 * message holds the words tied to the kit's rule, then by offset.
 */
#include "host/reader_parity.h"

#include <QRegularExpression>

#include "core/errors.h"
#include "core/image_reader.h"

namespace {
// The words of the reader's refusal that name each rule; the kit says the rule as a number.
QString ruleWords(webimg_rule rule) {
  // The text is used as a regular expression, so the '|' in the WEBIMG_NAME_ADDR case allows
  // either wording; an empty pattern for WEBIMG_OK matches any message.
  switch (rule) {
    case WEBIMG_OK:
      return {};
    case WEBIMG_TOO_SHORT:
      return "is too short";
    case WEBIMG_NOT_WORDS:
      return "is not a multiple of 4";
    case WEBIMG_NAME_ADDR:
      return "name must begin at|must follow the content of file";
    case WEBIMG_NAME_NO_NUL:
      return "has no NUL before the directory";
    case WEBIMG_NAME_EMPTY:
      return "is empty";
    case WEBIMG_DATA_ADDR:
      return "must follow its name";
    case WEBIMG_DATA_SIZE:
      return "runs into the directory";
    case WEBIMG_NEXT_ADDR:
      return "the entries must follow each other";
    case WEBIMG_DIRECTORY_FULL:
      return "the directory has reached the files";
    case WEBIMG_FILLER:
      return "1 to 4 bytes of filler";
    case WEBIMG_WRONG_START:
      return "the image was laid out for";
    case WEBIMG_TOO_MANY_FILES:
      return "at most 65,536 files";
    case WEBIMG_NAMES_TOO_LONG:
      return "at most 65,535 bytes of names";
  }
  // A rule number outside the switch gets this pattern, so the verdicts agree only if the reader's
  // message happens to hold those words.
  return "(a rule the reader does not know)";
}

// For these three rules the kit's offset is not compared, and the reader's message must then carry
// no offset either.
bool namesOffset(webimg_rule rule) {
  return rule != WEBIMG_TOO_SHORT && rule != WEBIMG_NOT_WORDS && rule != WEBIMG_WRONG_START;
}
}  // namespace

ReaderVerdict readerVerdict(const QByteArray &image, std::optional<quint32> start) {
  ReaderVerdict verdict;
  try {
    readImage(image, start);
    verdict.accepted = true;
  } catch (const WebupError &error) {
    verdict.message = error.message();
    // The reader groups its numbers by thousands: "at offset 65,538, ".
    static const QRegularExpression at("at offset ([\\d,]+), ");
    const QRegularExpressionMatch match = at.match(verdict.message);
    if (match.hasMatch()) verdict.offset = match.captured(1).remove(',').toUInt();
  }
  return verdict;
}

webimg_check_result kitVerdict(const QByteArray &image, std::optional<quint32> start) {
  // No start becomes a null pointer, which lets webimg_check take an image laid out for any start.
  const quint32 *wanted = start ? &*start : nullptr;
  return webimg_check(reinterpret_cast<const uint8_t *>(image.constData()), quint32(image.size()),
                      wanted);
}

QString verdictsDiffer(const QByteArray &image, std::optional<quint32> start) {
  const ReaderVerdict reader = readerVerdict(image, start);
  const webimg_check_result kit = kitVerdict(image, start);
  const QString kitSays = kit.rule == WEBIMG_OK
                              ? QStringLiteral("the kit accepts")
                              : QStringLiteral("the kit refuses: rule %1 at offset %2")
                                    .arg(int(kit.rule))
                                    .arg(kit.offset);
  const QString both = kitSays + "; the reader " +
                       (reader.accepted ? QStringLiteral("accepts") : "says: " + reader.message);
  // Acceptance by one and refusal by the other is the first difference reported.
  if (reader.accepted != (kit.rule == WEBIMG_OK)) return both;
  if (reader.accepted) return {};
  if (!reader.message.contains(QRegularExpression(ruleWords(kit.rule)))) return both;
  const std::optional<quint32> kitOffset =
      namesOffset(kit.rule) ? std::optional(kit.offset) : std::nullopt;
  // Compared as optionals: a reader message without an offset matches only the rules for which
  // namesOffset is false.
  if (reader.offset != kitOffset) return both;
  return {};
}
