/*
 * Makes the tool objects that a session adds to its registry, one function to a family. The
 * always-on, sub-agent and clipboard tools are constructed here, while the browser, desktop and
 * file families are passed on to builders in the core together with the services they work on. The
 * functions keep no state between calls and register nothing: the caller gets shared pointers and
 * decides where they go.
 */
#include "services/runtime/session_tools.h"

#include "core/tools/builtin/ask_user_tool.h"
#include "core/tools/builtin/browser_tools.h"
#include "core/tools/builtin/clipboard_tools.h"
#include "core/tools/builtin/desktop_tools.h"
#include "core/tools/builtin/file_tools.h"
#include "core/tools/builtin/get_time_tool.h"
#include "core/tools/builtin/http_fetch_tool.h"
#include "core/tools/builtin/memory_tools.h"
#include "core/tools/builtin/reminder_tools.h"
#include "core/agent/run_subagent_tool.h"
#include "core/tools/builtin/skill_tools.h"
#include "core/tools/builtin/todo_write_tool.h"

namespace q7 {

// Each call constructs its own ten tools, so two callers never share an object from this list.
QList<std::shared_ptr<Q7Tool>> alwaysOnSessionTools() {
  return {
      std::make_shared<GetTimeTool>(),     std::make_shared<HttpFetchTool>(),
      std::make_shared<MemorySaveTool>(),  std::make_shared<MemorySearchTool>(),
      std::make_shared<SkillListTool>(),   std::make_shared<SkillReadTool>(),
      std::make_shared<TodoWriteTool>(),   std::make_shared<ReminderCreateTool>(),
      std::make_shared<ReminderListTool>(), std::make_shared<AskUserTool>(),
  };
}

// A shared pointer inside the tool would close a ring from registry to tool and back, and neither
// would ever be freed; so the caller has to keep the registry alive itself.
std::shared_ptr<Q7Tool> subagentSessionTool(std::shared_ptr<LlmClient> client, std::shared_ptr<ToolRegistry> registry,
                                            int maxTurns, int tokenBudget) {
  // The registry will hold the tool: the tool only borrows the registry.
  return std::make_shared<RunSubagentTool>(std::move(client), std::weak_ptr<ToolRegistry>(registry), maxTurns,
                                           tokenBudget);
}

QList<std::shared_ptr<Q7Tool>> browserSessionTools(std::shared_ptr<BrowserDriver> driver) {
  return browserTools(driver);
}

QList<std::shared_ptr<Q7Tool>> desktopSessionTools(std::shared_ptr<DesktopSession> desktop) {
  // A null session gives an empty list, which a caller can append without a check of its own.
  if (!desktop) return {};
  return desktopTools(desktop);
}

QList<std::shared_ptr<Q7Tool>> clipboardSessionTools() {
  return {std::make_shared<ClipboardReadTool>(), std::make_shared<ClipboardWriteTool>()};
}

QList<std::shared_ptr<Q7Tool>> fileSessionTools(std::shared_ptr<FileBackupStore> backups,
                                                std::shared_ptr<const PathResolver> resolver,
                                                std::shared_ptr<const FilePolicy> policy, CjkFontLoader fontLoader) {
  return fileTools(std::move(backups), std::move(resolver), std::move(policy), std::move(fontLoader));
}

}  // namespace q7
