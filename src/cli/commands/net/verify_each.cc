#include "cli/commands/net/verify_each.h"

#include <QThread>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

QList<EachVerdict> verifyEach(
    const QList<QUrl> &urls, int jobs,
    const std::function<ServedVerdict(const QUrl &, QTextStream &)> &check) {
  QList<EachVerdict> verdicts(urls.size());
  std::atomic<qsizetype> next{0};
  // What a thread threw (out of memory, say) is thrown again here, for the front door to say:
  // left on its thread it would end the program.
  std::mutex failing;
  std::exception_ptr failure;
  const auto work = [&] {
    try {
      for (qsizetype i = next++; i < urls.size(); i = next++) {
        QTextStream lines(&verdicts[i].lines);
        verdicts[i].verdict = check(urls[i], lines);
        lines.flush();
      }
    } catch (...) {
      next = urls.size();
      const std::lock_guard<std::mutex> hold(failing);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::unique_ptr<QThread>> threads;
  const qsizetype count = std::min<qsizetype>(std::max(jobs, 1), urls.size());
  for (qsizetype t = 0; t < count; ++t) {
    threads.emplace_back(QThread::create(work));
    threads.back()->start();
  }
  for (const auto &thread : threads) thread->wait();
  if (failure) std::rethrow_exception(failure);
  return verdicts;
}
