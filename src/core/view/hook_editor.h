#pragma once
// What the hooks page decides: the editor's answer, the list edits it
// stores, the texts of a hook's row and of a test run's dialog.

#include <QList>
#include <QString>
#include <optional>

#include "core/tools/tool_hook.h"

namespace q7::view {

// The editor's fields as typed.
struct HookEditorInput {
  QString name;
  QString tools;    // one per line, or separated by commas
  QString command;
  QString args;     // one per line
  QString timeout;  // milliseconds
  bool failClosed = false;
  bool allowRetry = false;
};

// Shown by the command field while it is blank.
inline constexpr char16_t kHookCommandMissing[] = u"命令不能空着。";

// The hook the editor answers, or nothing while the command is blank (the
// editor then stays open and says kHookCommandMissing). edited is the hook
// being changed, none for a new one, which takes newHookId.
std::optional<ToolHookConfig> submitHookEditor(const HookEditorInput &input, const std::optional<ToolHookConfig> &edited,
                                               const QString &newHookId);

// The first hook of hook's id replaced in place, or hook appended.
QList<ToolHookConfig> upsertHook(QList<ToolHookConfig> list, const ToolHookConfig &hook);
// Each pasted hook upserted in order, so of two pasted with one id the
// later stays.
QList<ToolHookConfig> mergePastedHooks(QList<ToolHookConfig> stored, const QList<ToolHookConfig> &pasted);
QList<ToolHookConfig> withHookEnabled(QList<ToolHookConfig> list, const QString &id, bool enabled);
QList<ToolHookConfig> withoutHook(QList<ToolHookConfig> list, const QString &id);

// "read_file、write_file · python hook.py".
QString hookSummaryLine(const ToolHookConfig &hook);
// "失败时拦下 · 允许对副作用工具重试", empty when neither flag is set.
QString hookFlagsLine(const ToolHookConfig &hook);

// The label of a decision in the test run's title.
QString hookDecisionLabel(const std::optional<ToolHookDecision> &decision);

struct HookProbeDialog {
  QString title;
  QString body;
};
HookProbeDialog hookProbeDialog(bool passed, const QString &stdoutText, const QString &stderrText,
                                const std::optional<QString> &failure, const std::optional<ToolHookDecision> &decision);

}  // namespace q7::view
