#pragma once

// Two names of one device: 127.0.0.1:22000 and 127.1:0x55f0 would take two upgrades at once,
// and the table would count the one device twice.

#include <QList>
#include <QString>
#include <optional>

#include "cli/options/target.h"

struct SameDevice {
  qsizetype first = 0, second = 0;  // indexes into the targets, first < second
  QString address;                  // what both reach: "127.0.0.1:22000"
};

// The first target (in order) that reaches a device an earlier one reaches: by the port as a
// number and the addresses a lookup gives (an IPv4 address mapped into IPv6 is that IPv4
// address; a name reaches each address it stands for). A name not looked up within `lookupMs`,
// or not found, is compared by its text.
std::optional<SameDevice> sameDevice(const QList<Target> &targets, int lookupMs);
