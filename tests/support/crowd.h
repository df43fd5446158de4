#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <thread>
#include <vector>

// The crowds every device meets, one row each: the columns "kind" (a Crowd::Kind) and "count",
// `many` of each kind but the reconnecting one, which has `reconnecting`.
void crowdRows(int many, int reconnecting);

// Clients that take a device's upgrade port and never upgrade, for the tests that a real upgrade
// gets through them. Each connects and then, by its kind, says nothing; greets and says no more;
// greets, says no more, and connects again at once when closed, from the same address; or greets
// and, once answered, sends block 0 a byte every 10 ms, faster than the pause that would end a
// short frame, so that the frame is never whole. Only the reconnecting kind comes back once
// dropped. They run on a thread of their own, so that the bytes keep their pace whatever the
// test's loop does.
class Crowd {
 public:
  enum Kind { Silent, Greets, Reconnects, Drips };
  // Connects them all, one after the other, and has them greet, before it returns.
  Crowd(const QString &host, quint16 port, int count, Kind kind);
  ~Crowd();
  Crowd(const Crowd &) = delete;
  Crowd &operator=(const Crowd &) = delete;

  // How many the device has not closed yet.
  int connected() const { return connected_; }
  // How many got a connection at all.
  int joined() const { return int(members_.size()); }

 private:
  struct Member {
    int fd = -1;
    bool answered = false;
    qsizetype sent = 0;  // bytes of the dripped frame
  };
  void run();

  const QString host_;
  const quint16 port_;
  const Kind kind_;
  const QByteArray frame_;
  std::vector<Member> members_;
  std::atomic<int> connected_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
