#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// The real `webup serve`, listening on 127.0.0.1:0 and serving until the object goes; /proc
// tells what it costs.
struct ServeProcess {
  QProcess process;
  QString url;  // from its first line; empty when it did not start
  quint16 port = 0;

  // args follow "serve"; `descriptors` > 0 starts it with at most that many open files.
  explicit ServeProcess(const QStringList &args, int descriptors = 0);
  ~ServeProcess();
  QByteArray nextLine(int ms = 10000);
  QByteArray nextErrorLine(int ms = 10000);
  qint64 peakKiB() const;     // VmHWM: the most memory it has held at once
  double cpuSeconds() const;  // user and system time so far
  int openFiles() const;      // its descriptors, sockets among them
};
