#include "providers/app_state.h"

#include <QJSEngine>

#include "core/util/detached.h"
#include "providers/chat_provider.h"
#include "providers/memory_provider.h"
#include "providers/runtime_skills_source.h"
#include "providers/runtime_state.h"
#include "providers/settings_provider.h"
#include "providers/skills_provider.h"
#include "services/runtime/q7_runtime.h"
#include "services/runtime/runtime_chat_host.h"

namespace q7 {

namespace {

AppState *installed = nullptr;

}  // namespace

AppState::AppState(std::shared_ptr<Q7Runtime> runtime, QObject *parent)
    : QObject(parent), runtime_(std::move(runtime)) {}

AppState::~AppState() {
  if (installed == this) installed = nullptr;
  // Newest first: the settings hold the chat as their session control and
  // must stop listening before it goes.
  for (qsizetype i = made_.size() - 1; i >= 0; --i) {
    QObject *object = made_[i];
    if (auto *chat = qobject_cast<ChatProvider *>(object)) chat->dispose();
    if (auto *settings = qobject_cast<SettingsProvider *>(object)) settings->dispose();
    delete object;
  }
}

AppState *AppState::current() { return installed; }
void AppState::install(AppState *state) { installed = state; }

template <typename T>
T *AppState::remember(T *object) {
  // The window's QML engine must never collect what this object owns.
  QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
  made_.append(object);
  return object;
}

RuntimeState *AppState::runtimeState() {
  if (!runtimeState_) runtimeState_ = remember(new RuntimeState(runtime_));
  return runtimeState_;
}

SettingsProvider *AppState::settings() {
  if (!settings_) {
    settings_ = remember(new SettingsProvider(runtime_->secureStore(), runtime_->settings()));
    if (chat_) settings_->setSessionControl(chat_);
  }
  return settings_;
}

ChatProvider *AppState::chat() {
  if (!chat_) {
    chat_ = remember(new ChatProvider(runtime_, std::make_shared<RuntimeChatHost>(runtime_),
                                      runtime_->messageStore(), runtime_->conversationStore()));
    if (settings_) settings_->setSessionControl(chat_);
    // The open conversation and the reminders start with the chat itself.
    runDetached(chat_->loadAsync());
  }
  return chat_;
}

MemoryProvider *AppState::memory() {
  // Loads its first page at once.
  if (!memory_) memory_ = remember(new MemoryProvider(runtime_->memoryStore()));
  return memory_;
}

SkillsProvider *AppState::skills() {
  if (!skills_) skills_ = remember(new SkillsProvider(std::make_shared<RuntimeSkillsSource>(runtime_)));
  return skills_;
}

QCoro::Task<> AppState::shutdownChat() {
  QPointer<ChatProvider> chat = chat_;
  if (!chat) co_return;
  auto ending = chat->shutdownAsync();
  co_await ending;
}

}  // namespace q7
