/*
 * Turns an UpgradeOutcome into the command line's sentences and draws the terminal progress line.
 * describeOutcome picks one sentence by the outcome's kind. Within DeviceClosed and Timeout it
 * tests the narrower case first: a peer that speaks text, then a refused image, then the plain
 * ending. The helpers in the anonymous namespace build its shared phrases from the outcome's byte
 * and block totals and its stray bytes. greetingUnanswered picks out a peer that stayed silent to
 * the greeting, and notADeviceText words the ending once such a peer turned out to answer a
 * request line.
 */
#include "cli/text/upgrade_report.h"

#include <QStringList>

namespace {
QString ofTotal(qint64 bytes, const UpgradeOutcome &o) {
  return QStringLiteral("%1 of %2 bytes").arg(grouped(bytes), grouped(o.imageBytes));
}

QString blockOfTotal(quint32 block, const UpgradeOutcome &o) {
  return QStringLiteral("block %1 of %2").arg(grouped(block), grouped(o.imageBlocks));
}

// What came that was no answer, quoted: a peer that speaks text (a web server that got our
// greeting answers "HTTP/1.1 400 ...") by its first line, anything else in hexadecimal.
QString strayQuoted(const UpgradeOutcome &o) {
  const QByteArray &start = o.strayStart;
  // The line ends at the first carriage return when there is one, else at the first line feed; for
  // "HTTP/1.1 400 Bad Request\r\n" that leaves "HTTP/1.1 400 Bad Request".
  const qsizetype lineEnd = start.indexOf('\r') >= 0 ? start.indexOf('\r') : start.indexOf('\n');
  const QByteArray line = lineEnd >= 0 ? start.left(lineEnd) : start;
  // Counts as text only with at least four bytes, all printable ASCII (0x20 to 0x7e); an empty or
  // short line, or one with a control or high byte, falls to hexadecimal.
  bool text = line.size() >= 4;
  for (const char c : line) text = text && c >= 0x20 && c < 0x7f;
  // The trailing "..." is added only when no line end was found and more stray bytes came than the
  // kept start holds.
  if (text)
    return '"' + QString::fromLatin1(line) +
           (lineEnd < 0 && o.strayBytes > line.size() ? "..." : "") + '"';
  constexpr qsizetype kHexShown = 16;
  // At most the first 16 bytes, as uppercase pairs split by spaces such as "0A 1B FF"; " ..."
  // follows when more bytes came than are shown.
  const QString hex = QString::fromLatin1(start.left(kHexShown).toHex(' ')).toUpper();
  return hex + (o.strayBytes > kHexShown ? " ..." : "");
}

// Relies on strayQuoted's form: only its text branch begins with a double quote, and hexadecimal
// digits never do.
bool strayIsText(const UpgradeOutcome &o) { return strayQuoted(o).startsWith('"'); }

// A device whose kit checks an image before it confirms the last block refuses it this way: it
// says no reason over the link, so the likely ones are named.
QString refusedImage(const UpgradeOutcome &o, const QString &how, const QString &signatureCause) {
  QStringList causes{"the image is laid out for another address",
                     "it fails a content or hash check of the device (its manifest)",
                     "it is meant for another device"};
  if (!signatureCause.isEmpty()) causes << signatureCause;
  // The last cause is taken off so it can follow ", or"; with no signatureCause the sentence ends
  // "..., it fails a content or hash check of the device (its manifest), or it is meant for
  // another device".
  const QString last = causes.takeLast();
  return QStringLiteral(
             "the device took every block (%1 in %2) but refused the image: it %3 instead of "
             "confirming the last block. Likely: %4, or %5")
      .arg(counted(o.imageBytes, "byte"), counted(o.imageBlocks, "block"), how, causes.join(", "),
           last);
}

// The words for stray bytes, after a comma, or nothing when none came.
QString strayNote(const UpgradeOutcome &o) {
  // Callers append the result straight after their closing parenthesis, so an empty result leaves
  // their sentence as it was.
  if (o.strayBytes == 0) return {};
  return QStringLiteral("; it sent %1 that are not an answer (%2)")
      .arg(counted(o.strayBytes, "byte"), strayQuoted(o));
}
}  // namespace

