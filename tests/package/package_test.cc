// The Debian packages as a user gets them: what they hold, what they depend on, and the programs
// run from an unpacked root as an installed webup would run.
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include "core/lang.h"
#include "core/lang_rows.h"
#include "support/temp_tree.h"

namespace {
const QString kPackages = QStringLiteral(WEBUP_PACKAGE_DIR);
const QString kVersion = QStringLiteral(WEBUP_PACKAGE_VERSION);

struct Run {
  int code = -1;
  QByteArray out, err;
};

Run run(const QString &program, const QStringList &args,
        const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment()) {
  QProcess process;
  process.setProcessEnvironment(env);
  process.start(program, args);
  Run result;
  if (!process.waitForFinished(300000)) return result;
  result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
  result.out = process.readAllStandardOutput();
  result.err = process.readAllStandardError();
  return result;
}

QString deb(const QString &package) {
  return kPackages + '/' + package + '_' + kVersion + "_" + WEBUP_DEB_ARCH + ".deb";
}

QByteArray readFile(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll()
                                        : QByteArray("<cannot read " + path.toUtf8() + ">");
}

QStringList lines(const QByteArray &text) {
  QStringList list = QString::fromUtf8(text).split('\n');
  list.removeAll(QString());
  return list;
}

// Completes the line $2 with the completion script $1, as bash would at its end.
const QString kComplete =
    "source \"$1\"; read -ra COMP_WORDS <<<\"$2\"; "
    "[[ $2 == *' ' ]] && COMP_WORDS+=(''); "
    "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _webup; echo \"${COMPREPLY[*]}\"";

QString englishText(const char *key) {
  TLangList table;
  LoadUpgradeLang(table);
  return table.GetLang(QLatin1String(key));
}
}  // namespace

class PackageTest : public QObject {
  Q_OBJECT
  TempTree work_;

  // Files to complete, and a hosts file with comments, blank lines and a line that must not run.
  QString completionFolder() {
    const QString folder = work_.absolute("complete");
    if (QFile::exists(folder)) return folder;
    work_.write("complete/saved.bin", "");
    work_.write("complete/other.txt", "");
    work_.mkdir("complete/sub");
    work_.write("complete/hosts",
                "# bench\ndev-a\n  dev-b:1502  # spare\n\nlab # x\n$(mkdir${IFS}" +
                    folder.toUtf8() + "/ran)\n");
    return folder;
  }
  QString root_;  // both packages unpacked into it

  QString installed(const QString &path) const { return root_ + path; }

 private slots:
  void initTestCase() {
    root_ = work_.mkdir("root");
    for (const char *package : {"webup", "webup-gui"}) {
      const Run unpack = run("dpkg-deb", {"-x", deb(package), root_});
      QVERIFY2(unpack.code == 0, unpack.err);
    }
  }

  // Each package holds exactly the files its list names, programs executable by all.
  void contents_data() {
    QTest::addColumn<QString>("package");
    QTest::newRow("webup") << "webup";
    QTest::newRow("webup-gui") << "webup-gui";
  }
  void contents() {
    QFETCH(QString, package);
    const Run listing = run("dpkg-deb", {"-c", deb(package)});
    QCOMPARE(listing.code, 0);
    QStringList files;
    for (const QString &line : lines(listing.out)) {
      const QStringList fields = line.split(' ', Qt::SkipEmptyParts);
      if (!line.startsWith('-')) continue;
      const QString path = fields.last().mid(2);  // "./usr/bin/webup"
      files << path;
      if (path.startsWith("usr/bin/") || path.startsWith("usr/libexec/"))
        QCOMPARE(fields.first(), QString("-rwxr-xr-x"));
      else
        QCOMPARE(fields.first(), QString("-rw-r--r--"));
    }
    files.sort();
    QCOMPARE(files, lines(readFile(WEBUP_SOURCE_DIR "/packaging/" + package + ".files")));
  }

