#pragma once
// Pure shaping of a message list so a conversation fits the model's
// context: a cheap token estimate, the budget fit (stub old tool results,
// then leave out whole old user turns), the history cut by message count,
// the removal of old image data and the repair of unpaired tool calls.
// Nothing here changes a message in place or keeps state; every result says
// explicitly whether anything changed.
//
// The fitting functions (`core/agent/context_fit.h`: `estimateTokens`,
// `fitWithDropped`, `trimHistory`, `trimOldImages`, `sanitizeHistory`) are pure
// and say whether they changed anything (`BudgetFit::changed`,
// `MessagesEdit::changed`); no caller compares lists by identity.

#include <QList>

#include <optional>

#include "core/models/chat_message.h"

namespace q7 {

class FileContextLedger;
class ToolRegistry;

struct BudgetFit {
  QList<ChatMessage> kept;     // what to send
  QList<ChatMessage> dropped;  // left out, oldest first, as they stood after stubbing
  // The estimate was over the budget, so kept is a fitted copy (possibly of
  // the same length, with stubs); false means kept is the input as it was.
  bool changed = false;
};

// The result of an edit that may leave the list as it was.
struct MessagesEdit {
  QList<ChatMessage> messages;
  bool changed = false;
};

// Tokens are estimated, not counted: 0.6 per UTF-16 unit of the content and
// of each tool call's name and JSON arguments (rounded up), 1600 per image,
// 4 per message.
qint64 estimateTokens(const ChatMessage &message);
qint64 estimateTokens(const QList<ChatMessage> &messages);

// A budget of 0 or less means no fitting. files, when given with the tools
// that ran the calls, supplies short stubs for old results of file tools
// whose file it knows, by the path the tool resolved. The last user turn is
// never left out, so kept may stay over the budget.
BudgetFit fitWithDropped(const QList<ChatMessage> &messages, qint64 budget, const FileContextLedger *files = nullptr,
                         const ToolRegistry *tools = nullptr);
QList<ChatMessage> fitToBudget(const QList<ChatMessage> &messages, qint64 budget,
                               const FileContextLedger *files = nullptr, const ToolRegistry *tools = nullptr);

// The latest part of a stored conversation, at least limit messages and
// starting at a user message (or at the beginning). No limit, or one of 0
// or less, keeps everything.
MessagesEdit trimHistory(const QList<ChatMessage> &history, std::optional<int> limit);

// Image data stays only on the last two messages that carry images; the
// others lose their images and gain a note that there was a screenshot.
MessagesEdit trimOldImages(const QList<ChatMessage> &messages);

// Tool results that answer no earlier assistant call are left out, and
// assistant calls that no kept result answers are removed, so the service
// never sees an unpaired call or result. An answer stored cut ends with
// `kUnfinishedNote`, so the model never takes it for one it finished.
MessagesEdit sanitizeHistory(const QList<ChatMessage> &history);
inline constexpr char16_t kUnfinishedNote[] = u"\n\n（这段回答没有写完，在这里断了。）";

}  // namespace q7
