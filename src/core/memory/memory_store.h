#pragma once
// Long-term memory as the agent core sees it. The rules of saving, search,
// ranking and eviction are shared by every backing store.

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include "core/memory/memory_entry.h"

namespace q7 {

class MemoryStore {
 public:
  virtual ~MemoryStore() = default;

  // The memories the system prompt lists, most important first.
  virtual QCoro::Task<QList<MemoryEntry>> index(int limit) = 0;
  // The memories that match a query, best first; track counts their use.
  virtual QCoro::Task<QList<MemoryEntry>> search(QString query, int limit, bool track = true) = 0;
};

}  // namespace q7
