/*
 * Checks how an older stretch of a conversation is folded into a short running summary by a model.
 * DigestSchedule picks the stretch, transcriptOf writes it as plain text, requestText puts the
 * earlier summary in front, and cleanAnswer tidies the reply; digest runs the last three around
 * one model request. A stretch without text, a failed request and an empty answer give nullopt
 * instead of an exception. The model is a scripted fake at first, then the real client talking to
 * a local HTTP server.
 */
#include "core/agent/conversation_digest.h"

#include <gtest/gtest.h>

#include "core/llm/llm_client.h"
#include "core/llm/llm_exception.h"
#include "core/llm/openai_compat_client.h"
#include "support/scripted_http_server.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::ScriptedHttpServer;
using test::ScriptedResponse;

// One letter makes one message, so a position in the string is an index in the history. Other
// letters are skipped and would shift the indexes after them.
QList<ChatMessage> history(const QString &roles) {
  QList<ChatMessage> messages;
  for (QChar r : roles) {
    if (r == u'u') messages.append(ChatMessage::user(u"问"_s));
    if (r == u'a') messages.append(ChatMessage::assistant(u"答"_s));
    if (r == u't') messages.append(ChatMessage::toolResult(u"结果"_s, u"c"_s, u"read_file"_s));
  }
  return messages;
}

// The stretch ends sixteen messages before the end, or at the nearest user message before that
// point, so what stays unfolded begins with a user message. With 28 messages that is 28 - 16 = 12.
// In the row containing a tool result n is 30 and index 14 is an assistant message, so the end
// moves back to the user message at 12. In the row after it the end moves back to 0, which leaves
// nothing to fold.
TEST(DigestSchedule, Plan) {
  const DigestSchedule schedule;
  struct Row {
    const char *what;
    QString roles;
    int from;
    int attempts;
    std::optional<std::pair<int, int>> plan;
  };
  const QString pairs14 = QString(u"ua"_s).repeated(14);  // 28 messages, users at even indexes
  const std::vector<Row> rows = {
      {"27 after the folded part", QString(u"ua"_s).repeated(13) + u"u"_s, 0, 0, std::nullopt},
      {"28, a user message at n - 16", pairs14, 0, 0, std::pair{0, 12}},
      {"28 after the folded part", u"uaua"_s + pairs14, 4, 0, std::pair{4, 16}},
      {"an assistant message at n - 16 moves back to the user message before",
       u"u"_s + QString(u"a"_s).repeated(11) + u"uta"_s + QString(u"a"_s).repeated(15), 0, 0, std::pair{0, 12}},
      {"stretch shorter than the batch once moved back", u"uaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"_s, 0, 0, std::nullopt},
      {"no user message at all", QString(u"a"_s).repeated(40), 0, 0, std::nullopt},
      {"eight attempts made", pairs14, 0, 8, std::nullopt},
      {"seven attempts made", pairs14, 0, 7, std::pair{0, 12}},
      {"negative start", pairs14, -1, 0, std::nullopt},
      {"start beyond the history", pairs14, 29, 0, std::nullopt},
  };
  for (const Row &row : rows) EXPECT_EQ(schedule.plan(history(row.roles), row.from, row.attempts), row.plan) << row.what;
}

