#pragma once

#include <QString>
#include <optional>
#include <utility>

#include "core/errors.h"

// Why a text was refused, in the words a message quotes: "'70000' is not a number from 1 to
// 65535". A parser returns it where it would return the value.
struct Refusal {
  QString reason;
};

// What every parser returns: the value read, or the reason it was refused. Tested and read as an
// optional is; the reason is empty when there is a value.
template <typename T>
class Parsed {
 public:
  Parsed(T value) : value_(std::move(value)) {}
  Parsed(Refusal refusal) : reason_(std::move(refusal.reason)) {}

  explicit operator bool() const { return value_.has_value(); }
  const T &operator*() const & { return *value_; }
  T &&operator*() && { return std::move(*value_); }
  const T *operator->() const { return &*value_; }
  const QString &reason() const { return reason_; }
  const std::optional<T> &value() const { return value_; }
  // The value, or WebupError with the reason: for the window, whose error box shows what a
  // guarded action throws.
  const T &orThrow() const {
    if (!value_) throw WebupError(reason_);
    return *value_;
  }

 private:
  std::optional<T> value_;
  QString reason_;
};
