/*
 * One exception type whose QString message is stored as UTF-8 runtime_error text.
 */
#pragma once
#include <QString>
#include <stdexcept>
class WebupError : public std::runtime_error { public: explicit WebupError(const QString &message) : std::runtime_error(message.toStdString()) {} QString message() const { return QString::fromStdString(what()); } };
