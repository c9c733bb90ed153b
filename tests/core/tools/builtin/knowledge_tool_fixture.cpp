/*
 * Gives each test a fresh database with both stores sharing it, and a context through which the
 * registry runs tool calls. A test can call makeContext again to swap a service; later calls to
 * invoke use the new context.
 */
#include "knowledge_tool_fixture.h"

#include "core/util/clock.h"

namespace q7::test {

using namespace Qt::StringLiterals;

void KnowledgeToolTest::SetUp() {
  StorageTest::SetUp();
  db = openQ7();
  memories = std::make_shared<SqliteMemoryStore>(db);
  reminders = std::make_shared<SqliteReminderStore>(db);
  makeContext();
}

void KnowledgeToolTest::TearDown() {
  await(db->close());
  settleEvents();
}

void KnowledgeToolTest::makeContext(ToolContext::Services services) {
  // Only services left null are filled in, so a test's own store is kept.
  if (!services.memory) services.memory = memories;
  if (!services.reminders) services.reminders = reminders;
  services.logSink = [this](QString line) { logLines << line; };
  context = std::make_shared<ToolContext>(std::move(services));
}

ToolResult KnowledgeToolTest::invoke(const QString &name, Json arguments) {
  return await(registry.invoke(ToolCall{u"call_1"_s, name, std::move(arguments)}, context)).result;
}

}  // namespace q7::test
