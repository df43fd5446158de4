#pragma once

#include <QString>
#include <optional>

#include "core/upgrade_session.h"

// What the connection is doing, in the words of the window's connection panel ("Connecting",
// "Connected", "Not Connected"), for upgrade --verbose; nothing for an event that does not
// change it.
std::optional<QString> connectionText(const UpgradeEvent &event);
