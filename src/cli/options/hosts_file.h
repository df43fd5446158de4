#pragma once

#include <QList>
#include <QString>

#include "cli/options/host_port.h"
#include "core/parsed.h"

struct HostsFileEntry {
  HostPort address;
  int line = 0;  // from 1, so that a message can name the place
};

// The devices of a --hosts file: one HOST[:PORT] a line; '#' starts a comment, blank lines are
// skipped. Refused when a line is no address, with "NAME:LINE: reason" for each such line, the
// first three of them, then "and N more lines", joined by "; ".
Parsed<QList<HostsFileEntry>> parseHostsFile(const QString &text, const QString &name);
