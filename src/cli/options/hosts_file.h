#pragma once

#include <QList>
#include <QString>

#include "cli/options/host_port.h"
#include "core/parsed.h"

struct HostsFileEntry {
  HostPort address;
  int line = 0;    // from 1, so that a message can name the place
  QString label;   // what a production line calls the device: "line3-unit17"; empty when none
  QString webUrl;  // its web server, as written after the label; empty when none
};

// The devices of a --hosts file: one HOST[:PORT] a line, then a label and then the device's web
// server URL, each optional; '#' starts a comment, blank lines are skipped. Refused when a line is
// no address, with "NAME:LINE: reason" for each such line, the first three of them, then "and N
// more lines", joined by "; ".
Parsed<QList<HostsFileEntry>> parseHostsFile(const QString &text, const QString &name);
