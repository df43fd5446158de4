#pragma once

// How the commands name what a manifest states.

#include <QByteArray>
#include <QString>

// "version 1.4.2, compatible acme-x1"; "not given" for an empty one.
QString manifestFieldsText(const QByteArray &version, const QByteArray &compatible);