TEST(ConversationDigester, TranscriptAndRequest) {
  QList<ChatMessage> stretch{ChatMessage::system(u"系统"_s), ChatMessage::user(u"  帮我改 main.py \n"_s),
                             ChatMessage::assistant(u""_s, {.toolCalls = QList<ToolCall>{{u"c1"_s, u"read_file"_s}}}),
                             ChatMessage::toolResult(QString(700, u'x'), u"c1"_s, u"read_file"_s),
                             ChatMessage::assistant(u"   "_s), ChatMessage::assistant(u"改好了"_s)};
  const QString transcript = ConversationDigester::transcriptOf(stretch);
  // The system message and messages with blank text, such as a bare tool call, get no line. The
  // tool result of 700 units is cut to 600 plus an ellipsis.
  EXPECT_EQ(transcript, u"用户：帮我改 main.py\n工具结果："_s + QString(600, u'x') + u"…\n助手：改好了"_s);

  EXPECT_EQ(ConversationDigester::requestText(transcript, std::nullopt), transcript);
  // A blank earlier summary counts as none, so the model is not shown a heading with nothing under
  // it.
  EXPECT_EQ(ConversationDigester::requestText(transcript, u" \n "_s), transcript);
  EXPECT_EQ(ConversationDigester::requestText(u"T"_s, u"  旧摘要 \n"_s), u"已有摘要：\n旧摘要\n\n新增对话：\nT"_s);

  QList<ChatMessage> many;
  for (int i = 0; i < 20; ++i) many.append(ChatMessage::user(QString(500, QChar(u'a' + i))));
  const QString whole = ConversationDigester::transcriptOf(many);
  // Twenty lines of 3 + 500 units and 19 line breaks would make 10079 units. The first and last
  // 3000 are kept around a marker of 9.
  ASSERT_EQ(whole.size(), 3000 + 9 + 3000);
  EXPECT_TRUE(whole.startsWith(u"用户："_s + QString(500, u'a')));
  EXPECT_EQ(whole.mid(3000, 9), u"\n…（中间略）…\n"_s);
  EXPECT_TRUE(whole.endsWith(QString(500, u't')));

  // No cut leaves half a pair, whichever parity the edges fall on.
  for (const QString &lead : {u""_s, u"y"_s, u"yy"_s, u"yyy"_s}) {
    // Each emoji takes two UTF-16 units. The lead shifts the pairs near the front cut, and the
    // growing run of z shifts every message by one unit more than the one before.
    QList<ChatMessage> pairs;
    for (int i = 0; i < 12; ++i) pairs.append(ChatMessage::user((i == 0 ? lead : QString()) + u"z"_s.repeated(i) + u"😀"_s.repeated(400)));
    const QString cut = ConversationDigester::transcriptOf(pairs);
    ASSERT_GT(cut.size(), 6000);
    for (qsizetype k = 0; k < cut.size(); ++k) {
      const bool pairedHigh = cut[k].isHighSurrogate() && k + 1 < cut.size() && cut[k + 1].isLowSurrogate();
      const bool pairedLow = cut[k].isLowSurrogate() && k > 0 && cut[k - 1].isHighSurrogate();
      ASSERT_TRUE(!cut[k].isSurrogate() || pairedHigh || pairedLow) << "lone surrogate at " << k << " lead " << lead.size();
    }
  }

  EXPECT_TRUE(ConversationDigester::compressorPrompt().contains(u"也不要说\"上次提到\"。\n只输出摘要正文"_s));
  EXPECT_EQ(ConversationDigester::compressorPrompt().count(u'\n'), 4);
}

// An opening fence goes together with the rest of its line, language tag included. In the one-line
// case there is no such line, so the opening backticks stay while the closing ones go. An answer
// left empty gives nullopt. Exactly 1200 units pass unchanged, and 1300 are cut to 1200 plus an
// ellipsis.
TEST(ConversationDigester, CleanAnswer) {
  const std::vector<std::pair<QString, std::optional<QString>>> rows = {
      {u"  用户叫小王，在整理报表。 "_s, u"用户叫小王，在整理报表。"_s},
      {u"```markdown\n用户叫小王。\n```"_s, u"用户叫小王。"_s},
      {u"```\n  摘要 \n```  "_s, u"摘要"_s},
      {u"```\n```"_s, std::nullopt},
      {u"```摘要```"_s, u"```摘要"_s},
      {u" \n "_s, std::nullopt},
      {QString(1300, u'长'), QString(1200, u'长') + u'…'},
      {QString(1200, u'长'), QString(1200, u'长')},
  };
  for (const auto &[answer, cleaned] : rows) EXPECT_EQ(ConversationDigester::cleanAnswer(answer), cleaned) << answer.left(20).toStdString();
}

// A model that answers with fixed chunks, or fails after them.
class ScriptedLlm : public LlmClient {
 public:
  QList<LlmChunk> chunks;
  bool failAtEnd = false;
  QList<QList<ChatMessage>> requests;

  QCoro::AsyncGenerator<LlmChunk> stream(QList<ChatMessage> messages, QList<ToolSpec> tools, StopToken) override {
    // stream is a plain function, so the request is recorded as soon as it is called, not when the
    // first chunk is pulled.
    requests.append(messages);
    EXPECT_TRUE(tools.isEmpty());
    return play(chunks, failAtEnd);
  }

 private:
  // Static and taking its parameters by value, so the coroutine owns all it uses. A test can
  // change chunks, or drop the fake, without disturbing an answer under way.
  static QCoro::AsyncGenerator<LlmChunk> play(QList<LlmChunk> chunks, bool fail) {
    for (LlmChunk chunk : chunks) co_yield std::move(chunk);
    if (fail) throw LlmException(u"服务出错了。"_s);
  }
};

TEST(ConversationDigester, AsksTheModelAndKeepsOnlyTheText) {
  auto llm = std::make_shared<ScriptedLlm>();
  // The fence is split over two text chunks with other kinds in between, so cleaning has to work
  // on the joined text, not chunk by chunk.
  llm->chunks = {ReasoningChunk{u"想想"_s}, TextChunk{u"```text\n用户"_s}, UsageChunk{10, 2, 0},
                 ToolCallChunk{0, u"x"_s, u"y"_s, u"{}"_s}, TextChunk{u"在写周报。\n```"_s}, DoneChunk{u"stop"_s}};
  auto digester = std::make_unique<ConversationDigester>(llm);
  // The task must hold the client and its inputs itself, because the digester is destroyed before
  // the result is awaited.
  QCoro::Task<std::optional<QString>> task = digester->digest(history(u"ua"_s), u"旧的"_s);
  digester.reset();  // the chat state does not keep the digester
  EXPECT_EQ(test::await(std::move(task)), u"用户在写周报。"_s);
  ASSERT_EQ(llm->requests.size(), 1);
  const QList<ChatMessage> &request = llm->requests.front();
  ASSERT_EQ(request.size(), 2);
  EXPECT_EQ(request[0].role, Role::system);
  EXPECT_EQ(request[0].content, ConversationDigester::compressorPrompt());
  EXPECT_EQ(request[1].role, Role::user);
  EXPECT_EQ(request[1].content, u"已有摘要：\n旧的\n\n新增对话：\n用户：问\n助手：答"_s);
}

