#pragma once
// The hooks page's state: the stored after-tool hooks as rows, the editor's,
// the switch's, the delete's and the paste import's changes, and test runs.
// It keeps no list of its own: every read and every change decodes the
// setting afresh, so a change made elsewhere is never overwritten with an
// old copy. Made by the page (its lifetime is the page's), so a test run
// that ends after the page closed shows nothing.
//
// The hooks, connectors, memory, skills, skill store and evolution pages live
// flat in `src/pages/` (QML module `Q7`). Each page makes its own page state
// (`providers/*_page_state`, registered creatable under "Q7.State") and hands
// it the state objects it was given; the page state decides everything
// (validation, parsing, statuses, texts, time labels) and is tested without a
// window (`tests/providers/*_page_state_test.cpp`), the pure rules beneath it
// in `core/view/` (`hook_editor`, `connectors_view`, `relative_time`). A page
// state dies with its page, so an answer that comes after the page closed (a
// hook's test run, a store install) shows nothing; work that must outlive the
// page (the connectors' session reset and reconnection, a store install and the
// skills reload after it) holds its own references.
//
// Entry components, for whoever pushes them (every page is an `Item` that fills
// what it is given and draws its own glass top bar; `back()` asks the owner to
// pop it):
//
// `HooksPage`; state objects (set before or after creation; the page waits
// while null): `settings: SettingsProvider`; signals: `back()`.
//
// `ConnectorsPage`; state objects (set before or after creation; the page waits
// while null): `settings: SettingsProvider`, `chat: ChatProvider` (its
// runtime's connections); signals: `back()`.
//
// `MemoryPage` (a shell tab); state objects (set before or after creation; the
// page waits while null): `memory: MemoryProvider`.
//
// `SkillsPage`; state objects (set before or after creation; the page waits
// while null): `skills: SkillsProvider`; optional: `chat` (whose runtime holds
// the store), `root` (true as the tab: no back arrow in the list), `shown`
// (bind to "this tab is current"; true when pushed); signals: `back()`; its
// store icon pushes `SkillStorePage` itself through `Q7Route`.
//
// `SkillStorePage`; state objects (set before or after creation; the page waits
// while null): `chat: ChatProvider` (its runtime's `SkillStore`), `skills:
// SkillsProvider` (reloaded after a change); signals: `back()`.
//
// `EvolutionPage`; state objects (set before or after creation; the page waits
// while null): `chat: ChatProvider` (its runtime's folders, memories, audit
// log); optional: `canGoBack` (default true); signals: `back()`.
//
// Hook test runs start a `ProcessToolHookRunner` of their own (no project
// folder: the home folder; 64 KiB of stdout, 8 KiB of stderr).
//
// Small page parts: `PageAddButton`, `PageSwitchRow`, `PageChip`,
// `PagePathCard`; dialogs and sheets are the kit's `Q7Dialog` and
// `Q7BottomSheet`; short outcomes go through `TransientMessages`.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <optional>

#include "core/view/hook_editor.h"
#include "providers/settings_provider.h"
#include "services/code/process_tool_hook_runner.h"

namespace q7 {

class HooksPageState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(q7::SettingsProvider *settings READ settings WRITE setSettings NOTIFY settingsChanged)
  // One map per hook: the hook's fields, "summary" and "flags".
  Q_PROPERTY(QVariantList hooks READ hookRows NOTIFY changed)

 public:
  static constexpr char16_t kExample[] = uR"([{"id":"h1","name":"压缩","command":"python","args":["hook.py"]}])";

  explicit HooksPageState(QObject *parent = nullptr);

  SettingsProvider *settings() const { return settings_; }
  void setSettings(SettingsProvider *settings);
  QList<ToolHookConfig> hooks() const;
  QVariantList hookRows() const;

  // Each answers the settings write's failure sentence, empty when stored.
  QCoro::Task<QString> setEnabledAsync(QString id, bool enabled);
  // Nothing while the command is blank: the editor stays open.
  std::optional<ToolHookConfig> editorAnswer(const QString &editedId, const view::HookEditorInput &input) const;
  QCoro::Task<QString> storeEditedAsync(ToolHookConfig hook);
  QCoro::Task<QString> removeAsync(QString id);
  // Nothing to store when the text holds no hook.
  std::optional<QList<ToolHookConfig>> importedList(const QString &text) const;
  QCoro::Task<QString> storeListAsync(QList<ToolHookConfig> list);
  // The dialog of one run of the hook on the sample call; nothing when this
  // page went away meanwhile. Also sent as probeFinished.
  QCoro::Task<std::optional<view::HookProbeDialog>> probeAsync(ToolHookConfig hook);

  Q_INVOKABLE void setEnabled(const QString &id, bool enabled);
  // fields: name, tools, command, args, timeout (texts), failClosed,
  // allowRetry. editedId is empty for a new hook. Empty when the hook is
  // stored; otherwise why not, to show by the command field, the editor kept
  // open.
  Q_INVOKABLE QString saveEditor(const QString &editedId, const QVariantMap &fields);
  Q_INVOKABLE void remove(const QString &id);
  // False when nothing was recognised; nothing is stored then.
  Q_INVOKABLE bool importText(const QString &text);
  Q_INVOKABLE void probe(const QString &id);
  // The editor's starting texts for a hook, or for a new one (empty id).
  Q_INVOKABLE QVariantMap editorFields(const QString &id) const;

 Q_SIGNALS:
  void changed();
  void settingsChanged();
  void probeFinished(const QString &title, const QString &body);

 private:
  std::optional<ToolHookConfig> hookById(const QString &id) const;

  QPointer<SettingsProvider> settings_;
  QMetaObject::Connection settingsConnection_;
  // The real platform: test runs start the hook as a save would.
  HookRunnerPlatform platform_;
};

}  // namespace q7
