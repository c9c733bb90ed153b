/*
 * Shapes message lists on copies, so the caller's list stays as it was. The budget fit estimates
 * the whole list once and keeps that sum current while it stubs long old tool results and then, if
 * still over, moves whole turns from the front into the dropped list. A user message marks the
 * start of a turn, both there and in the history cut. The image and pairing passes run on their
 * own and do not look at the budget.
 */
#include "core/agent/context_fit.h"

#include <QHash>
#include <QSet>

#include "core/files/file_context_ledger.h"
#include "core/tools/tool_registry.h"
#include "core/util/json.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kTokensPerImage = 1600;
constexpr qint64 kTokensPerMessage = 4;
constexpr qsizetype kStubAbove = 200;  // tool results up to this length are cheaper than their stub
constexpr qsizetype kNeverStubLast = 8;

// The file ledger's stub is used when the answered call, its resolved path and a stub for that
// path are all found. A miss at one of these steps falls through to the general note, which tells
// the model how long the original was.
ChatMessage stubbed(const ChatMessage &message, const QHash<QString, ToolCall> &callsById,
                    const FileContextLedger *files, const ToolRegistry *tools) {
  if (files && tools && message.toolCallId) {
    const auto call = callsById.constFind(*message.toolCallId);
    if (call != callsById.constEnd()) {
      // The ledger holds files by the path the tool resolved and acted on.
      if (auto path = tools->resolvedPath(*call)) {
        if (auto stub = files->stubFor(*path)) return message.copyWith(*stub);
      }
    }
  }
  return message.copyWith(u"（这条工具结果早先已经给过你，为了省上下文略去了，原文 "_s +
                          QString::number(message.content.size()) + u" 字）"_s);
}

}  // namespace

// Example: 201 units of content without calls or images give (603 + 4) / 5 = 121, plus 4 for the
// message, so 125.
qint64 estimateTokens(const ChatMessage &message) {
  qint64 units = message.content.size();
  if (message.toolCalls) {
    for (const ToolCall &call : *message.toolCalls) units += call.name.size() + jsonText(call.arguments).size();
  }
  // ceil(units * 0.6) in integers, free of rounding surprises.
  return (units * 3 + 4) / 5 + kTokensPerImage * message.images.size() + kTokensPerMessage;
}

qint64 estimateTokens(const QList<ChatMessage> &messages) {
  qint64 sum = 0;
  for (const ChatMessage &message : messages) sum += estimateTokens(message);
  return sum;
}

BudgetFit fitWithDropped(const QList<ChatMessage> &messages, qint64 budget, const FileContextLedger *files,
                         const ToolRegistry *tools) {
  qint64 running = budget > 0 ? estimateTokens(messages) : 0;
  if (budget <= 0 || running <= budget) return BudgetFit{.kept = messages};

  QList<ChatMessage> work = messages;
  QHash<QString, ToolCall> callsById;
  for (const ChatMessage &message : work) {
    if (!message.toolCalls) continue;
    for (const ToolCall &call : *message.toolCalls) callsById.insert(call.id, call);
  }

  // Zero or negative for a list of eight messages or fewer, so the loop does not run; the index
  // type must stay signed for that.
  const qsizetype stubEnd = work.size() - kNeverStubLast;
  for (qsizetype i = 0; i < stubEnd && running > budget; ++i) {
    const ChatMessage &message = work.at(i);
    if (message.role != Role::tool || message.content.size() <= kStubAbove) continue;
    ChatMessage stub = stubbed(message, callsById, files, tools);
    // The difference is taken before the slot is overwritten, because message refers into work.
    running += estimateTokens(stub) - estimateTokens(message);
    work[i] = std::move(stub);
  }

  const qsizetype first = !work.isEmpty() && work.first().role == Role::system ? 1 : 0;
  qsizetype start = first;
  // Each round drops from start up to the next user message, so a turn's calls and results leave
  // together. For system, user, assistant, user, assistant the first round drops 1 and 2 and start
  // becomes 3; the next finds no later user message and stops, even if the sum is still over.
  while (running > budget) {
    qsizetype next = start + 1;
    while (next < work.size() && work.at(next).role != Role::user) ++next;
    if (next >= work.size()) break;
    for (qsizetype i = start; i < next; ++i) running -= estimateTokens(work.at(i));
    start = next;
  }

  // No turn was dropped. The result counts as changed even when no message could be stubbed
  // either.
  if (start == first) return BudgetFit{.kept = std::move(work), .changed = true};
  BudgetFit fit{.dropped = work.mid(first, start - first), .changed = true};
  if (first == 1) fit.kept.append(work.first());
  fit.kept.append(work.mid(start));
  return fit;
}

QList<ChatMessage> fitToBudget(const QList<ChatMessage> &messages, qint64 budget, const FileContextLedger *files,
                               const ToolRegistry *tools) {
  return fitWithDropped(messages, budget, files, tools).kept;
}

MessagesEdit trimHistory(const QList<ChatMessage> &history, std::optional<int> limit) {
  if (!limit || *limit <= 0 || *limit >= history.size()) return {history};
  // Moves back to the user message that opens the turn: with user, assistant, user, assistant,
  // assistant and a limit of 2, start goes from 3 to 2 and three messages stay.
  qsizetype start = history.size() - *limit;
  while (start > 0 && history.at(start).role != Role::user) --start;
  if (start == 0) return {history};
  return {history.mid(start), true};
}

MessagesEdit trimOldImages(const QList<ChatMessage> &messages) {
  QList<qsizetype> withImages;
  for (qsizetype i = 0; i < messages.size(); ++i) {
    if (!messages.at(i).images.isEmpty()) withImages.append(i);
  }
  if (withImages.size() <= 2) return {messages};
  QList<ChatMessage> result = messages;
  for (qsizetype k = 0; k + 2 < withImages.size(); ++k) {
    ChatMessage &message = result[withImages.at(k)];
    message.content += u"\n（这里原本附了一张截图，为了省上下文去掉了。要看就再拍一张。）"_s;
    message.images.clear();
  }
  return {std::move(result), true};
}

MessagesEdit sanitizeHistory(const QList<ChatMessage> &history) {
  QSet<QString> seen;
  QSet<QString> answered;
  QList<ChatMessage> kept;
  kept.reserve(history.size());
  bool changed = false;
  for (const ChatMessage &message : history) {
    if (message.role == Role::tool) {
      // Only calls met so far count, so a result that stands before its call is left out too.
      if (!message.toolCallId || !seen.contains(*message.toolCallId)) {
        changed = true;
        continue;
      }
      answered.insert(*message.toolCallId);
    } else if (message.role == Role::assistant && message.toolCalls) {
      for (const ToolCall &call : *message.toolCalls) seen.insert(call.id);
    }
    kept.append(message);
    if (message.role == Role::assistant && message.cut) {
      kept.last().content += QStringView(kUnfinishedNote);
      changed = true;
    }
  }

  // Needs the complete answered set, since results follow their calls; hence a second pass.
  for (ChatMessage &message : kept) {
    if (message.role != Role::assistant || !message.hasToolCalls()) continue;
    QList<ToolCall> calls;
    for (const ToolCall &call : *message.toolCalls) {
      if (answered.contains(call.id)) calls.append(call);
    }
    if (calls.size() == message.toolCalls->size()) continue;
    changed = true;
    message.toolCalls = calls.isEmpty() ? std::nullopt : std::optional(calls);
  }
  if (!changed) return {history};
  return {std::move(kept), true};
}

}  // namespace q7
