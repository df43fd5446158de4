#include "core/precompress.h"

#include <QCryptographicHash>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/gzip_disk_cache.h"
#include "core/gzip_member.h"
#include "core/usable_cores.h"
#include "webimg/webimg_type.h"

bool worthCompressing(const QByteArray &name) {
  return webimg_compressed(name.constData(), size_t(name.size()));
}

const QByteArray *GzipCache::find(const QByteArray &key) const {
  const auto found = members_.constFind(key);
  return found == members_.cend() ? nullptr : &*found;
}

void GzipCache::keep(const QByteArray &key, const QByteArray &member) {
  members_.insert(key, member);
  used_.insert(key, member);
}

void GzipCache::endRound() {
  members_ = std::move(used_);
  used_.clear();
}

QList<QByteArray> gzipMembers(const QList<QByteArray> &files, unsigned threads, GzipCache *cache,
                              const GzipDiskCache *disk) {
  // Each thread writes only its own slots of a vector: nothing shared is detached or resized.
  std::vector<QByteArray> members(size_t(files.size()));
  QList<QByteArray> keys(cache ? files.size() : 0);
  std::vector<qsizetype> todo;
  for (qsizetype k = 0; k < files.size(); ++k) {
    if (cache) {
      keys[k] = QCryptographicHash::hash(files[k], QCryptographicHash::Sha256);
      if (const QByteArray *member = cache->find(keys[k])) {
        members[size_t(k)] = *member;
        continue;
      }
    }
    todo.push_back(k);
  }
  // The largest first, so that one big bundle does not start last and finish alone.
  std::stable_sort(todo.begin(), todo.end(),
                   [&](qsizetype a, qsizetype b) { return files[a].size() > files[b].size(); });
  if (threads == 0) threads = usableCores();
  threads = unsigned(std::min<size_t>(threads, todo.size()));
  std::atomic<size_t> next{0};
  // An exception (memory running out) must not escape a thread, which would end the program:
  // the first one stops the others at their next file and is thrown here, once all have ended.
  std::mutex failing;
  std::exception_ptr failure;
  const auto work = [&] {
    try {
      for (size_t i; (i = next++) < todo.size();) {
        const QByteArray &raw = files[todo[i]];
        QByteArray &member = members[size_t(todo[i])];
        if (std::optional<QByteArray> kept = disk ? disk->find(raw) : std::nullopt) {
          member = *kept;
          continue;
        }
        member = gzipMember(raw);
        if (disk) disk->keep(raw, member);
      }
    } catch (...) {
      const std::lock_guard<std::mutex> lock(failing);
      if (!failure) failure = std::current_exception();
      next = todo.size();
    }
  };
  std::vector<std::thread> pool;
  try {
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  } catch (const std::system_error &) {
    // No more threads to be had (a container's limit): the ones started, and this one, do it all.
  }
  work();
  for (std::thread &thread : pool) thread.join();
  if (failure) std::rethrow_exception(failure);
  if (disk) disk->trim();
  if (cache) {
    for (qsizetype k = 0; k < files.size(); ++k) cache->keep(keys[k], members[size_t(k)]);
    cache->countCompressed(qsizetype(todo.size()));
    cache->endRound();
  }
  return QList<QByteArray>(members.begin(), members.end());
}
