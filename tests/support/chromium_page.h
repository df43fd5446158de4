#pragma once

#include <QProcess>
#include <QString>

// What a test page wrote into its <pre id="result"> once Debian's chromium, headless, had loaded
// `url`, or why there is none. Virtual time lets the page's own checks and fetches finish first;
// --dump-dom hands the page back.
QString pageResult(const QString &chromium, const QString &url);

// Starts Debian's chromium, headless, on `url` with its profile under `profile` (a folder of the
// caller's, fresh): it prints the page's DOM once its virtual time has run out, which it does not
// while a fetch is pending.
void startDumpingDom(QProcess &browser, const QString &chromium, const QString &profile,
                     const QString &url);
