#pragma once
// The video-draft tools as an MCP server inside the process: take stock of
// media, look up effect names, build a draft from a storyboard, check it,
// and list, install or remove drafts of the editor's library. Each handler
// checks its arguments, calls the draft parts and answers Chinese text.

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