TEST(ConversationDigester, NothingToFoldOrAFailureGivesNothing) {
  auto llm = std::make_shared<ScriptedLlm>();
  ConversationDigester digester(llm);
  QList<ChatMessage> empty{ChatMessage::system(u"s"_s), ChatMessage::user(u"  "_s), ChatMessage::assistant(u""_s)};
  EXPECT_EQ(test::await(digester.digest(empty, std::nullopt)), std::nullopt);
  EXPECT_TRUE(llm->requests.isEmpty()) << "no request for an empty stretch";

  // The failure comes after some text has arrived. That half must not pass for a summary, and the
  // exception must not leave digest.
  llm->chunks = {TextChunk{u"半截"_s}};
  llm->failAtEnd = true;
  EXPECT_EQ(test::await(digester.digest(history(u"ua"_s), std::nullopt)), std::nullopt);

  llm->failAtEnd = false;
  // This stream ends without an error, so the finish reason is the one sign that the text is
  // partial.
  llm->chunks = {TextChunk{u"用户在写"_s}, DoneChunk{u"incomplete"_s}};
  EXPECT_EQ(test::await(digester.digest(history(u"ua"_s), std::nullopt)), std::nullopt) << "cut by the service";

  // The answer is a fence with nothing inside, which cleaning reduces to nullopt.
  llm->chunks = {TextChunk{u"```\n"_s}, TextChunk{u"```"_s}, DoneChunk{}};
  EXPECT_EQ(test::await(digester.digest(history(u"ua"_s), std::nullopt)), std::nullopt);

  EXPECT_EQ(test::await(ConversationDigester(nullptr).digest(history(u"ua"_s), std::nullopt)), std::nullopt);
}

// Builds one streaming event of the chat completions format, with the text at
// choices[0].delta.content.
QByteArray textEvent(const QString &text) {
  return QByteArray::fromStdString(dumpJson(Json{{"choices", Json::array({Json{{"delta", Json{{"content", toStd(text)}}}}})}}));
}

TEST(ConversationDigester, OverHttp) {
  ScriptedHttpServer server;
  OpenAiCompatClient::Options options;
  options.apiKey = u"sk-test"_s;
  options.baseUrl = server.url(u"/v1"_s);
  options.model = u"m"_s;
  // Without retries the 500 answer below ends its digest at once, and the next queued response is
  // left for the next call.
  options.maxRetries = 0;
  ConversationDigester digester(std::make_shared<OpenAiCompatClient>(options));

  server.enqueue(ScriptedResponse::sse({textEvent(u"```md\n用户叫"_s), textEvent(u"小王。\n```"_s), "[DONE]"}));
  EXPECT_EQ(test::await(digester.digest(history(u"uatua"_s), std::nullopt)), u"用户叫小王。"_s);
  ASSERT_EQ(server.requestCount(), 1);
  const std::optional<Json> body = parseJson(QByteArrayView(server.requests().front().body));
  ASSERT_TRUE(body);
  EXPECT_FALSE(body->contains("tools"));
  // Index 0 is the system prompt, so the transcript is the second message. There is no earlier
  // summary, hence no heading before it.
  EXPECT_EQ((*body)["messages"][1]["content"], "用户：问\n助手：答\n工具结果：结果\n用户：问\n助手：答");

  server.enqueue(ScriptedResponse::json(500, R"({"error":{"message":"坏了"}})"));
  EXPECT_EQ(test::await(digester.digest(history(u"ua"_s), u"旧"_s)), std::nullopt);

  // A model that never ends its answer: what is kept is read, the rest left.
  ScriptedResponse endless = ScriptedResponse::sse({});
  // This sends 100 * 100 = 10000 units, far beyond the summary limit, and then holds the
  // connection open without an end marker. digest can only return by stopping once it has enough
  // text.
  for (int i = 0; i < 100; ++i) endless.event(textEvent(QString(100, u'总')));
  endless.hold();
  server.enqueue(std::move(endless));
  EXPECT_EQ(test::await(digester.digest(history(u"ua"_s), std::nullopt)),
            QString(ConversationDigester::kSummaryLimit, u'总') + u"…"_s);
  // Leaving the stream early must also close the connection. The server learns of that through the
  // event loop, so the test waits for it.
  EXPECT_TRUE(test::pumpUntil([&] { return server.clientCloses() > 0; }));
}

}  // namespace
}  // namespace q7
