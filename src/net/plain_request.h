#pragma once

#include <QNetworkRequest>
#include <QUrl>

// A request whose answer is taken as the server sends it: no redirect followed, nothing cached,
// no cookie or credentials kept between requests.
QNetworkRequest plainRequest(const QUrl &url);
