#pragma once
// The built-in video-draft server as the rest of the system meets it: an
// ordinary MCP connection, made over the in-process transport.

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

#include "core/mcp/mcp_client.h"
#include "core/mcp/mcp_server_config.h"
#include "core/mcp/mcp_server_connection.h"
#include "core/video/jianying/effect_catalog.h"
#include "core/video/jianying/jianying_drafts.h"
#include "services/assets/asset_bundle.h"

namespace q7 {

// Loads the effect catalogue once: every later call, and every call made
// while the first still reads, gets the same catalogue. A failed load gives
// the empty catalogue and is not tried again.
class JianyingEffectsLoader {
 public:
  explicit JianyingEffectsLoader(std::shared_ptr<AssetBundle> assets);
  QCoro::Task<std::shared_ptr<const EffectCatalog>> load();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The process's catalogue, from "assets/jianying/effects.json". Never fails.
QCoro::Task<std::shared_ptr<const EffectCatalog>> loadJianyingEffects();

// Starts the server with its drafts under "jianying/drafts" of dataRoot and
// connects a client to it under the name "jianying"; the record's config is
// McpServerConfig::builtinJianying(). Throws what any step throws
// (McpException for the exchange).
QCoro::Task<McpServerConnection> connectJianying(QString dataRoot);
// The same over a given draft library and client options, for tests.
QCoro::Task<McpServerConnection> connectJianying(QString dataRoot, JianyingDrafts drafts,
                                                McpClient::Options options);

}  // namespace q7
