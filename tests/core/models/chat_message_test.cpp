/*
 * Checks the chat message type and the small types it carries: tool calls, origins, roles and
 * images. Messages are made by one constructor function per role, which stamp an id and the time
 * of the current clock, so tests that look at time install a manual clock first. Text from outside
 * is decoded with fixed fallbacks: unreadable tool arguments become a marker, an unknown origin
 * becomes chat, and an unknown role is refused.
 */
#include "core/models/chat_message.h"

#include <gtest/gtest.h>

#include "core/util/clock.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

TEST(ChatMessage, ConstructorsStampIdRoleAndFlooredMilliseconds) {
  // The clock counts microseconds. The last three digits, 999, would round up to 124 milliseconds,
  // so expecting 123 proves that the time is floored. The scoped clock has to be in place before
  // the first message is made, since the time is taken then.
  ManualClock clock(1'700'000'000'123'999LL);
  ScopedClock scoped(clock);

  const ChatMessage system = ChatMessage::system(u"规则"_s);
  const ChatMessage user = ChatMessage::user(u"你好"_s);
  const ChatMessage assistant = ChatMessage::assistant(u""_s);
  const ChatMessage tool = ChatMessage::toolResult(u"ok"_s, u"call_0"_s, u"read_file"_s);

  for (const ChatMessage *message : {&system, &user, &assistant, &tool}) {
    EXPECT_TRUE(message->id.startsWith(u"msg_"_s)) << message->id.toStdString();
    // All four messages carry the same time because the manual clock stands still between them.
    EXPECT_EQ(message->createdAt, 1'700'000'000'123LL);
    EXPECT_TRUE(message->images.isEmpty());
    EXPECT_TRUE(message->attachments.isEmpty());
    EXPECT_EQ(message->origin, MessageOrigin::chat);
  }
  EXPECT_EQ(system.role, Role::system);
  EXPECT_EQ(user.role, Role::user);
  EXPECT_EQ(assistant.role, Role::assistant);
  EXPECT_FALSE(assistant.toolCalls.has_value());
  EXPECT_FALSE(assistant.reasoning.has_value());
  EXPECT_EQ(tool.role, Role::tool);
  EXPECT_EQ(tool.toolCallId, u"call_0"_s);
  EXPECT_EQ(tool.toolName, u"read_file"_s);
  // Two messages of the same microsecond still differ.
  EXPECT_NE(ChatMessage::system(u"a"_s).id, ChatMessage::system(u"a"_s).id);
}

TEST(ChatMessage, BeforeTheEpochMillisecondsRoundDown) {
  // -1,500 microseconds is -1.5 milliseconds. Flooring gives -2, where plain integer division
  // would cut towards zero and give -1.
  ManualClock clock(-1'500LL);
  ScopedClock scoped(clock);
  EXPECT_EQ(ChatMessage::system(u"x"_s).createdAt, -2);
}

TEST(ChatMessage, NamedArgumentsAreTaken) {
  const Attachment file{.name = u"a.txt"_s, .text = u"hi"_s, .sizeBytes = 2};
  const ImagePart image{.base64Data = u"AAAA"_s, .mimeType = u"image/png"_s};
  // A given id is kept and no new one is made. Designated initialisers must follow the order in
  // which the members are declared, so reordering the option struct's fields breaks calls like
  // this one.
  const ChatMessage user = ChatMessage::user(
      u"看看"_s, {.attachments = {file}, .id = u"msg_given"_s, .images = {image}, .origin = MessageOrigin::autoContinue});
  EXPECT_EQ(user.id, u"msg_given"_s);
  EXPECT_EQ(user.attachments, QList<Attachment>{file});
  EXPECT_EQ(user.images, QList<ImagePart>{image});
  EXPECT_EQ(user.origin, MessageOrigin::autoContinue);

  const ToolCall call{.id = u"call_0"_s, .name = u"grep"_s};
  const ChatMessage assistant = ChatMessage::assistant(
      u""_s, {.origin = MessageOrigin::reminder, .reasoning = u"想想"_s, .toolCalls = QList<ToolCall>{call}});
  EXPECT_EQ(assistant.origin, MessageOrigin::reminder);
  EXPECT_EQ(assistant.reasoning, u"想想"_s);
  EXPECT_TRUE(assistant.hasToolCalls());
}

TEST(ChatMessage, HasToolCallsNeedsAtLeastOne) {
  ChatMessage message = ChatMessage::assistant(u"x"_s);
  EXPECT_FALSE(message.hasToolCalls());
  // A list that is present but empty counts the same as no list, so a caller can't go by
  // has_value() alone.
  message.toolCalls = QList<ToolCall>{};
  EXPECT_FALSE(message.hasToolCalls());
}

TEST(ChatMessage, CopyWithKeepsIdentityAndTime) {
  ManualClock clock;
  ScopedClock scoped(clock);
  const ChatMessage original = ChatMessage::assistant(u"long"_s, {.reasoning = u"r"_s});
  // Time moves on before the copy is made, so a copy that was stamped afresh would show a
  // different createdAt.
  clock.advance(5000);
  const ChatMessage copy = original.copyWith(u"short"_s);
  EXPECT_EQ(copy.content, u"short"_s);
  EXPECT_EQ(copy.id, original.id);
  EXPECT_EQ(copy.createdAt, original.createdAt);
  EXPECT_EQ(copy.reasoning, original.reasoning);
  EXPECT_EQ(original.content, u"long"_s);
}

TEST(ToolCall, DecodeArgumentsTable) {
  // This marker stands for text that doesn't parse. Blank text and valid JSON that is no object
  // give an empty object instead, so a caller can tell "no arguments" from "arguments that could
  // not be read".
  const Json raw = Json{{"__raw", "invalid json"}};
  const struct {
    QString text;
    Json expected;
  } cases[] = {
      {u""_s, Json::object()},
      {u"   \n\t"_s, Json::object()},
      {u"\u3000"_s, Json::object()},
      {u"[1,2]"_s, Json::object()},
      {u"42"_s, Json::object()},
      {u"\"text\""_s, Json::object()},
      {u"null"_s, Json::object()},
      {u"true"_s, Json::object()},
      {u"{\"path\":\"a.txt\"}"_s, Json{{"path", "a.txt"}}},
      {u" {\"b\":1,\"a\":2} "_s, Json{{"b", 1}, {"a", 2}}},
      {u"{\"path\":"_s, raw},
      {u"not json"_s, raw},
  };
  // The table ends in an object for each row, so code that takes the result may look up members
  // without checking its type.
  for (const auto &c : cases) {
    const Json decoded = ToolCall::decodeArguments(c.text);
    EXPECT_EQ(decoded, c.expected) << c.text.toStdString();
    // The same text inside a JSON value decodes the same way.
    EXPECT_EQ(ToolCall::decodeArguments(Json(c.text.toStdString())), c.expected) << c.text.toStdString();
  }
  // The model's own text never survives in the raw mark.
  EXPECT_EQ(ToolCall::decodeArguments(u"{secret"_s).dump(), R"({"__raw":"invalid json"})");
}

TEST(ToolCall, DecodeArgumentsOfValuesThatAreNotText) {
  const Json object = Json{{"z", 1}, {"a", Json::array({1})}};
  EXPECT_EQ(ToolCall::decodeArguments(object), object);
  // z was put in before a and still comes first, so decoding keeps the order of the keys.
  EXPECT_EQ(ToolCall::decodeArguments(object).begin().key(), "z");
  EXPECT_EQ(ToolCall::decodeArguments(Json(7)), Json::object());
  EXPECT_EQ(ToolCall::decodeArguments(Json::array()), Json::object());
  EXPECT_EQ(ToolCall::decodeArguments(Json()), Json::object());
}

TEST(MessageOrigin, ParseIsExactAndDefaultsToChat) {
  // Matching is case-sensitive and nothing is trimmed, so "AutoContinue" and " reminder" both fall
  // back to chat.
  const struct {
    QString name;
    MessageOrigin expected;
  } cases[] = {
      {u"chat"_s, MessageOrigin::chat},
      {u"reminder"_s, MessageOrigin::reminder},
      {u"autoContinue"_s, MessageOrigin::autoContinue},
      {u"AutoContinue"_s, MessageOrigin::chat},
      {u"remind"_s, MessageOrigin::chat},
      {u" reminder"_s, MessageOrigin::chat},
      {u""_s, MessageOrigin::chat},
  };
  for (const auto &c : cases) EXPECT_EQ(parseMessageOrigin(c.name), c.expected) << c.name.toStdString();
  // Each origin's written name has to be one the parser knows; otherwise the fallback would
  // silently turn it into chat.
  for (MessageOrigin origin : {MessageOrigin::chat, MessageOrigin::reminder, MessageOrigin::autoContinue}) {
    EXPECT_EQ(parseMessageOrigin(messageOriginName(origin)), origin);
  }
}

TEST(Role, NamesRoundTripAndUnknownNamesAreRefused) {
  const struct {
    Role role;
    QString name;
  } cases[] = {{Role::system, u"system"_s}, {Role::user, u"user"_s}, {Role::assistant, u"assistant"_s},
               {Role::tool, u"tool"_s}};
  for (const auto &c : cases) {
    EXPECT_EQ(roleName(c.role), c.name);
    EXPECT_EQ(roleFromName(c.name), c.role);
  }
  // Unlike origins, roles have no default: an unknown name gives nullopt, and the caller has to
  // deal with it.
  EXPECT_EQ(roleFromName(u"User"_s), std::nullopt);
  EXPECT_EQ(roleFromName(u""_s), std::nullopt);
  EXPECT_EQ(roleFromName(u"function"_s), std::nullopt);
}

TEST(ImagePart, DataUrl) {
  // The type and data are joined as given, without looking into the data. The extra parentheses
  // keep the macro from splitting its argument at the comma inside the braces.
  EXPECT_EQ((ImagePart{.base64Data = u"iVBO"_s, .mimeType = u"image/jpeg"_s}.dataUrl()),
            u"data:image/jpeg;base64,iVBO"_s);
}

}  // namespace
}  // namespace q7
