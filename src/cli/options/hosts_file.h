#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "cli/options/host_port.h"

// The devices of a --hosts file: one HOST[:PORT] a line; '#' starts a comment, blank lines are
// skipped. Nothing, with "NAME:LINE: reason" in `why`, at the first line that is no address.
std::optional<QList<HostPort>> parseHostsFile(const QString &text, const QString &name,
                                              QString &why);
