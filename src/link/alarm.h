/*
 * Single-shot timer on a readiness loop: it sets or clears its watch's deadline and calls ring
 * when the loop finds that deadline due.
 */
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "link/readiness.h"

// A single-shot timer on a readiness loop: rings once, `after` the time given.
class Alarm : private Readiness::Client {
 public:
  Alarm(Readiness &loop, std::function<void()> ring)
      : loop_(loop), ring_(std::move(ring)), watch_(loop.watch(*this)) {}
  void after(std::chrono::milliseconds wait) { watch_->setDeadline(loop_.now() + wait); }
  void at(Readiness::Clock::time_point when) { watch_->setDeadline(when); }
  void cancel() { watch_->setDeadline(std::nullopt); }

 private:
  // No descriptor is ever set, so there is no readiness to handle.
  void ready(unsigned) override {}
  void due() override { ring_(); }

  Readiness &loop_;
  std::function<void()> ring_;
  std::unique_ptr<Readiness::Watch> watch_;
};
