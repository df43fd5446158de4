#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "cli/options/host_port.h"

struct HostsFileEntry {
  HostPort address;
  int line = 0;  // from 1, so that a message can name the place
};

// The devices of a --hosts file: one HOST[:PORT] a line; '#' starts a comment, blank lines are
// skipped. Nothing when a line is no address, with "NAME:LINE: reason" in `why` for each such
// line, the first three of them, then "and N more lines", joined by "; ".
std::optional<QList<HostsFileEntry>> parseHostsFile(const QString &text, const QString &name,
                                                    QString &why);
