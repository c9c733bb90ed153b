#pragma once
// The hooks page's state: the stored after-tool hooks as rows, the editor's,
// the switch's, the delete's and the paste import's changes, and test runs.
// It keeps no list of its own: every read and every change decodes the
// setting afresh, so a change made elsewhere is never overwritten with an
// old copy. Made by the page (its lifetime is the page's), so a test run
// that ends after the page closed shows nothing.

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
  static constexpr char16_t kNothingRecognised[] = u"没认出可用的钩子。";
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
  // allowRetry. editedId is empty for a new hook. False keeps the editor
  // open.
  Q_INVOKABLE bool saveEditor(const QString &editedId, const QVariantMap &fields);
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
