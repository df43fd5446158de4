#pragma once

#include <QObject>

#include "link/readiness.h"

// Readiness on the thread of a Qt event loop, for the window: a QSocketNotifier for each way a
// descriptor can be ready, and a QTimer for the deadline.
class QtReadiness : public Readiness {
 public:
  std::unique_ptr<Watch> watch(Client &client) override;
  void post(std::function<void()> job) override;

 private:
  QObject context_;  // posted jobs run through it, and never after it is gone
};
