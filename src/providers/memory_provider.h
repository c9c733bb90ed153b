#pragma once
// The long-term memories the memory page shows: the index, or the hits of a
// search, with the number of memories stored. Loads and searches may
// overlap; the one asked for last decides what is shown, whatever order the
// answers come in. Failures go to the debug output: the page shows none.
//
// `MemoryProvider(store)` loads at once; searches never count a use.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>

#include <memory>

#include "core/memory/memory_store.h"
#include "providers/state_values.h"

class QJSEngine;
class QQmlEngine;

namespace q7 {

class MemoryProvider : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  // The installed application state's own; none before the boot.
  static MemoryProvider *create(QQmlEngine *, QJSEngine *);

 private:
  Q_PROPERTY(QVariantList entries READ entryValues NOTIFY changed)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(QString query READ query NOTIFY changed)
  Q_PROPERTY(bool searching READ searching NOTIFY changed)
  Q_PROPERTY(int total READ total NOTIFY changed)

 public:
  static constexpr int kIndexSize = 500;
  static constexpr int kSearchHits = 200;

  // Starts loading at once.
  explicit MemoryProvider(std::shared_ptr<MemoryStore> store, QObject *parent = nullptr);

  const QList<MemoryEntry> &entries() const { return entries_; }
  QVariantList entryValues() const { return toVariantList<MemoryEntryValue>(entries_); }
  bool loading() const { return loading_; }
  QString query() const { return query_; }
  bool searching() const { return !query_.isEmpty(); }
  int total() const { return total_; }

  QCoro::Task<> loadAsync();
  // A blank text loads.
  QCoro::Task<> searchAsync(QString text);
  QCoro::Task<> clearSearchAsync();
  // Importance is clamped to 1..5; blank content and the built-in memory
  // change nothing. Notifies in every case.
  QCoro::Task<> updateAsync(MemoryEntry entry, QString content, int importance);
  // The built-in memory stays. Notifies in every case.
  QCoro::Task<> removeAsync(QString id);

  Q_INVOKABLE QCoro::QmlTask load() { return loadAsync(); }
  Q_INVOKABLE QCoro::QmlTask search(const QString &text) { return searchAsync(text); }
  Q_INVOKABLE QCoro::QmlTask clearSearch() { return clearSearchAsync(); }
  Q_INVOKABLE QCoro::QmlTask update(const q7::MemoryEntryValue &entry, const QString &content, int importance) {
    return updateAsync(entry.entry(), content, importance);
  }
  // "delete" is a keyword of both languages.
  Q_INVOKABLE QCoro::QmlTask remove(const QString &id) { return removeAsync(id); }

 Q_SIGNALS:
  void changed();

 private:
  std::shared_ptr<MemoryStore> store_;
  QList<MemoryEntry> entries_;
  bool loading_ = true;
  QString query_;
  int total_ = 0;
  // The number of the latest load or search; only its answer is shown.
  quint64 request_ = 0;
  // The load whose count total_ shows.
  quint64 countedBy_ = 0;
};

}  // namespace q7
