#pragma once

// The verdicts of the core's strict reader and of the kit's check on the same bytes, side by
// side, and whether they are the same one.

#include <QByteArray>
#include <QString>
#include <optional>

#include "webimg/webimg_check.h"

struct ReaderVerdict {
  bool accepted = false;
  std::optional<quint32> offset;  // where the refusal says the rule breaks, when it says so
  QString message;
};

ReaderVerdict readerVerdict(const QByteArray &image, std::optional<quint32> start);
webimg_check_result kitVerdict(const QByteArray &image, std::optional<quint32> start);

// Empty when they agree: accepted by both, or refused by both for the same rule at the same
// offset. Otherwise what differs, to print.
QString verdictsDiffer(const QByteArray &image, std::optional<quint32> start);
