#pragma once
// Everything the agent needs to answer in one conversation: the tools the
// settings and the platform allow, a context over the runtime's services,
// the model client, the prompt, the compactor, the memory summariser and the
// loop. The tool groups can be installed again before every run; each
// install is idempotent, and the turn limit only ever rises.
//
// `Q7Session` (`services/runtime/q7_session`) holds the registry, context,
// loop, summariser and client by `shared_ptr` (a stopped run may still hold
// them). Every tool joins the registry through `installGroup`, under the time-out
// the catalogue gives its family (`ToolCatalogue`). Installs are idempotent per
// group and the turn limit only rises (`AgentLoop::setMaxTurns`; a run copies
// its config at the start). MCP tool names go through `uniqueToolName`: a name
// a built-in tool holds takes "_2", "_3"…, a name this session's MCP tools hold
// is skipped.

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <memory>

#include "core/agent/agent_loop.h"
#include "core/agent/work_level.h"
#include "core/code/code_runner.h"
#include "core/code/file_backup.h"
#include "core/files/file_policy.h"
#include "core/code/path_resolver.h"
#include "core/llm/llm_client.h"
#include "core/mcp/mcp_server_connection.h"
#include "core/memory/memory_summarizer.h"
#include "core/tools/builtin/tool_catalogue.h"
#include "core/tools/tool_context.h"
#include "core/tools/tool_registry.h"
#include "services/runtime/session_tools.h"

namespace q7 {

class BrowserDriver;

class Q7Session {
 public:
  struct Parts {
    std::shared_ptr<ToolRegistry> registry;
    std::shared_ptr<ToolContext> context;
    std::shared_ptr<AgentLoop> loop;
    std::shared_ptr<MemorySummarizer> summarizer;
    std::shared_ptr<LlmClient> client;
    WorkLevel workLevel = WorkLevel::standard();
    CjkFontLoader fontLoader;
  };

  explicit Q7Session(Parts parts);

  // Shared: a stopped run still finishing a tool call holds them after the
  // chat state dropped the session.
  const std::shared_ptr<ToolRegistry> &registry() const { return p_.registry; }
  const std::shared_ptr<ToolContext> &context() const { return p_.context; }
  const std::shared_ptr<AgentLoop> &loop() const { return p_.loop; }
  const std::shared_ptr<MemorySummarizer> &summarizer() const { return p_.summarizer; }
  const std::shared_ptr<LlmClient> &client() const { return p_.client; }
  // The level the session was built with, thorough once boosted.
  const WorkLevel &workLevel() const { return p_.workLevel; }
  int maxTurns() const { return p_.loop->config().maxTurns; }

  // Registers the family's tools its registry does not hold yet, each under
  // the catalogue's time-out; answers whether any was added.
  bool installGroup(ToolFamily family, QList<std::shared_ptr<Q7Tool>> tools);
  // Once per session, whatever state the browser is in.
  void installBrowserTools(std::shared_ptr<BrowserDriver> driver);
  // Allowed: registers the runner's tools not yet registered. Not allowed:
  // removes the ones this session registered.
  void installCodeTools(std::shared_ptr<CodeRunner> runner, bool allowed);
  void installFileTools(bool allowed, std::shared_ptr<FileBackupStore> backups,
                        std::shared_ptr<const PathResolver> resolver, std::shared_ptr<const FilePolicy> policy);
  // A name a built-in tool holds gets "_2", "_3"…; a name an MCP tool of
  // this session holds is skipped, so installing again adds nothing. MCP
  // tools are never removed.
  void installMcpTools(const QList<McpServerConnection> &connections);
  // The thorough sizing until the session is dropped; the result cap and
  // the prompt's memory index keep the level the session was built with.
  void boostForAutoMode();
  // Nothing the session opens outlives it: its requests go through the
  // program's one HTTP client, which is never closed.
  void dispose();

  bool browserInstalled() const { return installed_.contains(ToolFamily::browser); }
  // The names the family's install registered; empty when it has none.
  QSet<QString> toolNamesOf(ToolFamily family) const { return installed_.value(family); }

 private:
  void bumpMaxTurns(int turns);
  void removeGroup(ToolFamily family);

  Parts p_;
  QMap<ToolFamily, QSet<QString>> installed_;
};

}  // namespace q7
