#pragma once
// The video-draft tools as an MCP server inside the process: take stock of
// media, look up effect names, build a draft from a storyboard, check it,
// and list, install or remove drafts of the editor's library. Each handler
// checks its arguments, calls the draft parts and answers Chinese text.
//
// `buildJianyingMcpServer` (`jianying_mcp_server`) makes the seven tools over
// one shared context (catalogue, drafts folder, `JianyingDrafts`, writer with a
// securely seeded generator); each handler is a lambda that calls a coroutine
// taking the context by `shared_ptr`. `list_effects` labels each hit by the
// category it was found in (`EffectHit`). `resolveDraftDir` answers absolute,
// cleaned folders. `services/video/jianying_setup` holds `loadJianyingEffects`
// (once per process through `JianyingEffectsLoader`, which tests make over
// their own asset folder) and `connectJianying(dataRoot)` →
// `McpServerConnection` (client, config, tools), the runtime's default
// `JianyingConnector`: the drafts go to "jianying/drafts" of the data root, and
// the client's approval look-up holds the server. The shipped catalogue
// `assets/jianying/effects.json` has the seven categories and no entries. The
// reference SDK reaches the server through `mcp_stdio_host jianying <data
// folder>`.

#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

#include "core/mcp/mcp_server.h"
#include "core/video/jianying/effect_catalog.h"
#include "core/video/jianying/jianying_drafts.h"

namespace q7 {

// The folder a "draft_dir" argument names: the path itself when a folder is
// there, else that name inside the default drafts folder; absolute and
// cleaned either way. Throws StoryboardException when neither exists.
QCoro::Task<QString> resolveDraftDir(QString path, QString draftsFolder);

// `drafts` is the editor's library over the process's environment unless a
// test hands another.
McpServer buildJianyingMcpServer(std::shared_ptr<const EffectCatalog> catalog, QString draftsFolder);
McpServer buildJianyingMcpServer(std::shared_ptr<const EffectCatalog> catalog, QString draftsFolder,
                                 JianyingDrafts drafts);

}  // namespace q7
