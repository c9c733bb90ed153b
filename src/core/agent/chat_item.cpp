/*
 * Turns chat rows into messages and ids, and grows an answer in place while it streams: text is
 * appended, and traces are completed by call id.
 */
#include "core/agent/chat_item.h"

#include "core/util/clock.h"

namespace q7 {

ChatMessage UserItem::message() const {
  UserMessageOptions options;
  options.id = id;
  options.attachments = attachments;
  options.images = images;
  options.origin = origin;
  return ChatMessage::user(text, options);
}

AssistantItem::AssistantItem(QString id, Options options)
    : text(std::move(options.text)),
      reasoning(std::move(options.reasoning)),
      streaming(options.streaming),
      fromReminder(options.fromReminder),
      createdAt(options.createdAt.value_or(Clock::instance().nowMillis())),
      id_(std::move(id)) {}

void AssistantItem::appendText(const QString &delta, bool turnStart) {
  // Tops the text up to a blank line: text ending in no newline gets two, text ending in a single
  // one gets one more. An empty delta or a still empty answer adds none, so no separator is put
  // before an answer's first text.
  if (turnStart && !delta.isEmpty() && !text.isEmpty() && !text.endsWith(QStringLiteral("\n\n")))
    text += text.endsWith(QLatin1Char('\n')) ? QStringLiteral("\n") : QStringLiteral("\n\n");
  text += delta;
}

bool AssistantItem::finishTrace(const ToolInvocation &invocation) {
  for (ToolTrace &trace : traces) {
    if (trace.call.id == invocation.call.id) {
      trace.finish(invocation);
      return true;
    }
  }
  return false;
}

QString chatItemId(const ChatItem &item) {
  if (const auto *user = std::get_if<UserItem>(&item)) return user->id;
  if (const auto *report = std::get_if<ReportItem>(&item)) return report->id;
  if (const auto *summary = std::get_if<QueueSummaryItem>(&item)) return summary->id;
  const auto &assistant = std::get<std::shared_ptr<AssistantItem>>(item);
  // A null answer pointer gives an empty id rather than being dereferenced.
  return assistant ? assistant->id() : QString();
}

}  // namespace q7
