#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <optional>

// A device that receives web images the way the real one does: it answers the greeting with a
// ReadyFrame, acknowledges every DataFrame and puts the image together. It serves one client at a
// time; others wait, connected, until it is done. A crowd of clients that never speak cannot keep
// a real one waiting: a waiting client that has not spoken within the greeting time is dropped,
// at most kMaxWaiting wait at once (the oldest silent one makes room for a newcomer), and a
// client being served that has not spoken yet gives way to a waiting one that has. Faults make it
// misbehave on purpose, for tests and for trying the window against a difficult device.
class DeviceEmulator : public QObject {
  Q_OBJECT
 public:
  struct Fault {
    enum Kind {
      None,
      Silent,      // never answers
      Split,       // sends one answer in two pieces
      Double,      // sends one answer twice in one write
      CloseAfter,  // closes the connection instead of acknowledging block n
      ResetAfter,  // resets the connection instead of acknowledging block n
      ReadyAfter,  // answers block n with a ReadyFrame, once
      PastEnd,     // answers block n with an ack that asks for a block past every image
      Slow,        // delays every answer by n milliseconds
    };
    Kind kind = None;
    int n = -1;  // the block a fault aims at; -1 for Split and Double is the greeting's answer
  };
  // "silent", "split[:N]", "double[:N]", "close:N", "reset:N", "ready:N", "past:N", "slow:MS".
  static std::optional<Fault> parseFault(const QString &text);

  struct Outcome {
    bool complete = false;  // the last block came and was acknowledged, then the client left
    QByteArray image;       // what arrived; only meaningful when complete
    int blocks = 0;         // DataFrames taken
    QString reason;         // why it is not complete
    bool silent = false;    // the client sent nothing at all: it never asked for an upgrade
  };

  explicit DeviceEmulator(QObject *parent = nullptr);
  ~DeviceEmulator() override;

  bool listen(const QHostAddress &address, quint16 port);  // port 0 picks a free one
  quint16 port() const { return server_.serverPort(); }
  QString errorString() const { return server_.errorString(); }

  void setFault(Fault fault) { fault_ = fault; }
  // A pause before every answer, like a device that writes each block to its flash.
  void setAnswerDelay(int milliseconds) { delay_ = milliseconds; }
  // How long a frame shorter than a full block must stay unchanged before it counts as the
  // last block. Frames carry no length, so only the pause after them can tell.
  void setQuietTime(int milliseconds) { quiet_.setInterval(milliseconds); }
  // A client that sends nothing for this long is dropped, so it cannot hold the device.
  void setIdleTimeout(int milliseconds) { idle_.setInterval(milliseconds); }
  // How long a client has, from its connection, to greet; the client's own answer time.
  void setGreetingTime(int milliseconds) { greetingTime_ = milliseconds; }

  static constexpr int kMaxWaiting = 16;

 signals:
  void clientConnected(const QString &peer);
  void greeted();
  void blockReceived(int block, int payloadLength);
  // Every frame whole as it was taken (the greeting, each DataFrame) and every answer written.
  void frameReceived(const QByteArray &frame);
  void answerSent(const QByteArray &bytes);
  void transferEnded(const DeviceEmulator::Outcome &outcome);

 private:
  enum class Phase { Greeting, Blocks, Finished, Failed };

  void acceptWaiting();
  void waitingSpoke();
  void greetingDue(QTcpSocket *socket);
  bool makeRoom();
  void drop(QTcpSocket *socket);
  void serveNext();
  void onReadyRead();
  void onDisconnected();
  void takeFrame(int size);
  void fail(const QString &reason);
  void answer(const QByteArray &frame, int forBlock);
  void deliver(const QByteArray &frame, int forBlock);
  void write(const QByteArray &bytes);

  QTcpServer server_;
  Fault fault_;
  int delay_ = 0;
  QTimer quiet_;
  QTimer idle_;
  int greetingTime_ = 3000;
  QList<QPointer<QTcpSocket>> waiting_;  // accepted, not served yet; oldest first

  // The one client being served.
  QPointer<QTcpSocket> client_;
  Phase phase_ = Phase::Greeting;
  QByteArray buffer_;  // the frame arriving now; never more than one full frame
  QByteArray image_;
  quint32 expected_ = 0;  // the block asked for last
  int blocks_ = 0;
  bool readySent_ = false;  // the ReadyAfter fault fires once
  bool spoke_ = false;      // the client has sent something
  QString reason_;
};
