#include "providers/qml_registration.h"

#include <QtQml/qqml.h>

#include "providers/chat_provider.h"
#include "providers/memory_provider.h"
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

  qmlRegisterUncreatableMetaObject(ThemeModes::staticMetaObject, kStateQmlModule, 1, 0, "ThemeMode",
                                   kMadeByTheApplication);
  qmlRegisterUncreatableMetaObject(BrowserProfiles::staticMetaObject, kStateQmlModule, 1, 0, "BrowserProfile",
                                   kMadeByTheApplication);

  registerState<SettingsProvider>("SettingsProvider");
  registerState<MemoryProvider>("MemoryProvider");
  registerState<SkillsProvider>("SkillsProvider");
  registerState<ChatProvider>("ChatProvider");
  registerState<WorkflowView>("WorkflowView");
  registerState<ChatItemsModel>("ChatItemsModel");

  // The settings cards' own state: one per card, made by the card itself.
  qmlRegisterType<SettingsSummaries>(kStateQmlModule, 1, 0, "SettingsSummaries");
  qmlRegisterType<ModelCardState>(kStateQmlModule, 1, 0, "ModelCardState");
  qmlRegisterType<BehaviourCardState>(kStateQmlModule, 1, 0, "BehaviourCardState");
  qmlRegisterType<BrowserCardState>(kStateQmlModule, 1, 0, "BrowserCardState");
  qmlRegisterType<McpCardState>(kStateQmlModule, 1, 0, "McpCardState");
  qmlRegisterType<SkillCardState>(kStateQmlModule, 1, 0, "SkillCardState");
}

}  // namespace q7
