/*
 * Reduces a run's messages to counts of tool results, then weighs those counts against limits on
 * rounds, time and tokens to decide on another round. The policy keeps its state between calls: a
 * yes spends a round, noteUsage adds tokens, and reset starts over. Tokens count only if noted
 * before the question is asked.
 */
#include "core/agent/auto_continue.h"

#include <QHash>

#include "core/agent/short_form.h"
#include "core/agent/unattended_state.h"
#include "core/tools/tool_result.h"
#include "core/util/clock.h"

namespace q7 {

using namespace Qt::StringLiterals;

bool isMutatingTool(const QString &name) {
  for (const QString &prefix : {u"browser_"_s, u"mouse_"_s, u"key_"_s, u"task_"_s}) {
    if (name.startsWith(prefix)) return true;
  }
  static const QStringList names{u"window_click"_s, u"window_type"_s, u"write_file"_s,   u"write_document"_s,
                                 u"edit_file"_s,    u"run_command"_s, u"run_code"_s,     u"run_subagent"_s,
                                 u"clipboard_write"_s};
  return names.contains(name);
}

bool isSuccessfulToolText(const QString &content) {
  return !content.startsWith(QString::fromUtf16(ToolResult::kFailurePrefix));
}

RoundProgress RoundProgress::fromMessages(const QList<ChatMessage> &messages) {
  // Holds pointers into `messages`, so the list must not change while the map is in use.
  QHash<QString, const ToolCall *> calls;
  for (const ChatMessage &message : messages) {
    if (!message.toolCalls) continue;
    for (const ToolCall &call : *message.toolCalls) calls.insert(call.id, &call);
  }

  RoundProgress progress;
  int streak = 0;
  std::optional<QString> previousFailedKey;
  for (const ChatMessage &message : messages) {
    if (message.role != Role::tool) continue;
    const bool ok = isSuccessfulToolText(message.content);
    const QString ownName = message.toolName.value_or(QString());
    if (ok) {
      ++progress.successes;
      if (isMutatingTool(ownName)) ++progress.mutatingSuccesses;
    }
    const ToolCall *call = message.toolCallId ? calls.value(*message.toolCallId) : nullptr;
    // A result without a known call is keyed by its tool name alone, so its failures count as one
    // action whatever the arguments were.
    const QString key = call ? actionKey(call->name, call->arguments) : ownName;
    if (ok) {
      streak = 0;
      previousFailedKey.reset();
    } else {
      // Failures A, A, B leave 1, 2, 1; a success in between sets the streak back to 0.
      streak = previousFailedKey == key ? streak + 1 : 1;
      previousFailedKey = key;
    }
    ++progress.toolResults;
  }
  progress.repeatedFailures = streak;
  return progress;
}

qint64 AutoContinuePolicy::now() const { return (clock_ ? *clock_ : Clock::instance()).nowMicros(); }

bool AutoContinuePolicy::shouldContinue(const QString &stopReason, const RoundProgress &progress) {
  if (stopReason != u"max_turns"_s) return false;
  return shouldContinueIncomplete(progress);
}

bool AutoContinuePolicy::shouldContinueIncomplete(const RoundProgress &progress) {
  if (rounds_ >= maxRounds) return false;
  const qint64 at = now();
  // Without a reset, the window opens at the first question asked with rounds left, not at
  // construction.
  if (!windowStart_) windowStart_ = at;
  const bool inWindow = at - *windowStart_ < std::chrono::duration_cast<std::chrono::microseconds>(kWindow).count();
  // Three failures of the same action at the run's end refuse, however many successes came before.
  const bool progressing = progress.toolResults > 0 && progress.successes > 0 && progress.repeatedFailures < 3 &&
                           progress.listAdvanced;
  // A refusal spends no round.
  if (!inWindow || tokens_ >= kTokenCap || !progressing) return false;
  ++rounds_;
  return true;
}

void AutoContinuePolicy::reset() {
  rounds_ = 0;
  tokens_ = 0;
  windowStart_ = now();
}

QString autoContinueMessage(const std::optional<QString> &goal) {
  const QString line = shortForm(goal.value_or(QString()), 200);
  if (line.isEmpty()) return u"继续"_s;
  return u"继续。目标："_s + line;
}

}  // namespace q7
