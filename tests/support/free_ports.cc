/*
 * Probes blocks of loopback ports by listening on each port in turn. The servers close when `held`
 * goes out of scope, so the ports are free again once a base is returned.
 */
#include "support/free_ports.h"

#include <unistd.h>

#include <QTcpServer>
#include <memory>
#include <vector>

quint16 freePorts(int count) {
  // The start depends on the pid, so parallel test processes tend to probe different blocks. For
  // example, pid 1234 gives 20000 + 34 * 50 = 21700.
  for (int base = 20000 + int(::getpid() % 200) * 50; base + count < 32768; base += 50) {
    std::vector<std::unique_ptr<QTcpServer>> held;
    for (int port = base; port < base + count; ++port) {
      held.push_back(std::make_unique<QTcpServer>());
      if (!held.back()->listen(QHostAddress::LocalHost, quint16(port))) break;
    }
    // A failure on the last port still leaves `held` at `count` entries, so the last server's
    // listening state decides.
    if (int(held.size()) == count && held.back()->isListening()) return quint16(base);
  }
  return 0;
}
