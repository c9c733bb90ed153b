/*
 * Brings up the built-in draft server and connects a client to it inside the process. The effect
 * catalogue comes first, read once and shared through a OneShot, then the drafts folder, the
 * server, the client and its tool list. A catalogue that cannot be read is replaced by an empty
 * one, whereas a folder that cannot be made stops the connection.
 */
#include "services/video/jianying_setup.h"

#include <QDir>

#include "core/mcp/in_process_mcp_transport.h"
#include "core/mcp/mcp_exception.h"
#include "core/util/file_worker.h"
#include "core/util/async.h"
#include "core/util/debug_log.h"
#include "core/video/jianying/draft_writer.h"
#include "core/video/jianying/jianying_mcp_server.h"
#include "services/storage/private_data.h"

namespace q7 {

using namespace Qt::StringLiterals;

using Catalog = std::shared_ptr<const EffectCatalog>;

// Held by shared_ptr so that a running load keeps it alive even if the loader is destroyed. An
// empty loaded means no load has begun.
struct JianyingEffectsLoader::State {
  std::shared_ptr<AssetBundle> assets;
  std::optional<OneShot<Catalog>> loaded;
};

namespace {

const QString kEffectsAsset = u"assets/jianying/effects.json"_s;

// The asset text is read on the calling thread and just the parsing goes to a worker. Exceptions
// from either step end in the empty catalogue, so waiters are not left without a result.
QCoro::Task<Catalog> readCatalog(std::shared_ptr<AssetBundle> assets) {
  QString failure;
  Catalog catalog;
  try {
    const QString text = assets->loadString(kEffectsAsset);
    catalog = co_await onWorker([text] { return std::make_shared<const EffectCatalog>(EffectCatalog::fromJsonString(text)); });
  } catch (...) {
    failure = mcpErrorText(std::current_exception());
  }
  if (!catalog) {
    debugLine(u"[jianying]", u"读特效表失败："_s + failure);
    catalog = std::make_shared<const EffectCatalog>();
  }
  // Reached after a failed read too, and also when the asset parsed but held no effects.
  if (catalog->totalCount() == 0) debugLine(u"[jianying]", u"特效表是空的，转场/动画会写不进去"_s);
  co_return catalog;
}

// Takes the state by value, so the coroutine frame owns a share of it across each suspension.
QCoro::Task<Catalog> loadOnce(std::shared_ptr<JianyingEffectsLoader::State> state) {
  if (!state->loaded) {
    // The slot is filled before the first co_await. A call arriving while the catalogue is still
    // being read finds it and goes on to wait, instead of starting a second read.
    state->loaded.emplace();
    // This relies on copies of a OneShot sharing one result: set() on this copy has to wake those
    // waiting on others.
    OneShot<Catalog> loaded = *state->loaded;
    const Catalog catalog = co_await readCatalog(state->assets);
    loaded.set(catalog);
  }
  const OneShot<Catalog> loaded = *state->loaded;
  Catalog catalog = co_await loaded.wait();
  co_return catalog;
}

}  // namespace

JianyingEffectsLoader::JianyingEffectsLoader(std::shared_ptr<AssetBundle> assets) : state_(std::make_shared<State>()) {
  state_->assets = std::move(assets);
}

QCoro::Task<Catalog> JianyingEffectsLoader::load() { return loadOnce(state_); }

QCoro::Task<Catalog> loadJianyingEffects() {
  // A function-local static, so callers throughout the process share one loader and thus one
  // catalogue.
  static JianyingEffectsLoader loader(rootAssetBundle());
  return loader.load();
}

QCoro::Task<McpServerConnection> connectJianying(QString dataRoot) {
  return connectJianying(std::move(dataRoot), JianyingDrafts(processEnvironment()), McpClient::Options{});
}

QCoro::Task<McpServerConnection> connectJianying(QString dataRoot, JianyingDrafts drafts,
                                                McpClient::Options options) {
  const Catalog catalog = co_await loadJianyingEffects();
  const QString draftsFolder = QDir(dataRoot).filePath(u"jianying/drafts"_s);
  // Must succeed before the server is built over this folder; the file work runs on a worker so
  // the calling thread is not blocked.
  const bool made = co_await onWorker([draftsFolder] { return makePrivateFolder(draftsFolder); });
  if (!made) throw DraftFileError(u"建不了草稿目录："_s + draftsFolder);
  auto server = std::make_shared<const McpServer>(buildJianyingMcpServer(catalog, draftsFolder, std::move(drafts)));
  // The look-up holds the server: the client may outlive this frame.
  McpClient::ApprovalReasonFor approval = [server](const QString &tool, const Json &arguments) -> std::optional<QString> {
    // An unknown tool, or one without an approvalReason function, yields no reason.
    const McpServerTool *found = server->toolByName(tool);
    if (!found || !found->approvalReason) return std::nullopt;
    return found->approvalReason(arguments);
  };
  auto client = std::make_shared<McpClient>(std::make_shared<InProcessMcpTransport>(server), std::move(approval),
                                            options);
  // The connection has to be established before the tools can be listed; an exception from either
  // step leaves the caller without a connection record.
  co_await client->connect(u"jianying"_s);
  QList<McpToolInfo> tools = co_await client->listTools();
  co_return McpServerConnection{client, McpServerConfig::builtinJianying(), std::move(tools)};
}

}  // namespace q7
