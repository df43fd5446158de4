#pragma once

#include <QString>
#include <stdexcept>

// An unexpected failure whose message is one of the tool's own texts, shown as it is: the window
// puts it into its error box, the command line prints it.
class WebupError : public std::runtime_error {
 public:
  explicit WebupError(const QString &message)
      : std::runtime_error(message.toStdString()), message_(message) {}
  const QString &message() const { return message_; }

 private:
  QString message_;
};
