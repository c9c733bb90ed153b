#include "providers/qml_registration.h"

#include <QtQml/qqml.h>

#include "providers/app_state.h"
#include "providers/chat_provider.h"
#include "providers/memory_provider.h"
#include "providers/runtime_state.h"
#include "providers/settings_provider.h"
#include "providers/skills_provider.h"
#include "providers/state_values.h"

// Made by qt_add_qml_module with the module's types. The library is static,
// so naming it here keeps the registration in every program that links the
// state objects.
void qml_register_types_Q7_State();

namespace q7 {

namespace {

// The singletons come from the installed application state, which makes
// each on first use; before the boot there is none, and a page asking then
// gets null. They stay the state's: CppOwnership is set where they are made.
template <typename T>
T *madeBy(T *(AppState::*make)()) {
  AppState *state = AppState::current();
  return state ? (state->*make)() : nullptr;
}

}  // namespace

RuntimeState *RuntimeState::create(QQmlEngine *, QJSEngine *) { return madeBy(&AppState::runtimeState); }
SettingsProvider *SettingsProvider::create(QQmlEngine *, QJSEngine *) { return madeBy(&AppState::settings); }
ChatProvider *ChatProvider::create(QQmlEngine *, QJSEngine *) { return madeBy(&AppState::chat); }
MemoryProvider *MemoryProvider::create(QQmlEngine *, QJSEngine *) { return madeBy(&AppState::memory); }
SkillsProvider *SkillsProvider::create(QQmlEngine *, QJSEngine *) { return madeBy(&AppState::skills); }

void registerStateQmlTypes() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // Referenced, not called: the engine calls it when QML first imports the
  // module.
  [[maybe_unused]] void (*volatile keep)() = &qml_register_types_Q7_State;

  // The records the state objects hand to QML, read by property name.
  qRegisterMetaType<LlmProviderValue>();
  qRegisterMetaType<WorkLevelValue>();
  qRegisterMetaType<MemoryEntryValue>();
  qRegisterMetaType<SkillValue>();
  qRegisterMetaType<ProjectSkillFailureValue>();
  qRegisterMetaType<McpServerValue>();
  qRegisterMetaType<ToolHookValue>();
  qRegisterMetaType<PendingApprovalView>();
  qRegisterMetaType<PendingQuestionView>();
  qRegisterMetaType<ConversationValue>();
  qRegisterMetaType<BackgroundTaskValue>();
  qRegisterMetaType<TodoItemValue>();
}

}  // namespace q7
