#include "cli/commands/net/verify_each.h"

#include <QThread>
#include <atomic>
#include <memory>
#include <vector>

QList<EachVerdict> verifyEach(
    const QList<QUrl> &urls, int jobs,
    const std::function<ServedVerdict(const QUrl &, QTextStream &)> &check) {
  QList<EachVerdict> verdicts(urls.size());
  std::atomic<qsizetype> next{0};
  const auto work = [&] {
    for (qsizetype i = next++; i < urls.size(); i = next++) {
      QTextStream lines(&verdicts[i].lines);
      verdicts[i].verdict = check(urls[i], lines);
      lines.flush();
    }
  };
  std::vector<std::unique_ptr<QThread>> threads;
  const qsizetype count = std::min<qsizetype>(std::max(jobs, 1), urls.size());
  for (qsizetype t = 0; t < count; ++t) {
    threads.emplace_back(QThread::create(work));
    threads.back()->start();
  }
  for (const auto &thread : threads) thread->wait();
  return verdicts;
}
