#pragma once

#include <QList>

// How a DeviceEmulator misbehaves on purpose, for tests and for trying the window against a
// difficult device.
struct DeviceFault {
  enum Kind {
    None,
    Silent,      // never answers
    Split,       // sends one answer in two pieces
    Double,      // sends one answer twice in one write
    CloseAfter,  // closes the connection instead of acknowledging block n
    ResetAfter,  // resets the connection instead of acknowledging block n
    ReadyAfter,  // answers block n with a ReadyFrame, once
    PastEnd,     // answers block n with an ack that asks for a block past every image
    Slow,        // delays every answer by n milliseconds
  };
  Kind kind = None;
  int n = -1;  // the block a fault aims at; -1 for Split and Double is the greeting's answer
};

// A fault for some of the devices of `webup device --count`, by their offset from the first port.
struct FaultPlan {
  DeviceFault fault;
  QList<int> offsets;  // empty: all of them
  bool appliesTo(int offset) const { return offsets.isEmpty() || offsets.contains(offset); }
};
