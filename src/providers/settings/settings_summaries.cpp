/*
 * Composes each summary line on demand from the attached state objects and caches nothing. The
 * three setters forward the changed signal of the attached object as this object's own, so a
 * notification from any of them makes bindings read the lines again. The wording is left to
 * settings_text; the getters only gather its arguments. Without settings every line is empty,
 * while missing skills or chat merely count as 0.
 */
#include "providers/settings/settings_summaries.h"

#include "core/view/connectors_view.h"
#include "providers/chat_provider.h"
#include "providers/settings/settings_texts.h"
#include "services/runtime/q7_runtime.h"

namespace q7 {

void SettingsSummaries::setSettings(SettingsProvider *settings) {
  if (settings_ == settings) return;
  if (settings_) disconnect(settings_, nullptr, this, nullptr);
  settings_ = settings;
  if (settings_) connect(settings_, &SettingsProvider::changed, this, &SettingsSummaries::changed);
  Q_EMIT changed();
}

// The chat arrives as a plain QObject. One that is not a ChatProvider is still stored, but nothing
// is connected and ability counts no connections for it.
void SettingsSummaries::setChat(QObject *chat) {
  if (chat_ == chat) return;
  if (chat_) disconnect(chat_, nullptr, this, nullptr);
  chat_ = chat;
  // Connections end with a notification of the chat state.
  if (auto *provider = qobject_cast<ChatProvider *>(chat))
    connect(provider, &ChatProvider::changed, this, &SettingsSummaries::changed);
  Q_EMIT changed();
}

void SettingsSummaries::setSkills(SkillsProvider *skills) {
  if (skills_ == skills) return;
  if (skills_) disconnect(skills_, nullptr, this, nullptr);
  skills_ = skills;
  if (skills_) connect(skills_, &SkillsProvider::changed, this, &SettingsSummaries::changed);
  Q_EMIT changed();
}

QString SettingsSummaries::model() const {
  if (!settings_) return {};
  const QString name = settings_->provider().displayName();
  // A provider without a display name is shown by its id, so the line never starts blank.
  return settings_text::modelSummary(name.isEmpty() ? settings_->providerId() : name, settings_->keyLength(),
                                     settings_->model(), settings_->keyLocked());
}

QString SettingsSummaries::behaviour() const {
  if (!settings_) return {};
  return settings_text::behaviourSummary(settings_->autoApprove(), settings_->projectDir(),
                                         fromBrowserProfile(settings_->browserProfileMode()));
}

QString SettingsSummaries::ability() const {
  if (!settings_) return {};
  const int skills = skills_ ? static_cast<int>(skills_->skills().size()) : 0;
  const auto *chat = qobject_cast<ChatProvider *>(chat_.data());
  // The local shared_ptr keeps the runtime alive while its connections are counted; without a chat
  // or a runtime the count is 0.
  const std::shared_ptr<Q7Runtime> runtime = chat ? chat->runtime() : nullptr;
  const QList<McpServerConfig> configured = settings_->mcpServers();
  const int connected = runtime ? view::connectedServerCount(configured, runtime->mcpConnections()) : 0;
  return settings_text::abilitySummary(static_cast<int>(configured.size()), view::switchedOnCount(configured), connected,
                                       skills);
}

QString SettingsSummaries::appearance() const {
  if (!settings_) return {};
  return settings_text::appearanceSummary(themeModeId(settings_->themeMode()));
}

}  // namespace q7
