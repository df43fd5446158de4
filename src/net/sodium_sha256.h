#pragma once

#include <cstdint>

#include "webimg/webimg_manifest.h"

// libsodium's SHA-256, as the kit takes one: the function the lwIP device gives its receiver, so
// that the emulator checks a manifest with what a device runs, not with the host's own.
void sodiumSha256(const uint8_t *bytes, uint32_t length, uint8_t digest[WEBIMG_SHA256_SIZE]);
