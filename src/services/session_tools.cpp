/*
 * Supplies a session's tools family by family, as shared pointers with no state kept between
 * calls. The time, fetch, question and sub-agent tools are constructed here; browser and file
 * tools come from core builders that receive the caller's services. The desktop and clipboard
 * functions return empty lists, so adding their results changes nothing.
 */
#include "services/session_tools.h"

#include "core/tools/builtin/ask_user_tool.h"
#include "core/tools/builtin/browser_tools.h"
#include "core/tools/builtin/file_tools.h"
#include "core/tools/builtin/get_time_tool.h"
#include "core/tools/builtin/http_fetch_tool.h"
#include "core/tools/builtin/run_subagent_tool.h"

namespace q7 {

QList<std::shared_ptr<Q7Tool>> alwaysOnSessionTools() {
  // The memory, skill, checklist and reminder tools take their places
  // between http_fetch and ask_user as they arrive.
  return {
      std::make_shared<GetTimeTool>(),
      std::make_shared<HttpFetchTool>(),
      std::make_shared<AskUserTool>(),
  };
}

// The weak pointer keeps ownership one-way: the registry owns the tool, and can still be freed
// when its last outside owner goes.
std::shared_ptr<Q7Tool> subagentSessionTool(std::shared_ptr<LlmClient> client, std::shared_ptr<ToolRegistry> registry,
                                            int maxTurns, int tokenBudget) {
  // The registry holds this tool: it is only borrowed from here.
  return std::make_shared<RunSubagentTool>(std::move(client), std::weak_ptr<ToolRegistry>(registry), maxTurns,
                                           tokenBudget);
}

QList<std::shared_ptr<Q7Tool>> browserSessionTools(std::shared_ptr<BrowserDriver> driver) {
  return browserTools(driver);
}

QList<std::shared_ptr<Q7Tool>> desktopSessionTools(std::shared_ptr<DesktopSession>) { return {}; }

QList<std::shared_ptr<Q7Tool>> clipboardSessionTools() { return {}; }

QList<std::shared_ptr<Q7Tool>> fileSessionTools(std::shared_ptr<FileBackupStore> backups,
                                                std::shared_ptr<const PathResolver> resolver,
                                                std::shared_ptr<const FilePolicy> policy, CjkFontLoader fontLoader) {
  // These parameters are the function's own copies, so moving them on hands over the references
  // without another copy.
  return fileTools(std::move(backups), std::move(resolver), std::move(policy), std::move(fontLoader));
}

}  // namespace q7
