#include "providers/qml_registration.h"

#include <QtQml/qqml.h>

#include "providers/chat_provider.h"
#include "providers/memory_provider.h"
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
  qRegisterMetaType<PendingApprovalView>();
  qRegisterMetaType<PendingQuestionView>();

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
  registerState<UnattendedView>("UnattendedView");
}

}  // namespace q7
