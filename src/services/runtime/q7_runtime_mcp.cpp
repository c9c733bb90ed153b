#include "services/runtime/q7_runtime.h"

#include <QScopeGuard>

#include <algorithm>

#include "core/mcp/mcp_exception.h"
#include "core/mcp/stdio_mcp_transport.h"
#include "core/platform/process_spawner.h"
#include "core/util/async_timeout.h"
#include "core/util/debug_log.h"
#include "core/util/detached.h"
#include "services/video/jianying_setup.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

// The handshake or the tool list did not come in time.
Q7_DECLARE_ERROR(McpConnectTimeout);

// Stops a connect-all that the shutdown overtook.
Q7_DECLARE_ERROR(McpShutDown);

QCoro::Task<> closeQuietly(std::shared_ptr<McpClient> client) {
  try {
    auto closing = client->close();
    co_await closing;
  } catch (...) {
    // A server that fails to close is gone for us all the same.
  }
}

}  // namespace

JianyingConnector defaultJianyingConnector() {
  return [](QString supportDir) { return connectJianying(std::move(supportDir)); };
}

QString Q7Runtime::describeMcpFailure(const std::exception_ptr &error) {
  try {
    std::rethrow_exception(error);
  } catch (const McpException &e) {
    return e.message();
  } catch (const McpConnectTimeout &) {
    return u"连接超时（20 秒没握手成功）"_s;
  } catch (const SpawnError &e) {
    return u"起不来这个命令："_s + e.message();
  } catch (const Q7Error &e) {
    return e.message();
  } catch (...) {
    return exceptionClause(error);
  }
}

QCoro::Task<> Q7Runtime::ensureMcpReady(bool force) {
  std::shared_ptr<Q7Runtime> self = shared_from_this();
  while (!self->disposed_) {
    QList<McpServerConfig> enabled;
    for (const McpServerConfig &config : self->settings_->mcpServers())
      if (config.enabled) enabled.append(config);
    // Never the empty text, so the very first call always connects.
    const QString signature = McpServerConfig::encodeList(enabled);
    if (!force && signature == self->mcpSignature_) co_return;
    if (self->mcpPending_) {
      const OneShot<bool> pending = *self->mcpPending_;
      const bool sameList = self->mcpPendingSignature_ == signature;
      auto joined = pending.wait();
      co_await joined;
      // One that began before the list changed has connected the old list:
      // this list is connected after it.
      if (sameList) co_return;
      continue;
    }
    // Taken before the connect starts: it may finish (and forget the
    // pending mark) before runDetached returns.
    const OneShot<bool> pending;
    self->mcpPending_ = pending;
    self->mcpPendingSignature_ = signature;
    runDetached(self->connectAll(enabled, signature, pending));
    auto waiting = pending.wait();
    co_await waiting;
    co_return;
  }
}

QCoro::Task<> Q7Runtime::connectAll(QList<McpServerConfig> configs, QString signature, OneShot<bool> done) {
  std::shared_ptr<Q7Runtime> self = shared_from_this();
  try {
    auto closing = self->closeMcpConnections();
    co_await closing;
    self->mcpErrors_.clear();
    if (!self->disposed_) {
      auto builtin = self->connectBuiltinJianying();
      co_await builtin;
    }
    // All at once: a server that cannot start says so at once instead of
    // after the slow handshakes of the servers before it.
    if (!self->disposed_ && !configs.isEmpty()) {
      auto left = std::make_shared<qsizetype>(configs.size());
      const OneShot<bool> allTried;
      for (const McpServerConfig &config : configs) {
        runDetached([](std::shared_ptr<Q7Runtime> self, McpServerConfig config, std::shared_ptr<qsizetype> left,
                       OneShot<bool> allTried) -> QCoro::Task<> {
          auto connecting = self->connectConfigured(std::move(config));
          co_await connecting;
          if (--*left == 0) allTried.set(true);
        }(self, config, left, allTried));
      }
      auto waiting = allTried.wait();
      co_await waiting;
    }
    // Recorded even when servers failed: a failed server is tried again only
    // for a changed list or a forced reconnect.
    if (!self->disposed_) self->mcpSignature_ = signature;
  } catch (...) {
    debugLine(u"[mcp]", u"连接 MCP 服务器时出错："_s + describeException(std::current_exception()));
  }
  self->mcpPending_.reset();
  done.set(true);
}

QCoro::Task<> Q7Runtime::connectBuiltinJianying() {
  std::shared_ptr<Q7Runtime> self = shared_from_this();
  self->jianyingConnection_.reset();
  self->jianyingError_.reset();
  std::optional<McpServerConnection> made;
  try {
    auto connecting = self->connectJianying_(self->supportDir_);
    made = co_await connecting;
  } catch (...) {
    self->jianyingError_ = describeMcpFailure(std::current_exception());
    debugLine(u"[jianying]", u"内置服务器没起来："_s + *self->jianyingError_);
    co_return;
  }
  if (self->disposed_) {
    auto closing = closeQuietly(made->client);
    co_await closing;
    co_return;
  }
  self->jianyingConnection_ = *made;
  self->connections_.append(*made);
}

