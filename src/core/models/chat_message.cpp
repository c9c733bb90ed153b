/*
 * Builds messages and words the notice for answers that were cut short. Each factory starts from
 * fresh, which sets the id, role, content and time, and then adds the fields its role needs, so
 * the rest keep the defaults of the struct.
 */
#include "core/models/chat_message.h"

#include "core/util/clock.h"
#include "core/util/ids.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

ChatMessage fresh(Role role, const QString &content) {
  return ChatMessage{.id = newId(u"msg"_s),
                     .role = role,
                     .content = content,
                     .createdAt = Clock::instance().nowMillis()};
}

}  // namespace

// No default label, so a compiler can warn when a new cause has no text. The closed case leaves
// the switch and shares the last return with values outside the enumeration, such as a stored 9.
QString cutNotice(CutCause cause) {
  switch (cause) {
    case CutCause::diskFull: return u"这段回答没写完：写到这里时磁盘满了，后面的没存下。"_s;
    case CutCause::readOnly: return u"这段回答没写完：写到这里时数据库变成只读的了，后面的没存下。"_s;
    case CutCause::writeFailed: return u"这段回答没写完：写到这里时后面的存不进去了。"_s;
    case CutCause::serviceBroke: return u"这段回答没写完：写到这里时模型服务的回答断了。"_s;
    case CutCause::runFailed: return u"这段回答没写完：写到这里时出了错，没能接着写。"_s;
    case CutCause::closed: break;
  }
  return u"这段回答没写完：写到这里时程序关掉了。"_s;
}

ChatMessage ChatMessage::system(const QString &content) { return fresh(Role::system, content); }

ChatMessage ChatMessage::user(const QString &content, UserOptions options) {
  ChatMessage message = fresh(Role::user, content);
  // Replaces the id that fresh has already drawn; an id that is present but empty is used as well.
  if (options.id) message.id = std::move(*options.id);
  message.images = std::move(options.images);
  message.attachments = std::move(options.attachments);
  message.origin = options.origin;
  return message;
}

ChatMessage ChatMessage::assistant(const QString &content, AssistantOptions options) {
  ChatMessage message = fresh(Role::assistant, content);
  message.toolCalls = std::move(options.toolCalls);
  message.reasoning = std::move(options.reasoning);
  message.origin = options.origin;
  return message;
}

ChatMessage ChatMessage::toolResult(const QString &content, const QString &toolCallId, const QString &toolName) {
  ChatMessage message = fresh(Role::tool, content);
  message.toolCallId = toolCallId;
  message.toolName = toolName;
  return message;
}

ChatMessage ChatMessage::copyWith(const QString &newContent) const {
  ChatMessage copy = *this;
  copy.content = newContent;
  return copy;
}

}  // namespace q7
