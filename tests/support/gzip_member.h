#pragma once

#include <QByteArray>

// `content` as one gzip member, as pack --gzip stores a page: no name, no time.
QByteArray gzipMember(const QByteArray &content);
