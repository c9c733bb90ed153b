#include "providers/settings/settings_summaries.h"

#include "providers/settings/settings_texts.h"

namespace q7 {

void SettingsSummaries::setSettings(SettingsProvider *settings) {
  if (settings_ == settings) return;
  if (settings_) disconnect(settings_, nullptr, this, nullptr);
  settings_ = settings;
  if (settings_) connect(settings_, &SettingsProvider::changed, this, &SettingsSummaries::changed);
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
  return settings_text::modelSummary(settings_->providerId(), settings_->keyLength(), settings_->model());
}

QString SettingsSummaries::behaviour() const {
  if (!settings_) return {};
  return settings_text::behaviourSummary(settings_->autoApprove(), settings_->projectDir(),
                                         fromBrowserProfile(settings_->browserProfileMode()));
}

QString SettingsSummaries::ability() const {
  if (!settings_) return {};
  const int skills = skills_ ? static_cast<int>(skills_->skills().size()) : 0;
  return settings_text::abilitySummary(static_cast<int>(settings_->mcpServers().size()), skills);
}

QString SettingsSummaries::appearance() const {
  if (!settings_) return {};
  return settings_text::appearanceSummary(themeModeId(settings_->themeMode()));
}

}  // namespace q7
