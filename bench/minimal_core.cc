// The yardstick of the command line's start-up: the smallest Qt Core program that does what every
// pack needs, an application object and a GBK encoder.
#include <QCoreApplication>
#include <QStringEncoder>
#include <cstdio>

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QStringEncoder gbk("GBK");
  const QByteArray name = gbk.encode(QStringLiteral("/端口/index.htm"));
  std::fwrite(name.constData(), 1, size_t(name.size()), stdout);
  return name.isEmpty() ? 1 : 0;
}
