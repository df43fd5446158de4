#pragma once

#include <QByteArray>
#include <optional>

// One gzip member inflated by zlib, an implementation other than the one that made it; nothing
// when it is not exactly one whole, valid member.
std::optional<QByteArray> gunzipMember(const QByteArray &member);