  // The command line needs no window libraries; the window needs the command line.
  void dependencies() {
    const Run cli = run("dpkg-deb", {"-f", deb("webup"), "Depends"});
    QVERIFY2(cli.out.contains("libqt6core6"), cli.out);
    for (const char *gui : {"libqt6gui", "libqt6widgets", "libx11", "libxcb", "libgl"})
      QVERIFY2(!cli.out.contains(gui), cli.out);
    const Run window = run("dpkg-deb", {"-f", deb("webup-gui"), "Depends"});
    QVERIFY2(window.out.contains("webup (= " + kVersion.toUtf8() + ")"), window.out);
    QVERIFY2(window.out.contains("libqt6widgets6"), window.out);
  }

  void installedCommandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("out");
    QTest::newRow("version") << QStringList{"--version"} << QByteArray("webup 1.1.0\n");
    QTest::newRow("network help, from libexec")
        << QStringList{"upgrade", "--help"} << QByteArray("Usage: webup upgrade IMAGE");
  }
  void installedCommandLine() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, out);
    const Run result = run(installed("/usr/bin/webup"), args);
    QCOMPARE(result.code, 0);
    QVERIFY2(result.out.startsWith(out), result.out);
  }

  // The installed programs load what the build's do: no Gui, Widgets or X for the command line.
  void installedLibraries_data() {
    QTest::addColumn<QString>("program");
    QTest::newRow("webup") << "/usr/bin/webup";
    QTest::newRow("webup-net") << "/usr/libexec/webup/webup-net";
  }
  void installedLibraries() {
    QFETCH(QString, program);
    const Run ldd = run("ldd", {installed(program)});
    QCOMPARE(ldd.code, 0);
    QVERIFY(ldd.out.contains("libQt6Core"));
    for (const char *gui : {"libQt6Gui", "libQt6Widgets", "libX11", "libxcb", "libEGL", "libGL"})
      QVERIFY2(!ldd.out.contains(gui), ldd.out);
  }

  // The installed window never writes beside itself: it builds into the user's data folder, the
  // same bytes as the installed `webup pack`, and its tooltip says where.
  void installedWindowBuildsIntoDataFolder() {
    const QString site = WEBUP_SOURCE_DIR "/examples/site";
    const QString packed = work_.absolute("packed.bin");
    const Run pack = run(installed("/usr/bin/webup"),
                         {"pack", site, "--start", "10000", "--max", "20800", "-o", packed});
    QVERIFY2(pack.code == 0, pack.err);

    const QString home = work_.mkdir("home");
    const QString data = home + "/data";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME"}) env.remove(name);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", home);
    env.insert("XDG_DATA_HOME", data);
    env.insert("WEBUP_SCRIPTED_BUILD", "10000:20800:" + site);
    // Whoever runs it, root too, who may write into usr/bin: a package owns that folder.
    const Run window = run(installed("/usr/bin/webup"), {}, env);
    QVERIFY2(window.code == 0, window.err);
    const QString bin = data + "/webup/1.bin";
    QCOMPARE(window.out, (englishText("lang_SaveOk") + '\n' + bin + '\n').toUtf8());
    QCOMPARE(readFile(bin), readFile(packed));
    QVERIFY(!QFile::exists(installed("/usr/bin/1.bin")));
    QVERIFY(!QFile::exists(home + "/.config/QtProject.conf"));
  }

  // The desktop entry is valid and carries the application's title.
  void desktopEntry() {
    const QString entry = installed("/usr/share/applications/webup-gui.desktop");
    const Run validate = run("desktop-file-validate", {entry});
    QVERIFY2(validate.code == 0 && validate.out.isEmpty(), validate.out + validate.err);
    const QString text = QString::fromUtf8(readFile(entry));
    QVERIFY2(text.contains("\nName=" + englishText("lang_Main_AppTitle") + '\n'), qPrintable(text));
    QVERIFY(text.contains("\nExec=webup-gui\n"));
    QVERIFY(text.contains("\nIcon=webup\n"));
  }

  // The icon sizes are what their folders say.
  void icons_data() {
    QTest::addColumn<int>("size");
    for (int size : {16, 24, 32, 48, 64, 128, 256})
      QTest::newRow(qPrintable(QString::number(size))) << size;
  }
  void icons() {
    QFETCH(int, size);
    const QByteArray png =
        readFile(installed(QString("/usr/share/icons/hicolor/%1x%1/apps/webup.png").arg(size)));
    QVERIFY(png.startsWith("\x89PNG"));
    // The IHDR chunk: width and height, big-endian, at offsets 16 and 20.
    const auto word = [&](int at) {
      return (quint8(png[at]) << 24) | (quint8(png[at + 1]) << 16) | (quint8(png[at + 2]) << 8) |
             quint8(png[at + 3]);
    };
    QCOMPARE(word(16), size);
    QCOMPARE(word(20), size);
  }

  // The packages, their changelogs and both man pages carry the version that `webup -V` prints.
  void oneVersionEverywhere_data() {
    QTest::addColumn<QString>("package");
    QTest::newRow("webup") << "webup";
    QTest::newRow("webup-gui") << "webup-gui";
  }
  void oneVersionEverywhere() {
    QFETCH(QString, package);
    const Run version = run(installed("/usr/bin/webup"), {"-V"});
    const QString number = QString::fromUtf8(version.out).trimmed().section(' ', 1);
    QCOMPARE(number, kVersion);
    const Run field = run("dpkg-deb", {"-f", deb(package), "Version"});
    QCOMPARE(QString::fromUtf8(field.out).trimmed(), number);
    const Run man = run("gzip", {"-dc", installed("/usr/share/man/man1/" + package + ".1.gz")});
    const QString header = QString::fromUtf8(man.out).section('\n', 0, 0);
    QVERIFY2(header.contains("\"webup " + number + "\""), qPrintable(header));
    const Run changes =
        run("gzip", {"-dc", installed("/usr/share/doc/" + package + "/changelog.gz")});
    QVERIFY2(changes.out.startsWith("webup (" + number.toUtf8() + ")"), changes.out);
  }

  // webup(1) has a section for each command of `webup --help`, with its synopsis on one line,
  // naming every option of that command's own --help, and man renders it without a warning.
  void manPage() {
    const QString page = installed("/usr/share/man/man1/webup.1.gz");
    const Run text = run("gzip", {"-dc", page});
    QCOMPARE(text.code, 0);
    const QString roff = QString::fromUtf8(text.out);
    const Run top = run(installed("/usr/bin/webup"), {"--help"});
    const QString commands =
        QString::fromUtf8(top.out).section("Commands:\n", 1).section("\n\n", 0, 0);
    QVERIFY(!commands.isEmpty());
    for (const QString &line : lines(commands.toUtf8())) {
      const QString command = line.trimmed().section(' ', 0, 0);
      QVERIFY2(roff.contains(".SH \"WEBUP " + command.toUpper() + "\"\n"), qPrintable(command));
      const Run help = run(installed("/usr/bin/webup"), {command, "--help"});
      // Each synopsis is one line, however --help wraps it: a line that does not start a
      // synopsis goes on the one before it.
      QStringList synopses;
      for (QString line : QString::fromUtf8(help.out).section("\n\n", 0, 0).split('\n')) {
        line = line.trimmed();
        if (line.startsWith("Usage: ")) line = line.mid(QString("Usage: ").size());
        if (synopses.isEmpty() || line.startsWith("webup "))
          synopses << line;
        else
          synopses.last() += ' ' + line;
      }
      for (const QString &usage : synopses)
        QVERIFY2(roff.contains(".B " + QString(usage).replace("-", "\\-") + '\n'),
                 qPrintable(usage));
      static const QRegularExpression option("--[a-z][a-z0-9-]*");
      for (const auto &match : option.globalMatch(QString::fromUtf8(help.out)))
        QVERIFY2(roff.contains(QString(match.captured()).replace("-", "\\-")),
                 qPrintable(command + ' ' + match.captured()));
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MANWIDTH", "80");
    env.insert("LC_ALL", "C.UTF-8");
    const Run man = run("man", {"--warnings", "-E", "UTF-8", "-l", "-Tutf8", page}, env);
    QCOMPARE(man.code, 0);
    QVERIFY2(man.err.isEmpty(), man.err);
    // As the installed window does (the package tests it below): never beside itself.
    QVERIFY2(roff.contains("\nInstalled in a system folder such as /usr/bin, it never saves beside "
                           "itself, not even when root runs it.\n"),
             qPrintable(roff));
  }

  // Bash completes commands, options and the values an option takes: words, file names, fault
  // modes, and the hosts of a --hosts file given before --host. "@" is a folder of the test's.
  void completion_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    QTest::newRow("command") << "webup pa"
                             << "pack";
    QTest::newRow("option") << "webup pack --na"
                            << "--names";
    QTest::newRow("value") << "webup list x.bin --names "
                           << "gbk utf-8";
    QTest::newRow("network command") << "webup upgrade 1.bin --ti"
                                     << "--timeout";
    QTest::newRow("window option") << "webup --i"
                                   << "--ip";
    QTest::newRow("file to save") << "webup device --save @/sa"
                                  << "@/saved.bin";
    QTest::newRow("file or folder to save") << "webup device --save @/s"
                                            << "@/saved.bin @/sub";
    QTest::newRow("output file") << "webup pack site -o @/o"
                                 << "@/other.txt";
    QTest::newRow("fault mode") << "webup device --fault s"
                                << "silent split slow";
    QTest::newRow("fault mode for some devices") << "webup device --fault 3,7=re"
                                                 << "3,7=reset 3,7=ready";
    QTest::newRow("host from the hosts file") << "webup upgrade 1.bin --hosts @/hosts --host de"
                                              << "dev-a dev-b:1502";
    QTest::newRow("hosts file, = form") << "webup upgrade 1.bin --hosts=@/hosts --host l"
                                        << "lab";
    QTest::newRow("no hosts file") << "webup upgrade 1.bin --host de"
                                   << "";
  }
  void completion() {
    QFETCH(QString, line);
    QFETCH(QString, expected);
    const QString folder = completionFolder();
    line.replace('@', folder);
    expected.replace('@', folder);
    const Run bash = run("bash", {"-c", kComplete, "bash",
                                  installed("/usr/share/bash-completion/completions/webup"), line});
    QCOMPARE(bash.code, 0);
    // Bash sorts what it offers; file names come in the folder's own order.
    QStringList offered = QString::fromUtf8(bash.out).trimmed().split(' ');
    QStringList wanted = expected.split(' ');
    offered.sort();
    wanted.sort();
    QCOMPARE(offered, wanted);
  }

  // A hosts file is read, never run: what it holds is offered as it stands.
  void completionRunsNothingFromTheHostsFile() {
    const QString folder = completionFolder();
    const Run bash = run(
        "bash", {"-c", kComplete, "bash", installed("/usr/share/bash-completion/completions/webup"),
                 "webup upgrade 1.bin --hosts " + folder + "/hosts --host $"});
    QCOMPARE(bash.code, 0);
    QCOMPARE(QString::fromUtf8(bash.out).trimmed(), "$(mkdir${IFS}" + folder + "/ran)");
    QVERIFY(!QFile::exists(folder + "/ran"));
  }

  void lintianFindsNoError() {
#ifdef WEBUP_SANITIZED
    QSKIP("the sanitizer build's programs are not what is shipped; `make test` runs lintian");
#endif
    const Run lintian = run("lintian", {"--fail-on", "error", deb("webup"), deb("webup-gui")});
    QVERIFY2(lintian.code == 0, lintian.out + lintian.err);
  }
};

QTEST_GUILESS_MAIN(PackageTest)
#include "package_test.moc"
