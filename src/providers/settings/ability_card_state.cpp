/*
 * Feeds two settings cards from the state objects QML assigns to them: one shows the connectors
 * and the built-in server, the other the skills. The setters move the signal connections from the
 * old object to the new one. The texts are computed at each read, so emitting changed() is enough
 * to bring a card up to date. Reloads are guarded by busy_: a second request during the wait is
 * dropped, not queued.
 */
#include "providers/settings/ability_card_state.h"

#include "core/util/detached.h"
#include "core/view/connectors_view.h"
#include "providers/chat_provider.h"
#include "providers/session_control.h"
#include "services/runtime/q7_runtime.h"

namespace q7 {

using namespace Qt::StringLiterals;

void McpCardState::setSettings(SettingsProvider *settings) {
  if (settings_ == settings) return;
  // Removes every connection from the old object to this card, so its later changes no longer
  // redraw it.
  if (settings_) disconnect(settings_, nullptr, this, nullptr);
  settings_ = settings;
  if (settings_) connect(settings_, &SettingsProvider::changed, this, &McpCardState::changed);
  Q_EMIT changed();
}

void McpCardState::setChat(QObject *chat) {
  if (chat_ == chat) return;
  if (chat_) disconnect(chat_, nullptr, this, nullptr);
  // The sender of this connection is the runtime's progress object, not the chat, so the
  // disconnect above does not cover it. With an empty handle the call does nothing.
  disconnect(progressConnection_);
  chat_ = chat;
  // Reconnections end with a notification of the chat state; a server that
  // goes away in between says so through the runtime's progress.
  if (auto *provider = qobject_cast<ChatProvider *>(chat)) {
    connect(provider, &ChatProvider::changed, this, &McpCardState::changed);
    if (provider->runtime())
      progressConnection_ =
          connect(provider->runtime()->mcpProgress(), &McpProgress::changed, this, &McpCardState::changed);
  }
  Q_EMIT changed();
}

std::shared_ptr<Q7Runtime> McpCardState::runtime() const {
  // Asked of the chat at each use instead of being stored, so the card follows whatever runtime
  // the chat has now. A chat of another type gives null.
  if (auto *provider = qobject_cast<ChatProvider *>(chat_.data())) return provider->runtime();
  return nullptr;
}

QString McpCardState::statusLine() const {
  if (busy_) return u"正在连接…"_s;
  const std::shared_ptr<Q7Runtime> source = runtime();
  const QList<McpServerConnection> connections = source ? source->mcpConnections() : QList<McpServerConnection>();
  const QList<McpServerConfig> configured = settings_ ? settings_->mcpServers() : QList<McpServerConfig>();
  // The built-in server is counted on its own card, not here.
  const int connected = view::connectedServerCount(configured, connections);
  if (connected == 0) return u"还没有连上任何服务器"_s;
  // Only enabled servers add their tools: two enabled ones with 3 and 5 tools and a disabled one
  // give 8.
  qsizetype tools = 0;
  for (const McpServerConfig &config : configured)
    if (config.enabled) tools += view::connectorTools(config.id, connections).size();
  return u"已连上 "_s + QString::number(connected) + u" 台，共 "_s + QString::number(tools) + u" 个工具"_s;
}

QString McpCardState::builtinState() const {
  const std::shared_ptr<Q7Runtime> source = runtime();
  // The order decides: a live connection wins over a recorded error, and with neither, or with no
  // runtime yet, the state is "paused".
  if (source && source->jianyingConnection()) return u"connected"_s;
  if (source && source->jianyingError()) return u"failed"_s;
  return u"paused"_s;
}

QString McpCardState::builtinText() const {
  const std::shared_ptr<Q7Runtime> source = runtime();
  if (source && source->jianyingConnection()) {
    return u"已连接 · "_s + QString::number(source->jianyingConnection()->tools.size()) + u" 个工具"_s;
  }
  if (source && source->jianyingError()) return u"没连上"_s;
  // The servers are connected lazily, before the first run.
  return u"连上了才有zu工具"_s;
}

QString McpCardState::builtinError() const {
  const std::shared_ptr<Q7Runtime> source = runtime();
  // An error still recorded while the server is connected is not shown, in keeping with
  // builtinState().
  if (!source || source->jianyingConnection()) return {};
  return source->jianyingError().value_or(QString());
}

QString McpCardState::manageLabel() const {
  const qsizetype configured = settings_ ? settings_->mcpServers().size() : 0;
  // Disabled servers count as well: three configured give "管理连接器（3）", none gives the label without
  // a number.
  return configured == 0 ? u"管理连接器"_s : u"管理连接器（"_s + QString::number(configured) + u"）"_s;
}

QCoro::Task<> McpCardState::reloadAsync() {
  QPointer<McpCardState> self(this);
  QPointer<QObject> chat = chat_;
  // SessionControl is not a QObject, so qobject_cast cannot reach it; dynamic_cast crosses over
  // from the QObject side and gives null when there is no chat or it does not implement the
  // interface.
  auto *control = dynamic_cast<SessionControl *>(chat.data());
  if (busy_ || !control) co_return;
  busy_ = true;
  Q_EMIT changed();
  QCoro::Task<> reconnecting = control->reloadMcp();
  co_await reconnecting;
  // The page may have closed and destroyed the card during the wait.
  if (!self) co_return;
  busy_ = false;
  Q_EMIT changed();
}

void McpCardState::reload() { runDetached(reloadAsync()); }

void SkillCardState::setSkills(SkillsProvider *skills) {
  if (skills_ == skills) return;
  if (skills_) disconnect(skills_, nullptr, this, nullptr);
  skills_ = skills;
  if (skills_) connect(skills_, &SkillsProvider::changed, this, &SkillCardState::changed);
  Q_EMIT changed();
}

QString SkillCardState::countLine() const {
  return u"共 "_s + QString::number(skills_ ? skills_->skills().size() : 0) + u" 个"_s;
}

QCoro::Task<> SkillCardState::reloadAsync() {
  QPointer<SkillCardState> self(this);
  QPointer<SkillsProvider> skills = skills_;
  if (busy_ || !skills) co_return;
  busy_ = true;
  Q_EMIT changed();
  QCoro::Task<> reloading = skills->reloadAsync(false);
  co_await reloading;
  if (!self || !skills) co_return;
  busy_ = false;
  Q_EMIT changed();
  // Read after the reload, so the text carries either its error or the new number of skills.
  const QString text = skills->error() ? *skills->error()
                                       : u"读好了，现在有 "_s + QString::number(skills->skills().size()) +
                                             u" 个技能"_s;
  Q_EMIT message(text, 4000);
}

void SkillCardState::reload() { runDetached(reloadAsync()); }

}  // namespace q7
