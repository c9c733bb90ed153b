/*
 * Checks how chat messages, tools and addresses are turned into the JSON text and URLs sent to the
 * model service, and how a model listing is reduced to chat model ids. The functions are called
 * directly, with no server or event loop. Many expectations compare the dumped JSON as text, so
 * member order and number spelling are part of what is checked. The client tests build their
 * expected request body with chatRequestBody, so its exact format is pinned here.
 */
#include "core/llm/wire_format.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

Json wire(const ChatMessage &message) { return messageToWire(message); }

TEST(WireFormat, EachRoleTravelsInItsOwnShape) {
  // The reasoning text must stay out of the JSON. The arguments travel as a string holding JSON,
  // hence the escaped quotes in the expected text, and 1.0 has to keep its decimal point there.
  ChatMessage assistant = ChatMessage::assistant(
      QString(), {.reasoning = u"不外传"_s,
                  .toolCalls = QList<ToolCall>{{u"call_0"_s, u"read_file"_s, Json{{"path", "a.txt"}, {"n", 1.0}}}}});
  // A list that is present but empty must count as no calls: the expected text has no tool_calls
  // member.
  ChatMessage emptyCalls = ChatMessage::assistant(u"答"_s, {.toolCalls = QList<ToolCall>{}});
  struct Case {
    const char *name;
    ChatMessage message;
    const char *expected;
  };
  const std::vector<Case> cases = {
      {"system", ChatMessage::system(u"你是 Q7"_s), R"({"role":"system","content":"你是 Q7"})"},
      {"user", ChatMessage::user(u"你好"_s), R"({"role":"user","content":"你好"})"},
      {"assistant with calls keeps empty content", assistant,
       R"({"role":"assistant","content":"","tool_calls":[{"id":"call_0","type":"function","function":{"name":"read_file","arguments":"{\"path\":\"a.txt\",\"n\":1.0}"}}]})"},
      {"assistant with an empty call list", emptyCalls, R"({"role":"assistant","content":"答"})"},
      {"tool result", ChatMessage::toolResult(u"结果"_s, u"call_0"_s, u"read_file"_s),
       R"({"role":"tool","tool_call_id":"call_0","content":"结果"})"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dumpJson(wire(c.message)), c.expected);
  }
}

TEST(WireFormat, ImagesBecomeDataUrlPartsAfterTheText) {
  const QList<ImagePart> images = {{u"AAAA"_s, u"image/png"_s}, {u"BBBB"_s, u"image/jpeg"_s}};
  // Empty text adds no text part, so the content array holds just the two images, in their given
  // order.
  EXPECT_EQ(dumpJson(wire(ChatMessage::user(QString(), {.images = images}))),
            R"({"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}},)"
            R"({"type":"image_url","image_url":{"url":"data:image/jpeg;base64,BBBB"}}]})");
  const Json withText = wire(ChatMessage::user(u"看图"_s, {.images = {images[0]}}));
  EXPECT_EQ(dumpJson(withText["content"][0]), R"({"type":"text","text":"看图"})");
  EXPECT_EQ(withText["content"].size(), 2u);
}