QString describeOutcome(const UpgradeOutcome &o, const QString &device, double seconds,
                        const QString &socketReason, int timeoutMs, const QString &signatureCause) {
  // Every kind returns inside the switch except Running, which breaks out to the fallback at the
  // end.
  switch (o.kind) {
    case UpgradeOutcome::Complete:
      return QStringLiteral("sent %1 in %2 to %3 in %4 s")
          .arg(counted(o.imageBytes, "byte"), counted(o.imageBlocks, "block"), device,
               QString::number(seconds, 'f', 2));
    case UpgradeOutcome::DeviceClosed:
      // A peer that never answered but sent printable text is named as no device before the
      // refused-image or plain wording is considered.
      if (!o.answered && strayIsText(o))
        return QStringLiteral(
                   "%1 is not a device: it answered the greeting with %2 and closed "
                   "the connection")
            .arg(device, strayQuoted(o));
      // lastUnconfirmed is read as a refusal: every block went out, but the last was never
      // confirmed.
      if (o.lastUnconfirmed)
        return refusedImage(o,
                            "closed the connection" +
                                (socketReason.isEmpty() ? QString() : " (" + socketReason + ")"),
                            signatureCause);
      return QStringLiteral("the device closed the connection%1 after %2 (%3)%4")
          .arg(socketReason.isEmpty() ? QString() : " (" + socketReason + ")",
               ofTotal(o.confirmedBytes, o), blockOfTotal(o.asked, o), strayNote(o));
    case UpgradeOutcome::EndedEarly:
      return QStringLiteral(
                 "the device asked for block %1, past the end of the image, before it "
                 "was sent all of it (%2 sent): it did not take the image whole")
          .arg(grouped(o.asked))
          .arg(ofTotal(o.sentBytes, o));
    case UpgradeOutcome::Timeout:
      if (!o.answered && strayIsText(o))
        return QStringLiteral(
                   "%1 is not a device: it answered the greeting with %2, then "
                   "nothing more in %3 ms")
            .arg(device, strayQuoted(o), QString::number(timeoutMs));
      // Reached when the stray bytes are not text, or when the device had also answered;
      // strayQuoted shows them either way.
      if (o.framesSent == 0 && o.strayBytes > 0)
        return QStringLiteral(
                   "the device answered the greeting with %1 that are not an answer "
                   "(%2), then nothing in %3 ms")
            .arg(counted(o.strayBytes, "byte"), strayQuoted(o), QString::number(timeoutMs));
      // No block and no stray byte: the peer said nothing at all to the greeting.
      if (o.framesSent == 0)
        return QStringLiteral("the device did not answer the greeting in %1 ms").arg(timeoutMs);
      if (o.lastUnconfirmed)
        return refusedImage(o, QStringLiteral("said nothing for %1 ms").arg(timeoutMs),
                            signatureCause);
      return QStringLiteral("no answer in %1 ms to %2, after %3%4")
          .arg(timeoutMs)
          .arg(blockOfTotal(o.lastSent, o), ofTotal(o.confirmedBytes, o), strayNote(o));
    case UpgradeOutcome::NotConnected:
      return QStringLiteral("cannot connect to %1: %2")
          .arg(device, socketReason.isEmpty() ? QStringLiteral("no connection") : socketReason);
    case UpgradeOutcome::EmptyImage:
      return QStringLiteral("the image is empty: the device asked for it and got nothing");
    case UpgradeOutcome::Looping:
      // Two ways to loop: more restarts at block 0 than kMostRestarts allows, or, failing that,
      // more blocks asked for than the image has.
      if (o.restarts > UpgradeOutcome::kMostRestarts)
        return QStringLiteral(
                   "stopped: the device restarted the transfer at block 0 %1 times, after %2; "
                   "a transfer it keeps starting over would never end")
            .arg(grouped(o.restarts), counted(o.framesSent, "block"));
      return QStringLiteral(
                 "stopped: the device asked for %1 for an image of %2 (at block %3); a "
                 "transfer it keeps asking for would never end")
          .arg(counted(o.framesSent, "block"), counted(o.imageBlocks, "block"), grouped(o.asked));
    case UpgradeOutcome::Refused:
      return QStringLiteral("refused before connecting");
    case UpgradeOutcome::Running:
      break;
  }
  // Reached for Running, or for any kind the switch does not list.
  return QStringLiteral("the transfer did not end");
}

bool greetingUnanswered(const UpgradeOutcome &o) {
  // All four must hold: the transfer ended by timeout, no block was sent, no stray byte came and
  // there was no answer. A peer that sent anything at all is not counted.
  return o.kind == UpgradeOutcome::Timeout && o.framesSent == 0 && o.strayBytes == 0 && !o.answered;
}

QString notADeviceText(const QString &device, const QString &line, int timeoutMs) {
  return QStringLiteral(
             "%1 is not a device: it answered the greeting with \"%2\" when the rest of a request "
             "line followed it, as a web server does (to the greeting alone it said nothing in "
             "%3 ms)")
      .arg(device, line, QString::number(timeoutMs));
}

QString progressLine(qint64 sent, qint64 total, double seconds) {
  // Integer percent, rounded down, so 1,023 of 1,024 bytes shows 99%; a zero total shows 0%
  // instead of dividing by zero.
  const int percent = total > 0 ? int(sent * 100 / total) : 0;
  QString line = QStringLiteral("%1% %2")
                     .arg(percent, 3)
                     .arg(QStringLiteral("%1 of %2 bytes").arg(grouped(sent), grouped(total)));
  // Worked example: 256,000 of 1,024,000 bytes after 2 s is 128,000 B/s, shown as "128 KB/s", and
  // 768,000 / 128,000 gives "6 s left"; the +0.5 rounds to the nearest second.
  if (seconds > 0.05 && sent > 0) {
    const double rate = sent / seconds;
    line += QStringLiteral("  %1 KB/s").arg(grouped(qint64(rate / 1000)));
    line += QStringLiteral("  %1 s left").arg(qint64((total - sent) / rate + 0.5));
  }
  return line;
}
