// The command line's loop: deadlines ring in their order however they were set, moved and
// cancelled, and a job posted from another thread runs on the loop.
#include "link/epoll_loop.h"

#include <QTest>
#include <functional>
#include <random>
#include <thread>

class EpollLoopTest : public QObject {
  Q_OBJECT
 private slots:
  void deadlinesRingInOrder() {
    using namespace std::chrono;
    EpollLoop loop;
    constexpr int kAlarms = 300;
    // Deadlines as points in time, so that what the test expects is exactly what was set, however
    // long setting them takes on a loaded machine.
    struct Ringer : Readiness::Client {
      std::function<void()> ring;
      void ready(unsigned) override {}
      void due() override { ring(); }
    };
    std::vector<Ringer> ringers(kAlarms);
    std::vector<std::unique_ptr<Readiness::Watch>> watches;
    std::vector<int> rang;
    std::vector<milliseconds> last(kAlarms);
    for (int i = 0; i < kAlarms; ++i) {
      ringers[i].ring = [&rang, &loop, i] {
        rang.push_back(i);
        if (rang.size() == kAlarms * 2 / 3) loop.stop();
      };
      watches.push_back(loop.watch(ringers[i]));
    }
    std::mt19937 random(7);
    const auto start = EpollLoop::Clock::now();
    // Each deadline is set three times, to a random time up to 200 ms; a third are cancelled.
    for (int round = 0; round < 3; ++round)
      for (int i = 0; i < kAlarms; ++i) {
        last[i] = milliseconds(random() % 200);
        watches[i]->setDeadline(start + last[i]);
      }
    for (int i = 0; i < kAlarms; i += 3) watches[i]->setDeadline(std::nullopt);
    loop.run();
    QCOMPARE(int(rang.size()), kAlarms * 2 / 3);
    for (size_t k = 1; k < rang.size(); ++k)
      QVERIFY2(last[rang[k - 1]] <= last[rang[k]],
               qPrintable(QString("alarm %1 rang after %2").arg(rang[k]).arg(rang[k - 1])));
    for (int i : rang) QVERIFY(i % 3 != 0);
  }

  void jobPostedFromAnotherThreadRunsOnTheLoop() {
    EpollLoop loop;
    std::thread::id ranOn;
    std::thread poster([&] {
      loop.post([&] {
        ranOn = std::this_thread::get_id();
        loop.stop();
      });
    });
    loop.run();
    poster.join();
    QCOMPARE(ranOn, std::this_thread::get_id());
  }
};

QTEST_GUILESS_MAIN(EpollLoopTest)
#include "epoll_loop_test.moc"
