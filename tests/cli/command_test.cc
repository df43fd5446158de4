#include "cli/command.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include "cli/commands/net/network_runs.h"
#include "core/version.h"
#include "support/run_command.h"

class CommandTest : public QObject {
  Q_OBJECT
 private slots:
  void unknownCommandIsUsageError() {
    QProcess webup;
    webup.start(WEBUP_BINARY, {"frobnicate"});
    QVERIFY(webup.waitForFinished());
    QCOMPARE(webup.exitCode(), 2);
    QCOMPARE(webup.readAllStandardError(),
             QByteArray("webup: 'frobnicate' is not a command\nTry 'webup --help'.\n"));
  }
  void helpListsEveryCommand() {
    QProcess webup;
    webup.start(WEBUP_BINARY, {"--help"});
    QVERIFY(webup.waitForFinished());
    QCOMPARE(webup.exitCode(), 0);
    const QString out = QString::fromUtf8(webup.readAllStandardOutput());
    for (const Command *command : commands()) {
      const QString line = "  " + QString(command->name).leftJustified(9) + command->summary + '\n';
      QVERIFY2(out.contains(line), command->name);
    }
    QVERIFY(out.contains("-V | --version"));
    QVERIFY(out.contains("webup help [COMMAND]"));
  }

  void version_data() {
    QTest::addColumn<QString>("option");
    QTest::newRow("-V") << "-V";
    QTest::newRow("--version") << "--version";
  }
  void version() {
    QFETCH(QString, option);
    QProcess webup;
    webup.start(WEBUP_BINARY, {option});
    QVERIFY(webup.waitForFinished());
    QCOMPARE(webup.exitCode(), 0);
    QCOMPARE(webup.readAllStandardOutput(), ("webup " + GetAppVersion() + "\n").toUtf8());
  }

  // `webup help COMMAND` is `webup COMMAND --help`; each usage line names every option the help
  // describes, and no help has two blank lines in a row.
  void helpOfEachCommand_data() {
    QTest::addColumn<QString>("command");
    for (const Command *command : commands()) QTest::newRow(command->name) << command->name;
  }
  void helpOfEachCommand() {
    QFETCH(QString, command);
    const CommandResult viaHelp = runCommandInProcess({"help", command});
    const CommandResult direct = runCommandInProcess({command, "--help"});
    QCOMPARE(viaHelp.code, 0);
    QCOMPARE(viaHelp.out, direct.out);
    QVERIFY(viaHelp.out.startsWith("Usage: webup " + command + ' '));
    QVERIFY(!viaHelp.out.contains("\n\n\n"));
    QVERIFY(viaHelp.out.endsWith('\n') && !viaHelp.out.endsWith("\n\n"));

    // Every option line of the help ("  -o, --output <FILE>  ...") is named in the usage, in its
    // long or its short form.
    const QString usage = viaHelp.out.section("\n\n", 0, 0) + ' ';
    static const QRegularExpression optionLine("^  (?:(-\\w), )?(--[a-z-]+)",
                                               QRegularExpression::MultilineOption);
    const QString options = viaHelp.out.section("Options:\n", 1).section("\n\n", 0, 0);
    int checked = 0;
    for (const auto &m : optionLine.globalMatch(options)) {
      if (m.captured(2) == "--help") continue;
      const bool named = usage.contains(m.captured(2)) ||
                         (!m.captured(1).isEmpty() &&
                          usage.contains(QRegularExpression(m.captured(1) + "[ \\]]")));
      QVERIFY2(named, qPrintable(m.captured(0) + " is not in " + usage));
      ++checked;
    }
    // The pattern reads the lines at all: every command but key, which takes none, has options.
    QVERIFY(checked >= 2 || command == "key");
  }

  // Every row runs somewhere: in this program, or as a talking command in webup-net, whose map
  // must know its name.
  void everyCommandHasARun_data() {
    QTest::addColumn<QString>("command");
    for (const Command *command : commands()) QTest::newRow(command->name) << command->name;
  }
  void everyCommandHasARun() {
    QFETCH(QString, command);
    const Command *row = findCommand(command);
    QVERIFY(row);
    QCommandLineParser parser;  // no option given twice, nor --help, which the front door adds
    QVERIFY(parser.addOptions(row->options));
    QVERIFY(parser.addOption(QCommandLineOption(QStringList{"h", "help"})));
    if (row->talks) QVERIFY2(networkRun(command), "webup-net has no run of that name");
    if (row->talks != alwaysTalks) QVERIFY2(row->run, "a command that may not talk needs a run");
  }

  void programHelp_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("help") << QStringList{"help"};
    QTest::newRow("--help") << QStringList{"--help"};
    QTest::newRow("-h") << QStringList{"-h"};
  }
  void programHelp() {
    QFETCH(QStringList, args);
    const CommandResult r = runCommandInProcess(args);
    QCOMPARE(r.code, 0);
    QVERIFY(r.out.startsWith("Usage: webup "));
    QVERIFY(!r.out.contains("\n\n\n"));
    QCOMPARE(r.err, QString());
  }

  // docs/commands/NAME.md quotes the row's synopsis under "## Synopsis": the same words in the
  // same order (its own line breaks), so that the page cannot drift from `webup NAME --help`.
  void docsQuoteEachSynopsis_data() {
    QTest::addColumn<QString>("command");
    for (const Command *command : commands()) QTest::newRow(command->name) << command->name;
  }
  void docsQuoteEachSynopsis() {
    QFETCH(QString, command);
    QFile page(WEBUP_SOURCE_DIR "/docs/commands/" + command + ".md");
    QVERIFY2(page.open(QIODevice::ReadOnly), qPrintable(page.fileName()));
    static const QRegularExpression quoted("## Synopsis\n\n```\n(.*?)\n```",
                                           QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = quoted.match(QString::fromUtf8(page.readAll()));
    QVERIFY2(m.hasMatch(), "the page has no synopsis");
    const QString own = "webup " + command + ' ' + findCommand(command)->synopsis;
    QCOMPARE(m.captured(1).simplified(), own.simplified());
  }
  // Every page of docs/commands/ but its README is a command's.
  void docsPageOfEachCommandOnly() {
    const QStringList pages = QDir(WEBUP_SOURCE_DIR "/docs/commands").entryList({"*.md"});
    QVERIFY(pages.contains("README.md"));
    for (const QString &page : pages)
      if (page != "README.md")
        QVERIFY2(findCommand(page.chopped(3)), qPrintable(page + " is no command's page"));
  }
};

QTEST_GUILESS_MAIN(CommandTest)
#include "command_test.moc"
