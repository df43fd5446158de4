#pragma once

#include <QString>
#include <optional>

#include "core/parsed.h"
#include "net/device_fault.h"

// The faults of `webup device --fault`: "silent", "split[:N]", "double[:N]", "close:N",
// "reset:N", "ready:N", "past:N", "slow:MS"; N from 0 to 65535.
std::optional<DeviceFault> parseFault(const QString &text);

// A --fault value: "MODE[:N]" for every device, or "3,7=MODE[:N]" for the devices at those
// offsets from the first port. Refused when the value names no fault, its number is out of range,
// or it aims at an offset where none of the `count` devices sits.
Parsed<FaultPlan> parseFaultPlan(const QString &text, int count);

// A fault as --fault names it: "silent", "split" (at the greeting), "close:5".
QString faultText(const DeviceFault &fault);
