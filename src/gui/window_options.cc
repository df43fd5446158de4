#include "gui/window_options.h"

#include <QComboBox>
#include <QCommandLineParser>
#include <QLineEdit>
#include <QRegularExpression>

#include "core/option_problem.h"
#include "core/port_text.h"
#include "core/protocol.h"
#include "core/version.h"
#include "gui/tform1.h"

namespace {
WindowStart stop(int code, const QString &message) {
  WindowStart start;
  start.exitCode = code;
  start.message = message;
  return start;
}

// The name the user typed: webup hands the window its own name, so that its help and messages
// speak of the command the user ran.
QString programName(const QStringList &arguments) {
  const QString typed = arguments.isEmpty() ? QString() : arguments.first().section('/', -1);
  return typed == QLatin1String("webup-gui") ? typed : QStringLiteral("webup");
}
}  // namespace

WindowStart parseWindowOptions(const QStringList &arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Opens the webup window. Qt's own settings come from its environment variables "
      "(QT_QPA_PLATFORM, QT_SCALE_FACTOR, ...)."));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Show this help and exit."));
  const QCommandLineOption version({QStringLiteral("V"), QStringLiteral("version")},
                                   QStringLiteral("Show the program's version and exit."));
  const QCommandLineOption ip(QStringLiteral("ip"),
                              QStringLiteral("Device address to start with (default 192.168.0.1)."),
                              QStringLiteral("HOST"));
  const QCommandLineOption port(
      QStringLiteral("port"),
      QStringLiteral("Device TCP port to start with (default %1): decimal, or "
                     "hexadecimal after $, x or 0x, from 1 to 65535.")
          .arg(protocol::kDefaultPort),
      QStringLiteral("N"));
  parser.addOptions({help, version, ip, port});
  // "-platform" is one unknown word, not eight unknown letters.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);

  const QString name = programName(arguments);
  const QString hint = "Try '" + name + " --help'.\n";
  if (!parser.parse(arguments))
    return stop(2, name + ": " + optionProblem(parser, arguments) + '\n' + hint);
  if (parser.isSet(help)) {
    // QCommandLineParser names the program by the path it was started with.
    QString text = parser.helpText();
    text.replace(QRegularExpression(QStringLiteral("^Usage: \\S+")), "Usage: " + name);
    return stop(0, text + "\nRun 'webup help' for the commands.\n");
  }
  if (parser.isSet(version)) return stop(0, "webup " + GetAppVersion() + '\n');
  if (!parser.positionalArguments().isEmpty())
    return stop(
        2, name + ": unexpected argument '" + parser.positionalArguments().first() + "'.\n" + hint);

  WindowStart start;
  if (parser.isSet(ip)) start.options.ip = parser.value(ip);
  if (parser.isSet(port)) {
    const QString value = parser.value(port);
    // Read as the Port field reads what is typed, so that whatever the field takes, the option
    // takes too.
    if (const Parsed<int> read = readPortValue(value); !read)
      return stop(2, name + ": --port: " + read.reason() + "\n" + hint);
    start.options.port = value;
  }
  return start;
}

void applyWindowOptions(const WindowOptions &options, TForm1 &form) {
  if (options.ip) form.edt_Ip->setText(*options.ip);
  if (options.port) form.cbbPort->setCurrentText(*options.port);
}
