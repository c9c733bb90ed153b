/*
 * Holds the shown memories and keeps them in step with a MemoryStore through coroutines. Loads and
 * searches each take a number from request_, and only the latest may set the entries and end the
 * loading state. Updates and removals take no number; they patch the list once the store has done
 * its part. Coroutines that call the store hold its shared pointer and check a QPointer to this
 * object after waiting, as the provider may be gone by then. Failures are logged and leave the
 * entries as they were.
 */
#include "providers/memory_provider.h"

#include <QPointer>

#include <algorithm>

#include "core/util/clock.h"
#include "core/util/debug_log.h"
#include "core/util/detached.h"
#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

constexpr QStringView kTag = u"[记忆]";

void noteFailure(const QString &what, const std::exception_ptr &error) {
  debugLine(kTag, what + failureText(error));
}

}  // namespace

MemoryProvider::MemoryProvider(std::shared_ptr<MemoryStore> store, QObject *parent)
    : QObject(parent), store_(std::move(store)) {
  runDetached(loadAsync());
}

QCoro::Task<> MemoryProvider::loadAsync() {
  QPointer<MemoryProvider> self(this);
  std::shared_ptr<MemoryStore> store = store_;
  const quint64 request = ++request_;
  loading_ = true;
  Q_EMIT changed();
  // Both start before either is awaited.
  QCoro::Task<QList<MemoryEntry>> index = store->index(kIndexSize);
  QCoro::Task<int> count = store->count();
  std::optional<QList<MemoryEntry>> entries;
  std::optional<int> total;
  std::exception_ptr failure;
  // Two separate blocks, so the count is awaited even when the index failed. The first failure is
  // the one logged.
  try {
    entries = co_await index;
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    total = co_await count;
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) noteFailure(u"读取记忆失败："_s, failure);
  if (!self) co_return;
  // The count does not depend on the query: the newest load that counted
  // gives it, even when a later search decides the entries.
  const bool counted = !failure && request > countedBy_;
  // Say load 1 is overtaken by search 2: load 1 still sets the total, as 1 > 0, but not the
  // entries. If load 3 has counted before load 1 answers, 1 > 3 fails and the newer total stays.
  if (counted) {
    total_ = *total;
    countedBy_ = request;
  }
  if (request != request_) {
    if (counted) Q_EMIT changed();
    co_return;
  }
  if (!failure) entries_ = std::move(*entries);
  loading_ = false;
  Q_EMIT changed();
}

QCoro::Task<> MemoryProvider::searchAsync(QString text) {
  // Set before any waiting, so the page shows the new query while the old entries are still
  // listed.
  query_ = trim(text);
  if (query_.isEmpty()) {
    QCoro::Task<> load = loadAsync();
    co_await load;
    co_return;
  }
  QPointer<MemoryProvider> self(this);
  std::shared_ptr<MemoryStore> store = store_;
  const quint64 request = ++request_;
  loading_ = true;
  Q_EMIT changed();
  std::optional<QList<MemoryEntry>> hits;
  try {
    // Browsing is no use: no memory's use count or last use changes.
    QCoro::Task<QList<MemoryEntry>> search = store->search(query_, kSearchHits, false);
    hits = co_await search;
  } catch (...) {
    noteFailure(u"搜索失败："_s, std::current_exception());
  }
  // An overtaken search leaves loading_ alone: the newer request ends it.
  if (!self || request != request_) co_return;
  if (hits) entries_ = std::move(*hits);
  loading_ = false;
  Q_EMIT changed();
}

QCoro::Task<> MemoryProvider::clearSearchAsync() {
  query_.clear();
  QCoro::Task<> load = loadAsync();
  co_await load;
}

QCoro::Task<> MemoryProvider::updateAsync(MemoryEntry entry, QString content, int importance) {
  const QString trimmed = trim(content);
  if (entry.isProtected() || trimmed.isEmpty()) {
    Q_EMIT changed();
    co_return;
  }
  QPointer<MemoryProvider> self(this);
  std::shared_ptr<MemoryStore> store = store_;
  entry.content = trimmed;
  // An importance of 0 becomes 1, and 9 becomes 5.
  entry.importance = std::clamp(importance, 1, 5);
  entry.updatedAt = Clock::instance().nowMillis();
  bool saved = false;
  try {
    QCoro::Task<> save = store->save(entry);
    co_await save;
    saved = true;
  } catch (...) {
    noteFailure(u"保存失败："_s, std::current_exception());
  }
  if (!self) co_return;
  // Matched by id, since a load or search may have replaced the list during the save. The entry
  // keeps its place, and one no longer listed is not added back.
  if (saved) std::replace_if(
      entries_.begin(), entries_.end(), [&](const MemoryEntry &shown) { return shown.id == entry.id; }, entry);
  Q_EMIT changed();
}

QCoro::Task<> MemoryProvider::removeAsync(QString id) {
  if (isProtectedMemoryId(id)) {
    Q_EMIT changed();
    co_return;
  }
  QPointer<MemoryProvider> self(this);
  std::shared_ptr<MemoryStore> store = store_;
  bool removed = false;
  try {
    QCoro::Task<> removal = store->remove(id);
    co_await removal;
    removed = true;
  } catch (...) {
    noteFailure(u"删除失败："_s, std::current_exception());
  }
  if (!self) co_return;
  if (removed) {
    entries_.removeIf([&](const MemoryEntry &shown) { return shown.id == id; });
    // Lowered here without asking the store for a new count, and not below zero.
    total_ = std::max(0, total_ - 1);
  }
  Q_EMIT changed();
}

}  // namespace q7
