#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class TForm1;

// What the window's command line may set: the device address and port that the upgrade boxes
// start with. Unset values keep the design defaults ("192.168.0.1", "1501").
struct WindowOptions {
  std::optional<QString> ip;
  std::optional<QString> port;
};

struct WindowStart {
  WindowOptions options;
  // Set when the program must end before opening the window: 0 after --help or --version (the
  // text goes to stdout), 2 on bad usage (the reason goes to stderr).
  std::optional<int> exitCode;
  QString message;
};

// arguments[0] is the program's name: help and messages say "webup-gui" when it is webup-gui,
// "webup" otherwise (webup runs the window under its own name).
WindowStart parseWindowOptions(const QStringList &arguments);

void applyWindowOptions(const WindowOptions &options, TForm1 &form);
