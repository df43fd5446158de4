// webup upgrade IMAGE --host HOST [--port N] [--timeout MS]: sends a web image to a device, the
// way the window's upgrade button does, and says how it ended.
#include <QEventLoop>
#include <QFile>

#include "cli/command.h"
#include "cli/command_line.h"
#include "cli/status_text.h"
#include "core/errors.h"
#include "core/port_text.h"
#include "net/upgrade_client.h"

namespace {
// One line on a terminal, redrawn in place.
void drawBar(QTextStream &err, int percent) {
  const int width = 40;
  const int filled = percent * width / 100;
  err << '\r' << QString::number(percent).rightJustified(3) << "% [" << QString(filled, '#')
      << QString(width - filled, ' ') << ']';
  err.flush();
}
}  // namespace

int runUpgrade(const QStringList &args, CommandIo &io) {
  QCommandLineParser parser;
  parser.addPositionalArgument("IMAGE", "The web image to send (such as 1.bin).");
  const QCommandLineOption hostOption("host", "Address or name of the device.", "HOST");
  const QCommandLineOption portOption(
      "port", "Port of the device: decimal, or hexadecimal after $, x or 0x (default 1501).", "N",
      "1501");
  const QCommandLineOption timeoutOption(
      "timeout", "How long to wait for each answer of the device, in milliseconds (default 3000).",
      "MS", "3000");
  parser.addOptions({hostOption, portOption, timeoutOption});
  if (auto code = parseCommandLine(
          parser, args, io, "IMAGE --host HOST [--port N] [--timeout MS]",
          "Sends a web image to a device in 512-byte blocks, one for each answer of the device.\n"
          "Exits 0 when the device has taken the whole image, 1 when it did not (no answer in\n"
          "time, connection refused or lost, image refused), 2 on bad usage.\n"))
    return *code;
  const QString command = "upgrade";
  if (parser.positionalArguments().size() != 1)
    return usageError(io, command, "give exactly one IMAGE");
  if (!parser.isSet(hostOption)) return usageError(io, command, "--host HOST is required");

  const QString host = parser.value(hostOption);
  const QString portText = parser.value(portOption);
  try {
    if (!isValidPort(readPortText(portText)))
      return usageError(io, command, statusText("lang_PortRange"));
  } catch (const WebupError &error) {
    return usageError(io, command, error.message());
  }
  bool ok = false;
  const int timeout = parser.value(timeoutOption).toInt(&ok);
  if (!ok || timeout <= 0)
    return usageError(io, command, "--timeout must be a whole number of milliseconds above 0");

  const QString path = parser.positionalArguments().first();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    io.err << "webup upgrade: cannot read " << path << ": " << file.errorString() << '\n';
    return ExitFailed;
  }
  const QByteArray image = file.readAll();
  file.close();

  UpgradeClient client;
  client.setTimeout(timeout);
  QEventLoop loop;
  QString result;       // the key of the last result text
  QString socketError;  // why the connection failed, in the system's words
  bool barShown = false;
  int drawn = -1;
  const auto endBar = [&] {
    if (barShown) {
      io.err << '\n';
      io.err.flush();
    }
    barShown = false;
    drawn = -1;
  };
  QObject::connect(&client, &UpgradeClient::progressChanged, [&](int percent) {
    // The bar drops to 0 when a transfer ends; a terminal shows the end as the final text.
    if (!io.errIsTerminal || !client.session().upgrading() || percent == drawn) return;
    drawBar(io.err, drawn = percent);
    barShown = true;
  });
  QObject::connect(&client, &UpgradeClient::textShown, [&](int panel, const QString &key) {
    const QString text = statusText(key);
    if (panel == 0) result = key;
    if (key == "lang_UpOk" && barShown) drawBar(io.err, 100);
    endBar();
    if (key == "lang_UpOk") {
      io.out << text << '\n';
      io.out.flush();
    } else {
      io.err << text << '\n';
      io.err.flush();
    }
  });
  QObject::connect(&client, &UpgradeClient::socketFailed,
                   [&](QAbstractSocket::SocketError, const QString &reason) {
                     if (socketError.isEmpty()) socketError = reason;
                   });
  const auto settled = [](UpgradeSession::Situation s) {
    return s == UpgradeSession::Idle || s == UpgradeSession::HaltedWhileConnected;
  };
  QObject::connect(&client, &UpgradeClient::situationChanged, [&](UpgradeSession::Situation s) {
    if (settled(s)) loop.quit();
  });

  client.start(host, portText, image);
  if (!settled(client.session().situation())) loop.exec();
  endBar();

  if (result == "lang_UpOk") return ExitOk;
  if (client.session().situation() == UpgradeSession::HaltedWhileConnected)
    io.err << "webup upgrade: " << path << " is empty: the device asked for it and got nothing\n";
  else if (result.isEmpty())
    io.err << "webup upgrade: cannot connect to " << host << " port " << portText << ": "
           << (socketError.isEmpty() ? QString("no connection") : socketError) << '\n';
  return ExitFailed;
}
