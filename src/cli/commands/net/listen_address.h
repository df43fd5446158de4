#pragma once

#include <QHostAddress>
#include <QString>
#include <optional>

// Where a server listens, from HOST:PORT: "127.0.0.1:8080", "localhost:8080", "[::1]:8080",
// "*:8080" or ":8080" for every address. Port 0 picks a free one.
struct ListenAddress {
  QHostAddress host;
  quint16 port = 0;
  // The address a browser on this machine opens: an "every address" listen is reached on
  // 127.0.0.1.
  QString url() const;
  // HOST:PORT as given to the system: "127.0.0.1:1501", "[::1]:1501".
  QString hostPort() const;
};

std::optional<ListenAddress> parseListenAddress(const QString &text);

class WebupError;
// Why a server of webup's cannot listen on `where`, in the same words for every command.
QString listenFailure(const QString &where, const WebupError &error);
