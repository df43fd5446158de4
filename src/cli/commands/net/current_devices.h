#pragma once

// upgrade --skip-current: which devices already serve the image about to be sent, told by their
// own /webimg.json, fetched from all of them at once and held against the image's, byte for
// byte.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

#include "cli/options/option_reader.h"
#include "cli/options/target.h"

struct CurrentCheck {
  QString url;  // where its manifest was asked for
  bool current = false;
  QString reason;  // why it is current or not: "serves this image's /webimg.json"
};

// The web server of each target from --skip-current's URL, "{host}" standing for the target's
// host; nothing when the option is not given or cannot be read (the reader has the reason).
std::optional<QList<QUrl>> readSkipCurrent(OptionReader &read, const QList<Target> &targets);

// Each device's /webimg.json, at most `concurrency` asked at once, each answer whole within
// timeoutMs; a device is current when it serves exactly `manifest`.
QList<CurrentCheck> checkCurrent(const QList<QUrl> &servers, const QByteArray &manifest,
                                 int concurrency, int timeoutMs);
