#pragma once

#include <QByteArray>
#include <QString>
#include <QTcpSocket>

// A client of the upgrade protocol driven by hand: it sends what a test tells it (a greeting, a
// DataFrame, a piece of one, any bytes) and reads the device's answers. While it waits it turns
// the event loop, so that a device in the same thread (the emulator) runs meanwhile.
class ProtocolClient {
 public:
  // Connects; a connection not made within 5 s fails the running test.
  explicit ProtocolClient(quint16 port, const QString &host = QStringLiteral("127.0.0.1"));

  void send(const QByteArray &bytes);
  // Sends bytes, then waits for an answer: all that came once 4 bytes have, or what came before
  // the device ended the connection or ms passed.
  QByteArray ask(const QByteArray &bytes, int ms = 5000);
  // Whether the device ends the connection within ms.
  bool closedByDevice(int ms = 5000);
  bool connected() const { return socket_.state() == QAbstractSocket::ConnectedState; }
  // For what a client does past the protocol: leaves, resets, reads what came on its own.
  QTcpSocket &socket() { return socket_; }

 private:
  QTcpSocket socket_;
};
