#pragma once
// The always-on knowledge tools over the real SQLite stores: a database file
// of the current schema in a temporary folder, read back through the sqlite3
// program, and a registry that answers like a session's.

#include <QStringList>

#include <memory>

#include "core/tools/tool_registry.h"
#include "services/storage/sqlite_memory_store.h"
#include "services/storage/sqlite_reminder_store.h"
#include "services/storage/storage_test_support.h"

namespace q7::test {

class KnowledgeToolTest : public StorageTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The tools the test registers; log lines land in logLines.
  void makeContext(ToolContext::Services services = {});
  ToolResult invoke(const QString &name, Json arguments);
  QList<Json> rows(const QString &query) { return sqliteRows(dbPath(), query); }

  std::shared_ptr<Database> db;
  std::shared_ptr<SqliteMemoryStore> memories;
  std::shared_ptr<SqliteReminderStore> reminders;
  ToolRegistry registry;
  std::shared_ptr<ToolContext> context;
  QStringList logLines;
};

}  // namespace q7::test
