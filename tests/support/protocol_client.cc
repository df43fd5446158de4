/*
 * Drives the upgrade protocol over a QTcpSocket. Every wait goes through QTest::qWaitFor, so the
 * event loop keeps turning for a device in the same thread.
 */
#include "support/protocol_client.h"

#include <QTest>

ProtocolClient::ProtocolClient(quint16 port, const QString &host) {
  socket_.connectToHost(host, port);
  // On failure QVERIFY2 records the failure and returns from the constructor, leaving the socket
  // unconnected.
  QVERIFY2(socket_.waitForConnected(5000), qPrintable(socket_.errorString()));
}

void ProtocolClient::send(const QByteArray &bytes) {
  socket_.write(bytes);
  socket_.flush();
}

QByteArray ProtocolClient::ask(const QByteArray &bytes, int ms) {
  send(bytes);
  QByteArray got;
  (void)QTest::qWaitFor([&] { return (got += socket_.readAll()).size() >= 4 || !connected(); }, ms);
  return got;
}

bool ProtocolClient::closedByDevice(int ms) {
  return QTest::qWaitFor([&] { return socket_.state() == QAbstractSocket::UnconnectedState; }, ms);
}
