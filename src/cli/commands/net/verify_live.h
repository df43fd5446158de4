#pragma once

// An image held against what a device's web server serves: every file asked for over HTTP and
// compared byte for byte, so that a transfer is known to have arrived the way a browser sees it.

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

#include "cli/command.h"
#include "core/image_files.h"
#include "core/parsed.h"
#include "core/served_check.h"
#include "core/stored_name.h"

struct LiveVerifyOptions {
  int concurrency = 4;              // requests in flight at once
  int timeoutMs = 5000;             // an answer that sends nothing for this long is given up
  int wholeMs = 60000;              // and the whole run takes no longer than this
  QString imageName = "the image";  // as the verdict names it: "1.bin matches http://...: 2 files"
};

// One line per file that the device does not serve as the image holds it, then the verdict.
// 0 when every file matches; 1 otherwise, also when the server cannot be reached (one line
// that says so). The verdict, when asked for, gets the same ending as values.
int verifyServedPages(const ImageFile &read, NameEncoding names, const QUrl &base,
                      const LiveVerifyOptions &options, CommandIo &io,
                      ServedVerdict *verdict = nullptr);

// After a transfer a device starts its web server again: true once any HTTP answer comes from
// base, false with the reason when none came within boundMs.
bool waitForServer(const QUrl &base, int boundMs, QString &why);

// The server's address as given: http://HOST[:PORT] with no path, or with "/"; refused, with
// the form to give it in, for anything else.
Parsed<QUrl> serverUrlFrom(const QString &text);