TEST(WireFormat, AttachmentsAreFoldedIntoTheUserText) {
  // The last field marks a cut attachment and adds 内容已截断 to its opening line. The number before it
  // does not show in the expected text.
  const Attachment notes{u"notes.txt"_s, u"第一行\n第二行"_s, 20, false};
  const Attachment log{u"big.log"_s, u"开头"_s, 90000, true};
  struct Case {
    const char *name;
    QString content;
    QList<Attachment> attachments;
    QString expected;
  };
  // Without attachments the text passes through unchanged, trailing spaces included. With them the
  // trailing whitespace is dropped and one blank line separates the parts; empty text leaves no
  // blank line at the start.
  const std::vector<Case> cases = {
      {"none", u"原样  \n"_s, {}, u"原样  \n"_s},
      {"trailing space dropped", u"请看附件 \n\n"_s, {notes},
       u"请看附件\n\n【附件：notes.txt】\n第一行\n第二行\n【附件结束：notes.txt】"_s},
      {"empty text, two attachments, one cut", QString(), {notes, log},
       u"【附件：notes.txt】\n第一行\n第二行\n【附件结束：notes.txt】\n\n【附件：big.log，内容已截断】\n开头\n【附件结束：big.log】"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const ChatMessage message = ChatMessage::user(c.content, {.attachments = c.attachments});
    EXPECT_EQ(textWithAttachments(message), c.expected);
    // Checks that messageToWire sends the same folded text that textWithAttachments returns.
    EXPECT_EQ(wire(message)["content"], toStd(c.expected));
  }
}

TEST(WireFormat, RequestBodyHasItsMembersInOrderAndToolsOnlyWhenAny) {
  const QList<ChatMessage> messages = {ChatMessage::user(u"hi"_s)};
  // With no tools the member is absent, not an empty array. When there are some, it stands between
  // stream and temperature.
  EXPECT_EQ(chatRequestBody(u"m"_s, messages, {}, 1.0),
            R"({"model":"m","messages":[{"role":"user","content":"hi"}],"stream":true,"temperature":1.0})");
  const ToolSpec spec{u"t"_s, u"d"_s, Json{{"type", "object"}}};
  EXPECT_EQ(chatRequestBody(u"m"_s, messages, {spec}, 0.3),
            R"({"model":"m","messages":[{"role":"user","content":"hi"}],"stream":true,)"
            R"("tools":[{"type":"function","function":{"name":"t","description":"d","parameters":{"type":"object"}}}],"temperature":0.3})");
}

TEST(WireFormat, AddressesFromABaseUrl) {
  struct Case {
    QString base;
    QString chat;
    QString models;
  };
  // Surrounding whitespace and repeated end slashes are dropped, and a full chat address is
  // reduced to its base before the models path is added. No /v1 is supplied when it is missing.
  // The U+3000 row counts as blank, so both results are empty.
  const std::vector<Case> cases = {
      {u"  https://api.x.com/v1/ \n"_s, u"https://api.x.com/v1/chat/completions"_s, u"https://api.x.com/v1/models"_s},
      {u"https://api.x.com/v1/chat/completions//"_s, u"https://api.x.com/v1/chat/completions"_s,
       u"https://api.x.com/v1/models"_s},
      {u"http://127.0.0.1:11434"_s, u"http://127.0.0.1:11434/chat/completions"_s, u"http://127.0.0.1:11434/models"_s},
      {u"\u3000"_s, QString(), QString()},
      {QString(), QString(), QString()},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(chatCompletionsUrl(c.base), c.chat) << c.base.toStdString();
    EXPECT_EQ(modelsUrl(c.base), c.models) << c.base.toStdString();
  }
}

TEST(WireFormat, ChatModelIdsLeaveOutOtherKindsOfModels) {
  // Both gpt-4o entries become one once the spaces are trimmed. Other kinds are recognised by part
  // of the name in either case, as text-Embedding-3 and DALL-E-3 show. An empty id, a number, a
  // bare string and an object without an id are skipped without failing.
  const Json list = Json::parse(R"([{"id":" gpt-4o "},{"id":"gpt-4o"},{"id":"text-Embedding-3"},{"id":"whisper-1"},
    {"id":"tts-1"},{"id":"bge-reranker"},{"id":"DALL-E-3"},{"id":"omni-moderation"},{"id":"gpt-audio"},
    {"id":"gpt-image-1"},{"id":"deepseek-vision-ocr"},{"id":""},{"id":5},"bare",{"name":"n"},{"id":"qwen-vl"}])");
  EXPECT_EQ(chatModelIds(list), (QStringList{u"gpt-4o"_s, u"qwen-vl"_s}));
  // An object in place of the array gives an empty list instead of an error.
  EXPECT_TRUE(chatModelIds(Json::object()).isEmpty());
}

}  // namespace
}  // namespace q7
