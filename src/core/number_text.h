#pragma once

#include <QString>

// How numbers read in a sentence, for the core's messages and the command line's alike: grouped
// by thousands, and a count with its noun in the singular for one. Tables and JSON keep bare
// digits, for the programs reading them.

// 20000 as "20,000".
QString grouped(qint64 number);
// counted(1, "block") is "1 block", counted(1954, "block") is "1,954 blocks".
QString counted(qint64 number, const QString &noun);
