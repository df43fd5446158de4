#pragma once

// The host's one SHA-256 for what an image holds, libsodium's: the manifest's hashes as pack
// writes them and as a device checks them, and key ids.

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>

#include "webimg/webimg_manifest.h"

// The 32 bytes of the digest.
QByteArray sha256Of(QByteArrayView bytes);

// As the kit takes one: what the lwIP device gives its receiver too.
void sodiumSha256(const uint8_t *bytes, uint32_t length,
                  uint8_t digest[WEBIMG_SHA256_SIZE]) noexcept;

// libsodium started, once, from any thread; false when it cannot start. Throws nothing: the
// functions the kit's C calls use it.
bool sodiumStarted() noexcept;
