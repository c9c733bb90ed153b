/*
 * Backs the behaviour page: it shows values read from the settings state and passes edits back to
 * it. Assigning the settings takes the initial price and looks up the rules file; after that each
 * settings notification goes through onSettings(), which repeats the lookup only for a new folder
 * and then redraws. Edits go the other way through the async setters, whose stored result comes
 * back as such a notification.
 */
#include "providers/settings/behaviour_card_state.h"

#include <QDir>

#include "core/util/detached.h"
#include "core/util/text.h"
#include "providers/settings/settings_texts.h"
#include "services/agent/project_rules.h"

namespace q7 {

void BehaviourCardState::setSettings(SettingsProvider *settings) {
  if (settings_ == settings) return;
  if (settings_) disconnect(settings_, nullptr, this, nullptr);
  settings_ = settings;
  if (settings_) {
    connect(settings_, &SettingsProvider::changed, this, &BehaviourCardState::onSettings);
    // Taken here and not in onSettings(), so storing a price does not rewrite the field the user
    // is typing in.
    initialPrice_ = settings_text::priceText(settings_->unattendedPricePerMillion());
    lookUpRules();
  }
  Q_EMIT changed();
}

void BehaviourCardState::onSettings() {
  // Both sides are trimmed, so a change in the surrounding spaces alone causes no lookup. The
  // lookup comes before the signal, so that readers of changed() find the new file name.
  if (projectFolder() != rulesFolder_) lookUpRules();
  Q_EMIT changed();
}

void BehaviourCardState::lookUpRules() {
  rulesFolder_ = projectFolder();
  // Cleared first, so a folder without a rules file does not keep the name found in the previous
  // one.
  rulesName_.clear();
  ++rulesLookups_;
  if (const std::optional<ProjectRules> rules = loadProjectRulesSync(rulesFolder_)) {
    // With the folder /work/app and the file /work/app/docs/rules.md this gives "docs/rules.md".
    rulesName_ = QDir(rulesFolder_).relativeFilePath(rules->path);
  }
}

QString BehaviourCardState::hooksSummary() const {
  return settings_ ? settings_text::hooksSummary(settings_->toolHooks()) : QString();
}

QString BehaviourCardState::projectFolder() const { return settings_ ? trim(settings_->projectDir()) : QString(); }

QString BehaviourCardState::projectFolderHint() const {
#ifdef Q_OS_WIN
  return settings_text::projectFolderHint(true);
#else
  return settings_text::projectFolderHint(false);
#endif
}

QCoro::Task<> BehaviourCardState::setAutoApproveAsync(bool on) {
  // The setters below follow the same pattern: without settings they do nothing, and after the
  // wait they touch no member, so the page may close while the value is being written.
  QPointer<SettingsProvider> settings = settings_;
  if (!settings) co_return;
  QCoro::Task<QString> write = settings->setAutoApproveAsync(on);
  co_await write;
}

// The text is taken by value because a coroutine keeps only a reference to a reference parameter,
// and the caller's string may be gone after a suspension.
QCoro::Task<> BehaviourCardState::savePriceAsync(QString text) {
  QPointer<SettingsProvider> settings = settings_;
  if (!settings) co_return;
  QCoro::Task<QString> write = settings->setUnattendedPricePerMillionAsync(settings_text::parsePrice(text));
  co_await write;
}

QCoro::Task<> BehaviourCardState::saveProjectDirAsync(QString folder) {
  QPointer<SettingsProvider> settings = settings_;
  if (!settings) co_return;
  // The settings state resets the chat's session once the folder is stored,
  // also when this page has closed meanwhile.
  QCoro::Task<QString> write = settings->setProjectDirAsync(std::move(folder));
  co_await write;
}

QCoro::Task<> BehaviourCardState::setAllowCodeToolsAsync(bool on) {
  QPointer<SettingsProvider> settings = settings_;
  if (!settings) co_return;
  QCoro::Task<QString> write = settings->setAllowCodeToolsAsync(on);
  co_await write;
}

// The forms QML calls: they start the write and return without its result.
void BehaviourCardState::setAutoApprove(bool on) { runDetached(setAutoApproveAsync(on)); }
void BehaviourCardState::savePrice(const QString &text) { runDetached(savePriceAsync(text)); }
void BehaviourCardState::saveProjectDir(const QString &folder) { runDetached(saveProjectDirAsync(folder)); }
void BehaviourCardState::setAllowCodeTools(bool on) { runDetached(setAllowCodeToolsAsync(on)); }

}  // namespace q7
