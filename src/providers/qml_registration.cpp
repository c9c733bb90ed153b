#include "providers/qml_registration.h"

#include <QtQml/qqml.h>

#include "providers/app_state.h"
#include "providers/attachment_picker.h"
#include "providers/chat_provider.h"
#include "providers/connectors_page_state.h"
#include "providers/evolution_page_state.h"
#include "providers/file_pane_state.h"
#include "providers/hooks_page_state.h"
#include "providers/memory_page_state.h"
#include "providers/skill_store_page_state.h"
#include "providers/skills_page_state.h"
#include "providers/memory_provider.h"
#include "providers/runtime_state.h"
#include "providers/settings/ability_card_state.h"
#include "providers/settings/behaviour_card_state.h"
#include "providers/settings/browser_card_state.h"
#include "providers/settings/model_card_state.h"
#include "providers/settings/settings_summaries.h"
#include "providers/settings_provider.h"
#include "providers/skills_provider.h"
#include "providers/state_values.h"

namespace q7 {

namespace {

const QString kMadeByTheApplication = QStringLiteral("由程序创建，QML 里只能读");

template <typename T>
void registerState(const char *name) {
  qmlRegisterUncreatableType<T>(kStateQmlModule, 1, 0, name, kMadeByTheApplication);
}

// One per window, made on first use from the installed application state;
// before the boot there is none, and a page asking then gets null.
template <typename T>
void registerStateSingleton(const char *name, T *(AppState::*make)()) {
  qmlRegisterSingletonType<T>(kStateQmlModule, 1, 0, name, [make](QQmlEngine *, QJSEngine *) -> QObject * {
    AppState *state = AppState::current();
    return state ? (state->*make)() : nullptr;
  });
}

}  // namespace

void registerStateQmlTypes() {
  static bool registered = false;
  if (registered) return;
  registered = true;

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

  qmlRegisterUncreatableMetaObject(ThemeModes::staticMetaObject, kStateQmlModule, 1, 0, "ThemeMode",
                                   kMadeByTheApplication);
  qmlRegisterUncreatableMetaObject(BrowserProfiles::staticMetaObject, kStateQmlModule, 1, 0, "BrowserProfile",
                                   kMadeByTheApplication);

  // In this order the application root makes them when every page asks at
  // once.
  registerStateSingleton<RuntimeState>("Q7Runtime", &AppState::runtimeState);
  registerStateSingleton<SettingsProvider>("SettingsProvider", &AppState::settings);
  registerStateSingleton<ChatProvider>("ChatProvider", &AppState::chat);
  registerStateSingleton<MemoryProvider>("MemoryProvider", &AppState::memory);
  registerStateSingleton<SkillsProvider>("SkillsProvider", &AppState::skills);
  registerState<WorkflowView>("WorkflowView");
  registerState<ChatItemsModel>("ChatItemsModel");
  registerState<UnattendedView>("UnattendedView");

  // Page states: each page makes its own and hands it the state objects.
  qmlRegisterType<HooksPageState>(kStateQmlModule, 1, 0, "HooksPageState");
  qmlRegisterType<ConnectorsPageState>(kStateQmlModule, 1, 0, "ConnectorsPageState");
  qmlRegisterType<MemoryPageState>(kStateQmlModule, 1, 0, "MemoryPageState");
  qmlRegisterType<SkillsPageState>(kStateQmlModule, 1, 0, "SkillsPageState");
  qmlRegisterType<SkillStorePageState>(kStateQmlModule, 1, 0, "SkillStorePageState");
  qmlRegisterType<EvolutionPageState>(kStateQmlModule, 1, 0, "EvolutionPageState");
  // The chat page's picking and the file pane: the screens read files only
  // through these.
  qmlRegisterType<AttachmentPicker>(kStateQmlModule, 1, 0, "AttachmentPicker");
  qmlRegisterType<FilePaneState>(kStateQmlModule, 1, 0, "FilePaneState");
  // The settings cards' own state: one per card, made by the card itself.
  qmlRegisterType<SettingsSummaries>(kStateQmlModule, 1, 0, "SettingsSummaries");
  qmlRegisterType<ModelCardState>(kStateQmlModule, 1, 0, "ModelCardState");
  qmlRegisterType<BehaviourCardState>(kStateQmlModule, 1, 0, "BehaviourCardState");
  qmlRegisterType<BrowserCardState>(kStateQmlModule, 1, 0, "BrowserCardState");
  qmlRegisterType<McpCardState>(kStateQmlModule, 1, 0, "McpCardState");
  qmlRegisterType<SkillCardState>(kStateQmlModule, 1, 0, "SkillCardState");
}

}  // namespace q7
