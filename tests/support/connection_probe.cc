/*
 * Connects a probe and checks, by comparing ports, that the first connection the listener takes is
 * the probe's.
 */
#include "support/connection_probe.h"

#include <QTcpSocket>

bool firstConnectionIsNow(QTcpServer &listener) {
  QTcpSocket probe;
  probe.connectToHost(QHostAddress::LocalHost, listener.serverPort());
  if (!probe.waitForConnected(5000) || !listener.waitForNewConnection(5000)) return false;
  return listener.nextPendingConnection()->peerPort() == probe.localPort();
}
