/*
 * Turns the typed fields of a hook into a configuration, edits lists of such hooks, and words
 * their rows and test results. submitHookEditor builds a fresh hook and fills blank fields with
 * defaults; upsertHook places a hook in a list by its id. The list functions take the list by
 * value and return the changed copy, so the caller must keep the result.
 */
#include "core/view/hook_editor.h"

#include <QStringList>

#include "core/util/text.h"

namespace q7::view {

namespace {

QStringList trimmedPieces(const QStringList &pieces) {
  QStringList out;
  for (const QString &piece : pieces) {
    const QString t = trim(piece);
    if (!t.isEmpty()) out.append(t);
  }
  return out;
}

// Adjacent separators give empty pieces: "a\r\nb" split at both line end characters becomes "a",
// "", "b". trimmedPieces drops the empty ones.
QStringList splitAt(const QString &text, const QList<QChar> &separators) {
  QStringList pieces;
  QString current;
  for (const QChar c : text) {
    if (separators.contains(c)) {
      pieces.append(current);
      current.clear();
    } else {
      current.append(c);
    }
  }
  pieces.append(current);
  return pieces;
}

}  // namespace

std::optional<ToolHookConfig> submitHookEditor(const HookEditorInput &input, const std::optional<ToolHookConfig> &edited,
                                               const QString &newHookId) {
  const QString command = trim(input.command);
  if (command.isEmpty()) return std::nullopt;
  ToolHookConfig hook;
  hook.command = command;
  // "\r" too: a field may hand back the line ends it was pasted with.
  hook.tools = trimmedPieces(splitAt(input.tools, {QChar(u'\n'), QChar(u'\r'), QChar(u',')}));
  // A field of only blanks and commas counts as no choice and becomes the single entry "*".
  if (hook.tools.isEmpty()) hook.tools = {QStringLiteral("*")};
  // The input carries neither id nor enabled, so both come from the edited hook; a fresh id would
  // make upsertHook append a second copy instead of replacing.
  hook.id = edited ? edited->id : newHookId;
  const QString name = trim(input.name);
  hook.name = name.isEmpty() ? command : name;
  // Commas do not split here, so "--only=a,b" stays one argument.
  hook.args = trimmedPieces(splitAt(input.args, {QChar(u'\n'), QChar(u'\r')}));
  bool ok = false;
  // The whole text must be a whole number: "500" gives 500, while a blank field, "2s" or "1.5"
  // falls back to 2000.
  const qint64 timeout = trim(input.timeout).toLongLong(&ok);
  hook.timeoutMs = ok ? timeout : 2000;
  hook.enabled = edited ? edited->enabled : true;
  hook.failClosed = input.failClosed;
  hook.allowRetry = input.allowRetry;
  return hook;
}

QList<ToolHookConfig> upsertHook(QList<ToolHookConfig> list, const ToolHookConfig &hook) {
  for (ToolHookConfig &existing : list) {
    if (existing.id == hook.id) {
      existing = hook;
      return list;
    }
  }
  list.append(hook);
  return list;
}

QList<ToolHookConfig> mergePastedHooks(QList<ToolHookConfig> stored, const QList<ToolHookConfig> &pasted) {
  // The moved-from list is assigned the result at once, so each round sees the hooks placed by the
  // earlier ones.
  for (const ToolHookConfig &hook : pasted) stored = upsertHook(std::move(stored), hook);
  return stored;
}

QList<ToolHookConfig> withHookEnabled(QList<ToolHookConfig> list, const QString &id, bool enabled) {
  for (ToolHookConfig &hook : list) {
    // The loop does not stop at a match: each hook with this id is set, and an unknown id changes
    // nothing.
    if (hook.id == id) hook.enabled = enabled;
  }
  return list;
}

QList<ToolHookConfig> withoutHook(QList<ToolHookConfig> list, const QString &id) {
  list.removeIf([&](const ToolHookConfig &hook) { return hook.id == id; });
  return list;
}

QString hookSummaryLine(const ToolHookConfig &hook) {
  QString line = hook.tools.join(QStringLiteral("、")) + QStringLiteral(" · ") + hook.command;
  if (!hook.args.isEmpty()) line += u' ' + hook.args.join(u' ');
  return line;
}

QString hookFlagsLine(const ToolHookConfig &hook) {
  QStringList parts;
  if (hook.failClosed) parts.append(QStringLiteral("失败时拦下"));
  if (hook.allowRetry) parts.append(QStringLiteral("允许对副作用工具重试"));
  return parts.join(QStringLiteral(" · "));
}

QString hookDecisionLabel(const std::optional<ToolHookDecision> &decision) {
  if (!decision) return QStringLiteral("（没有可用决策）");
  switch (decision->action) {
    case ToolHookAction::keep: return QStringLiteral("keep：原样保留");
    case ToolHookAction::replace: return QStringLiteral("replace：换掉文本");
    case ToolHookAction::fail: return QStringLiteral("fail：判这次工具失败");
    case ToolHookAction::retry: return QStringLiteral("retry：重试一次");
    case ToolHookAction::abort: return QStringLiteral("abort：中止这一轮");
  }
  return {};
}

HookProbeDialog hookProbeDialog(bool passed, const QString &stdoutText, const QString &stderrText,
                                const std::optional<QString> &failure, const std::optional<ToolHookDecision> &decision) {
  HookProbeDialog dialog;
  // The decision is named only for a passed run; after a failure its content and reason can still
  // show in the body.
  dialog.title = passed ? QStringLiteral("试跑通过 · ") + hookDecisionLabel(decision) : QStringLiteral("试跑失败");
  QStringList parts;
  if (failure) parts.append(QStringLiteral("失败：") + *failure);
  const QString out = trim(stdoutText);
  if (!out.isEmpty()) parts.append(QStringLiteral("stdout：\n") + out);
  const QString err = trim(stderrText);
  if (!err.isEmpty()) parts.append(QStringLiteral("stderr：\n") + err);
  if (decision && decision->content) parts.append(QStringLiteral("替换后的文本：\n") + *decision->content);
  if (decision && decision->reason) parts.append(QStringLiteral("原因：") + *decision->reason);
  dialog.body = parts.join(QStringLiteral("\n\n"));
  return dialog;
}

}  // namespace q7::view