QCoro::Task<> Q7Runtime::connectConfigured(McpServerConfig config) {
  std::shared_ptr<Q7Runtime> self = shared_from_this();
  self->mcpAttempting_.insert(config.id);
  Q_EMIT self->mcpProgress_.changed();
  // Ends the attempt for the screens however it ends.
  const auto ended = qScopeGuard([self, id = config.id] {
    self->mcpAttempting_.remove(id);
    Q_EMIT self->mcpProgress_.changed();
  });
  std::shared_ptr<McpClient> client;
  std::exception_ptr failure;
  QList<McpToolInfo> tools;
  try {
    StdioMcpTransport::Options transportOptions;
    transportOptions.spawner = self->mcpSpawner_;
    std::shared_ptr<StdioMcpTransport> transport = StdioMcpTransport::start(
        config.command, config.args, {{u"PYTHONIOENCODING"_s, u"utf-8"_s}}, std::move(transportOptions));
    McpClient::Options clientOptions;
    clientOptions.clock = self->mcpClock_;
    // Tools of configured servers are never put to the user for approval.
    client = std::make_shared<McpClient>(std::move(transport), McpClient::ApprovalReasonFor{}, clientOptions);
    self->mcpConnecting_.append(client);

    auto handshake = client->connect(config.name);
    auto boundedHandshake = withTimeout(std::move(handshake), kMcpConnectLimitMs, self->mcpClock_);
    const Timed<void> shook = co_await boundedHandshake;
    if (shook.timedOut) throw McpConnectTimeout(u"连接超时"_s);
    if (self->disposed_) throw McpShutDown(u"正在退出"_s);

    auto listing = client->listTools();
    auto boundedListing = withTimeout(std::move(listing), kMcpConnectLimitMs, self->mcpClock_);
    Timed<QList<McpToolInfo>> listed = co_await boundedListing;
    if (listed.timedOut) throw McpConnectTimeout(u"连接超时"_s);
    if (self->disposed_) throw McpShutDown(u"正在退出"_s);
    tools = std::move(*listed.value);
  } catch (...) {
    failure = std::current_exception();
  }
  if (client) self->mcpConnecting_.removeAll(client);
  if (!failure) {
    runDetached(self->dropWhenLost(client, client->lost()));
    self->connections_.append(McpServerConnection{client, config, tools});
    // In the order of the list whichever answered first (the built-in
    // server, not in the list, first of all): the tools reach the model in
    // the same order at every start.
    const QList<McpServerConfig> order = self->settings_->mcpServers();
    const auto rank = [&order](const McpServerConnection &connection) {
      for (qsizetype at = 0; at < order.size(); ++at)
        if (order[at].id == connection.config.id) return at;
      return qsizetype{-1};
    };
    std::stable_sort(self->connections_.begin(), self->connections_.end(),
                     [&rank](const McpServerConnection &a, const McpServerConnection &b) { return rank(a) < rank(b); });
    co_return;
  }
  if (!self->disposed_) {
    self->mcpErrors_.insert(config.name, describeMcpFailure(failure));
    self->mcpAttempting_.remove(config.id);
    Q_EMIT self->mcpProgress_.changed();
  }
  if (client) {
    auto closing = closeQuietly(client);
    co_await closing;
  }
}

QCoro::Task<> Q7Runtime::dropWhenLost(std::weak_ptr<McpClient> weak, OneShot<std::optional<QString>> lost) {
  std::weak_ptr<Q7Runtime> runtime = weak_from_this();
  auto waiting = lost.wait();
  const std::optional<QString> reason = co_await waiting;
  // Closed here (a reconnection, the exit): whoever closed it keeps the list.
  if (!reason) co_return;
  const std::shared_ptr<Q7Runtime> self = runtime.lock();
  const std::shared_ptr<McpClient> client = weak.lock();
  if (!self || !client || self->disposed_) co_return;
  const auto at = std::find_if(self->connections_.begin(), self->connections_.end(),
                               [&client](const McpServerConnection &c) { return c.client == client; });
  if (at == self->connections_.end()) co_return;
  const QString name = at->config.name;
  self->connections_.erase(at);
  self->mcpErrors_.insert(name, *reason);
  debugLine(u"[mcp]", *reason);
  Q_EMIT self->mcpProgress_.changed();
  // What the server started may still hold its group.
  auto closing = closeQuietly(client);
  co_await closing;
}

QCoro::Task<> Q7Runtime::closeMcpConnections() {
  jianyingConnection_.reset();
  const QList<McpServerConnection> open = std::exchange(connections_, {});
  for (const McpServerConnection &connection : open) {
    auto closing = closeQuietly(connection.client);
    co_await closing;
  }
}

QCoro::Task<> Q7Runtime::shutDownMcp() {
  std::shared_ptr<Q7Runtime> self = shared_from_this();
  // A handshake that hangs must not hold the exit for its 20 seconds: close
  // the clients in flight, then let the connect-all see the shutdown.
  for (const std::shared_ptr<McpClient> &client : QList(self->mcpConnecting_)) {
    auto closing = closeQuietly(client);
    co_await closing;
  }
  if (self->mcpPending_) {
    const OneShot<bool> pending = *self->mcpPending_;
    co_await pending.wait();
  }
  auto closing = self->closeMcpConnections();
  co_await closing;
}

}  // namespace q7
