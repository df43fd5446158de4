// --key names the public key a device holds: a private key given there is refused, naming its
// .pub, before anything is read or sent, so that no private key is copied onto a device.
#include <QTest>

#include "core/signing.h"
#include "support/layout_image.h"
#include "support/run_command.h"
#include "support/temp_tree.h"

class HeldKeysTest : public QObject {
  Q_OBJECT
 private slots:
  void privateKeyRefused_data() {
    QTest::addColumn<QStringList>("args");  // "@" stands for the tree
    QTest::newRow("device") << QStringList{"device", "--listen", "127.0.0.1:0"};
    QTest::newRow("verify") << QStringList{"verify", "@/1.bin", "@/site"};
    QTest::newRow("upgrade") << QStringList{"upgrade", "@/1.bin", "--host", "127.0.0.1:9"};
  }
  void privateKeyRefused() {
    QFETCH(QStringList, args);
    TempTree tree;
    tree.write("1.bin", layoutImage(0x10000, {{"/index.htm", "<p>hello</p>"}}));
    tree.write("site/index.htm", "<p>hello</p>");
    const QString key = tree.absolute("owner");
    makeKeyPair(key);
    args.replaceInStrings("@", tree.path());
    args << "--key" << key;
    const CommandResult r = runCommandAside(args);
    QCOMPARE(r.code, 1);
    QCOMPARE(r.err, QStringLiteral("webup %1: '%2' is a private key: a device holds the public "
                                   "one, '%2.pub'; keep the private key where images are signed\n")
                        .arg(args[0], key));
    QCOMPARE(r.out, QString());
  }

  // Its public half, from the .pub file, is what --key takes.
  void publicKeyTaken() {
    TempTree tree;
    tree.write("1.bin", layoutImage(0x10000, {{"/index.htm", "<p>hello</p>"}}));
    tree.write("site/index.htm", "<p>hello</p>");
    makeKeyPair(tree.absolute("owner"));
    const CommandResult r =
        runCommandInProcess({"verify", tree.absolute("1.bin"), tree.absolute("site"), "--key",
                             tree.absolute("owner.pub")});
    QCOMPARE(r.code, 1);  // unsigned: a device holding the key refuses it
    QVERIFY2(!r.err.contains("private key"), qPrintable(r.err));
  }
};

QTEST_GUILESS_MAIN(HeldKeysTest)
#include "held_keys_test.moc"
