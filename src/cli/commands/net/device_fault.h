#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "net/device_emulator.h"

// A --fault value: "MODE[:N]" for every device, or "3,7=MODE[:N]" for the devices at those
// offsets from the first port.
struct AimedFault {
  DeviceEmulator::Fault fault;
  QList<int> offsets;  // empty: all of them
};

// Nothing, with the reason in `why`, when the value names no fault, its number is out of range,
// or it aims at an offset where none of the `count` devices sits.
std::optional<AimedFault> parseAimedFault(const QString &text, int count, QString &why);
