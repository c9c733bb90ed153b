/*
 * Turns the stored hooks into rows for the page, and each edit into a whole new list that is
 * written back. A change follows one path: read the current list through hooks(), let a function
 * in `view` build the changed one, hand it to storeListAsync. The Async methods return the write's
 * answer to whoever awaits them; the invokable ones start the same tasks detached and drop that
 * answer. A test run goes beside this path and stores nothing. Without a settings object the list
 * reads as empty and no write is started.
 */
#include "providers/hooks_page_state.h"

#include <memory>

#include "core/util/detached.h"
#include "core/util/ids.h"

namespace q7 {

HooksPageState::HooksPageState(QObject *parent) : QObject(parent) {}

// Null is accepted and leaves the page without hooks. The old connection is cut first, so a
// replaced settings object no longer notifies this page; on the first call that connection is
// empty and cutting it does nothing. The rows come from the new object, hence changed as well as
// settingsChanged.
void HooksPageState::setSettings(SettingsProvider *settings) {
  if (settings_ == settings) return;
  disconnect(settingsConnection_);
  settings_ = settings;
  if (settings) settingsConnection_ = connect(settings, &SettingsProvider::changed, this, &HooksPageState::changed);
  Q_EMIT settingsChanged();
  Q_EMIT changed();
}

QList<ToolHookConfig> HooksPageState::hooks() const { return settings_ ? settings_->toolHooks() : QList<ToolHookConfig>{}; }

QVariantList HooksPageState::hookRows() const {
  QVariantList rows;
  for (const ToolHookConfig &hook : hooks()) {
    rows.append(QVariantMap{
        {QStringLiteral("id"), hook.id},
        {QStringLiteral("name"), hook.name},
        {QStringLiteral("enabled"), hook.enabled},
        {QStringLiteral("summary"), view::hookSummaryLine(hook)},
        {QStringLiteral("flags"), view::hookFlagsLine(hook)},
    });
  }
  return rows;
}

// Gives a copy, so it stays valid when the list is written later. Should an id come twice, the
// first hook wins.
std::optional<ToolHookConfig> HooksPageState::hookById(const QString &id) const {
  for (const ToolHookConfig &hook : hooks()) {
    if (hook.id == id) return hook;
  }
  return std::nullopt;
}

// Nothing of this page is read once the write is awaited, so the task can end after the page is
// gone.
QCoro::Task<QString> HooksPageState::storeListAsync(QList<ToolHookConfig> list) {
  QPointer<SettingsProvider> settings = settings_;
  if (!settings) co_return QString();
  QCoro::Task<QString> write = settings->setToolHooksAsync(std::move(list));
  co_return co_await write;
}

// Not a coroutine itself: the new list is built during the call, from the hooks as stored at that
// moment.
QCoro::Task<QString> HooksPageState::setEnabledAsync(QString id, bool enabled) {
  return storeListAsync(view::withHookEnabled(hooks(), id, enabled));
}

// An id that is no longer stored gives the same input as an empty one: no edited hook. The fresh
// id is made on each call, also for an edit, and passed along with the edited hook.
std::optional<ToolHookConfig> HooksPageState::editorAnswer(const QString &editedId,
                                                           const view::HookEditorInput &input) const {
  const std::optional<ToolHookConfig> edited = editedId.isEmpty() ? std::nullopt : hookById(editedId);
  return view::submitHookEditor(input, edited, newId(QStringLiteral("hook")));
}

QCoro::Task<QString> HooksPageState::storeEditedAsync(ToolHookConfig hook) {
  return storeListAsync(view::upsertHook(hooks(), hook));
}

QCoro::Task<QString> HooksPageState::removeAsync(QString id) { return storeListAsync(view::withoutHook(hooks(), id)); }

std::optional<QList<ToolHookConfig>> HooksPageState::importedList(const QString &text) const {
  const QList<ToolHookConfig> pasted = ToolHookConfig::decodeList(text);
  if (pasted.isEmpty()) return std::nullopt;
  return view::mergePastedHooks(hooks(), pasted);
}

// The hook is taken by value because the run outlasts the call, and the runner's list holds just
// that one hook, whatever the settings contain.
QCoro::Task<std::optional<view::HookProbeDialog>> HooksPageState::probeAsync(ToolHookConfig hook) {
  QPointer<HooksPageState> self(this);
  ProcessToolHookRunnerSettings limits;
  limits.stdoutLimit = 65'536;
  limits.stderrLimit = 8'192;
  // No project folder: a test run starts in the user's home folder.
  auto runner = std::make_shared<ProcessToolHookRunner>(
      [hook] { return QList<ToolHookConfig>{hook}; }, [] { return std::optional<QString>(); }, platform_, limits);
  QCoro::Task<HookProbeResult> run = runner->probe(hook);
  const HookProbeResult result = co_await run;
  // The page may have been destroyed during the run, so no member may be touched before this
  // check.
  if (!self) co_return std::nullopt;
  const view::HookProbeDialog dialog =
      view::hookProbeDialog(result.ok, result.stdoutText, result.stderrText, result.error, result.decision);
  Q_EMIT self->probeFinished(dialog.title, dialog.body);
  co_return dialog;
}

void HooksPageState::setEnabled(const QString &id, bool enabled) { runDetached(setEnabledAsync(id, enabled)); }

// The answer speaks of the fields only: the write is started here, not awaited. A key missing from
// the map reads as an empty text or false.
QString HooksPageState::saveEditor(const QString &editedId, const QVariantMap &fields) {
  view::HookEditorInput input;
  input.name = fields.value(QStringLiteral("name")).toString();
  input.tools = fields.value(QStringLiteral("tools")).toString();
  input.command = fields.value(QStringLiteral("command")).toString();
  input.args = fields.value(QStringLiteral("args")).toString();
  input.timeout = fields.value(QStringLiteral("timeout")).toString();
  input.failClosed = fields.value(QStringLiteral("failClosed")).toBool();
  input.allowRetry = fields.value(QStringLiteral("allowRetry")).toBool();
  std::optional<ToolHookConfig> answer = editorAnswer(editedId, input);
  if (!answer) return QString::fromUtf16(view::kHookCommandMissing);
  runDetached(storeEditedAsync(std::move(*answer)));
  return {};
}

void HooksPageState::remove(const QString &id) { runDetached(removeAsync(id)); }

bool HooksPageState::importText(const QString &text) {
  std::optional<QList<ToolHookConfig>> merged = importedList(text);
  if (!merged) return false;
  runDetached(storeListAsync(std::move(*merged)));
  return true;
}

// An id that is not stored starts no run, so no probeFinished follows.
void HooksPageState::probe(const QString &id) {
  if (std::optional<ToolHookConfig> hook = hookById(id)) runDetached(probeAsync(std::move(*hook)));
}

// The keys are those saveEditor reads, so the edited map can go straight back. Lists become one
// text with an entry per line: the arguments "-u" and "hook.py" fill two lines. An unknown id gets
// the values of a new hook.
QVariantMap HooksPageState::editorFields(const QString &id) const {
  const std::optional<ToolHookConfig> hook = id.isEmpty() ? std::nullopt : hookById(id);
  if (!hook) {
    return {{QStringLiteral("name"), QString()},       {QStringLiteral("tools"), QStringLiteral("*")},
            {QStringLiteral("command"), QString()},    {QStringLiteral("args"), QString()},
            {QStringLiteral("timeout"), QStringLiteral("2000")}, {QStringLiteral("failClosed"), false},
            {QStringLiteral("allowRetry"), false}};
  }
  return {{QStringLiteral("name"), hook->name},
          {QStringLiteral("tools"), hook->tools.join(u'\n')},
          {QStringLiteral("command"), hook->command},
          {QStringLiteral("args"), hook->args.join(u'\n')},
          {QStringLiteral("timeout"), QString::number(hook->timeoutMs)},
          {QStringLiteral("failClosed"), hook->failClosed},
          {QStringLiteral("allowRetry"), hook->allowRetry}};
}

}  // namespace q7
