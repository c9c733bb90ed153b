/*
 * Keeps local copies of the address and model texts beside live reads of the settings state, and
 * turns the card's actions into coroutines on that state. A new text goes into the local copy
 * first, is announced with changed, and is then handed to the settings for storing. setSettings
 * fills the copies, and onSettings refills them once the provider id differs from the remembered
 * one. Coroutines that touch the card or the settings after a suspension check a QPointer first,
 * since either may be destroyed meanwhile.
 */
#include "providers/settings/model_card_state.h"

#include "core/util/detached.h"
#include "core/util/mixed_script.h"
#include "core/util/text.h"
#include "providers/settings/settings_texts.h"

namespace q7 {

using namespace Qt::StringLiterals;

// Disconnecting the old settings keeps its later notifications away from this card. With null both
// fields keep their last texts, while the labels and flags computed from settings_ turn empty or
// false.
void ModelCardState::setSettings(SettingsProvider *settings) {
  if (settings_ == settings) return;
  if (settings_) disconnect(settings_, nullptr, this, nullptr);
  settings_ = settings;
  if (settings_) {
    connect(settings_, &SettingsProvider::changed, this, &ModelCardState::onSettings);
    fill();
  }
  Q_EMIT changed();
}

// Dereferences settings_ unchecked, so callers test it first. Storing providerId_ together with
// the texts is what lets onSettings tell a provider switch from other changes.
void ModelCardState::fill() {
  providerId_ = settings_->providerId();
  baseUrl_ = settings_->baseUrl();
  model_ = settings_->model();
}

void ModelCardState::onSettings() {
  if (settings_ && settings_->providerId() != providerId_) fill();
  // Emitted without a refill too, because the key status, the labels and the fetched count are
  // read live from the settings.
  Q_EMIT changed();
}

bool ModelCardState::baseUrlEditable() const {
  return settings_ && settings_->provider().id() == QString::fromUtf16(kCustom);
}

bool ModelCardState::restoreDefaultVisible() const {
  if (!settings_ || baseUrlEditable()) return false;
  // Compares the stored model, not the field's text in model_.
  return settings_->model() != settings_->provider().defaultModel();
}

QString ModelCardState::restoreDefaultLabel() const {
  if (!settings_) return {};
  return u"用默认（"_s + settings_->provider().defaultModel() + u"）"_s;
}

QString ModelCardState::keyStatus() const {
  if (!settings_) return {};
  return settings_text::keyStatus(settings_->keyLoading(), settings_->hasKey(), settings_->keyLength(),
                                  settings_->keysKeptForThisRunOnly(), settings_->keyLocked());
}

QString ModelCardState::fetchedCount() const {
  if (!settings_ || !settings_->modelsFetched()) return {};
  return u"拉到 "_s + QString::number(settings_->models().size()) + u" 个"_s;
}

QString ModelCardState::keyDialogTitle() const {
  if (!settings_) return {};
  return joinMixedScript({u"填"_s, settings_->provider().displayName(), u"的 API Key"_s});
}

// The id is taken by value so that the coroutine frame owns it; the reference changeProvider
// receives may be gone before the switch ends.
QCoro::Task<> ModelCardState::changeProviderAsync(QString id) {
  QPointer<SettingsProvider> settings = settings_;
  if (!settings || id == settings->providerId()) co_return;
  QCoro::Task<> switching = settings->selectProviderAsync(id);
  co_await switching;
}

QCoro::Task<> ModelCardState::restoreDefaultModelAsync() {
  QPointer<SettingsProvider> settings = settings_;
  if (!settings) co_return;
  const QString fallback = settings->provider().defaultModel();
  if (fallback.isEmpty()) co_return;
  // The field changes and is announced before the co_await, so nothing touches this card after the
  // suspension and no guard on it is needed.
  model_ = fallback;
  Q_EMIT changed();
  QCoro::Task<QString> write = settings->setModelAsync(fallback);
  co_await write;
}

QCoro::Task<bool> ModelCardState::fetchModelListAsync() {
  QPointer<ModelCardState> self(this);
  QPointer<SettingsProvider> settings = settings_;
  if (!settings) co_return false;
  QCoro::Task<> fetch = settings->fetchModelsAsync();
  co_await fetch;
  // The fetch may outlast the card or the settings, so both are checked before either is used
  // again.
  if (!self || !settings || !settings->modelsFetched()) co_return false;
  Q_EMIT pickModel(settings->models(), settings->model());
  co_return true;
}

QCoro::Task<> ModelCardState::applyPickedModelAsync(QString model) {
  QPointer<ModelCardState> self(this);
  QPointer<SettingsProvider> settings = settings_;
  if (!settings || model.isEmpty()) co_return;
  model_ = model;
  Q_EMIT changed();
  QCoro::Task<QString> write = settings->setModelAsync(model);
  co_await write;
  // Uses the coroutine's own copy of the name, as model_ may hold newer typing by now.
  if (self) Q_EMIT message(QString::fromUtf16(kModelChanged) + model, kMessageMs);
}

QCoro::Task<bool> ModelCardState::saveKeyAsync(QString key) {
  QPointer<ModelCardState> self(this);
  QPointer<SettingsProvider> settings = settings_;
  if (!settings) co_return false;
  QCoro::Task<bool> save = settings->saveApiKeyAsync(std::move(key));
  const bool stored = co_await save;
  // A refusal is shown by the key's error line, which the settings state
  // filled in.
  if (stored && self && settings)
    Q_EMIT message(settings_text::keySaved(settings->keysKeptForThisRunOnly()), kMessageMs);
  // The result holds even when the card closed during the save; only the message is dropped.
  co_return stored;
}

QCoro::Task<> ModelCardState::clearKeyAsync() {
  QPointer<SettingsProvider> settings = settings_;
  if (!settings) co_return;
  QCoro::Task<> clearing = settings->clearApiKeyAsync();
  co_await clearing;
}

void ModelCardState::changeProvider(const QString &id) { runDetached(changeProviderAsync(id)); }

void ModelCardState::editBaseUrl(const QString &text) {
  // The address is accepted only for the custom provider, so typing cannot change it for the
  // others.
  if (!settings_ || !baseUrlEditable()) return;
  baseUrl_ = text;
  Q_EMIT changed();
  runDetached(settings_->setBaseUrlAsync(text));
}

void ModelCardState::editModel(const QString &text) {
  if (!settings_) return;
  model_ = text;
  Q_EMIT changed();
  runDetached(settings_->setModelAsync(text));
}

void ModelCardState::restoreDefaultModel() { runDetached(restoreDefaultModelAsync()); }
void ModelCardState::fetchModelList() { runDetached(fetchModelListAsync()); }
void ModelCardState::applyPickedModel(const QString &model) { runDetached(applyPickedModelAsync(model)); }
void ModelCardState::saveKey(const QString &key) { runDetached(saveKeyAsync(key)); }
void ModelCardState::clearKey() { runDetached(clearKeyAsync()); }

}  // namespace q7
