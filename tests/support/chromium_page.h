#pragma once

#include <QString>

// What a test page wrote into its <pre id="result"> once Debian's chromium, headless, had loaded
// `url`, or why there is none. Virtual time lets the page's own checks and fetches finish first;
// --dump-dom hands the page back.
QString pageResult(const QString &chromium, const QString &url);
