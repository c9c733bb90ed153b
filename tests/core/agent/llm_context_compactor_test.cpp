#include "core/agent/llm_context_compactor.h"

#include <gtest/gtest.h>

#include "core/llm/llm_client.h"
#include "core/llm/llm_exception.h"
#include "core/util/clock.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// What the fake service does with one request.
struct Script {
  QList<LlmChunk> chunks;      // sent one after another
  qint64 gapMs = 0;            // virtual time before each chunk
  bool stallAfter = false;     // then waits until the stream is stopped
  bool failAfter = false;      // then fails like a broken connection
  bool endless = false;        // then sends them again and again until stopped
};

class FakeClient final : public LlmClient {
 public:
  explicit FakeClient(Clock &clock) : clock_(clock) {}

  QList<Script> scripts;
  QList<QList<ChatMessage>> requests;
  QList<QList<ToolSpec>> toolLists;
  int stopped = 0;        // streams that saw their stop
  int finishedFrames = 0;  // generator frames that reached their end
  int destroyedFrames = 0;

  QCoro::AsyncGenerator<LlmChunk> stream(QList<ChatMessage> messages, QList<ToolSpec> tools, StopToken stop) override {
    // Counts frames destroyed before reaching their end: a stream dropped
    // while suspended.
    struct FrameGuard {
      FakeClient *client;
      bool reachedEnd = false;
      ~FrameGuard() {
        ++client->destroyedFrames;
        if (reachedEnd) ++client->finishedFrames;
      }
    } guard{this};
    requests.append(messages);
    toolLists.append(tools);
    const Script script = scripts.isEmpty() ? Script{} : scripts.takeFirst();
    for (LlmChunk chunk : script.chunks) {
      if (script.gapMs > 0 && !co_await clock_.sleep(script.gapMs, stop)) break;
      co_yield chunk;
    }
    while (script.endless && !stop.stopRequested()) {
      for (LlmChunk chunk : script.chunks) co_yield chunk;
      if (stop.stopRequested()) ++stopped;
    }
    if (script.stallAfter && !stop.stopRequested()) {
      OneShot<bool> never;
      co_await never.wait(stop);
      ++stopped;
    }
    guard.reachedEnd = true;
    if (script.failAfter) throw LlmException(u"连不上模型服务"_s);
  }

 private:
  Clock &clock_;
};

LlmChunk text(const QString &t) { return TextChunk{t}; }

class CompactorTest : public ::testing::Test {
 protected:
  ManualClock clock;
  std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>(clock);
  LlmContextCompactor compactor{client, {}, &clock};
  QList<ChatMessage> dropped = {ChatMessage::user(u"把报表按月汇总"_s), ChatMessage::assistant(u"好的，已写 a.py"_s)};
};

TEST_F(CompactorTest, SendsTheFixedPromptAndKeepsOnlyTheTextOfTheAnswer) {
  client->scripts = {{.chunks = {ReasoningChunk{u"想一想"_s}, text(u"  用户要按月"_s), UsageChunk{}, text(u"汇总。  "_s),
                                 DoneChunk{u"stop"_s}}}};
  EXPECT_EQ(test::await(compactor.compact(dropped)), u"用户要按月汇总。"_s);
  ASSERT_EQ(client->requests.size(), 1);
  const QList<ChatMessage> &request = client->requests[0];
  ASSERT_EQ(request.size(), 2);
  EXPECT_EQ(request[0].role, Role::system);
  EXPECT_EQ(request[0].content, LlmContextCompactor::systemPrompt());
  EXPECT_TRUE(request[0].content.startsWith(u"你是一个对话压缩助手。用户会给你一段聊天记录，你要把它压成一段摘要，\n好让另一个助手"_s));
  EXPECT_TRUE(request[0].content.endsWith(u"用第三人称陈述，不要用\"我\"。\n\n直接给摘要正文，不要加标题、不要加代码块。"_s));
  EXPECT_EQ(request[1].role, Role::user);
  EXPECT_EQ(request[1].content, u"用户：把报表按月汇总\n助手：好的，已写 a.py\n\n把上面这段压成不超过 800 字的摘要。"_s);
  EXPECT_TRUE(client->toolLists[0].isEmpty());
}

TEST_F(CompactorTest, BlankOrLongAnswersAndEmptyTranscripts) {
  client->scripts = {{.chunks = {text(u" \n "_s)}}, {.chunks = {text(QString(1601, u'长'))}}, {.chunks = {text(QString(1600, u'整'))}}};
  EXPECT_EQ(test::await(compactor.compact(dropped)), std::nullopt);
  EXPECT_EQ(test::await(compactor.compact(dropped)), QString(1600, u'长') + u"…"_s);
  EXPECT_EQ(test::await(compactor.compact(dropped)), QString(1600, u'整'));
  // Nothing to summarise: the model is not asked.
  EXPECT_EQ(test::await(compactor.compact({ChatMessage::assistant(u"  "_s)})), std::nullopt);
  EXPECT_EQ(client->requests.size(), 3);
}

// A model caught in a loop streams without end and never falls silent:
// once more is in than is kept, the stream is stopped and the summary is what
// a finished answer of that length would give.
TEST_F(CompactorTest, AnAnswerThatNeverEndsIsStoppedOnceMoreIsInThanIsKept) {
  client->scripts = {{.chunks = {text(u"\n \n"_s), text(u"用户要按月汇总，"_s)}, .endless = true}};
  const std::optional<QString> summary = test::await(compactor.compact(dropped));
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->size(), 1601);
  EXPECT_TRUE(summary->startsWith(u"用户要按月汇总，\n \n用户要按月汇总，"_s)) << summary->left(40).toStdString();
  EXPECT_TRUE(summary->endsWith(u"…"_s));
  settleEvents();
  EXPECT_EQ(client->stopped, 1);
  EXPECT_EQ(client->finishedFrames, 1);
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST_F(CompactorTest, AFailingServiceGivesNone) {
  client->scripts = {{.chunks = {text(u"半截"_s)}, .failAfter = true}};
  EXPECT_EQ(test::await(compactor.compact(dropped)), std::nullopt);
  EXPECT_EQ(client->finishedFrames, 1);
  // A stream the service closed without saying it had finished.
  client->scripts = {{.chunks = {text(u"半截"_s), DoneChunk{u"incomplete"_s}}}};
  EXPECT_EQ(test::await(compactor.compact(dropped)), std::nullopt);
  EXPECT_EQ(client->finishedFrames, 2);
}

TEST_F(CompactorTest, AStallOf25SecondsStopsTheStreamAndGivesNone) {
  client->scripts = {{.chunks = {text(u"开头"_s)}, .stallAfter = true}};
  auto task = compactor.compact(dropped);
  clock.advance(24'999);
  EXPECT_EQ(client->stopped, 0);
  clock.advance(1);
  EXPECT_EQ(test::await(std::move(task)), std::nullopt);
  settleEvents();
  // The stream saw its stop and ran to its end; nothing was dropped mid-await.
  EXPECT_EQ(client->stopped, 1);
  EXPECT_EQ(client->destroyedFrames, 1);
  EXPECT_EQ(client->finishedFrames, 1);
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST_F(CompactorTest, TheTimeOutCountsFromTheLastChunkNotFromTheStart) {
  // Four chunks 20 s apart: 80 s in all, but never 25 s of silence.
  client->scripts = {{.chunks = {text(u"一"_s), text(u"二"_s), text(u"三"_s), DoneChunk{}}, .gapMs = 20'000}};
  auto task = compactor.compact(dropped);
  for (int i = 0; i < 4; ++i) clock.advance(20'000);
  EXPECT_EQ(test::await(std::move(task)), u"一二三"_s);
  EXPECT_EQ(client->stopped, 0);
  EXPECT_EQ(clock.sleepers(), 0u);

  // A first chunk that never comes times out as well.
  client->scripts = {{.stallAfter = true}};
  auto silent = compactor.compact(dropped);
  clock.advance(25'000);
  EXPECT_EQ(test::await(std::move(silent)), std::nullopt);
  settleEvents();
  EXPECT_EQ(client->stopped, 1);
}

TEST_F(CompactorTest, AStopFromTheCallerEndsTheWaitAndTheStream) {
  client->scripts = {{.stallAfter = true}};
  StopSource stop;
  auto task = compactor.compact(dropped, stop.token());
  stop.requestStop();
  EXPECT_EQ(test::await(std::move(task)), std::nullopt);
  settleEvents();
  EXPECT_EQ(client->stopped, 1);
  EXPECT_EQ(client->finishedFrames, 1);
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST_F(CompactorTest, MergeSendsBothSummariesWhole) {
  const QString older = QString(600, u'旧');
  const QString newer = QString(600, u'新');
  client->scripts = {{.chunks = {text(u"合并后的摘要"_s)}}};
  EXPECT_EQ(test::await(compactor.merge(older, newer)), u"合并后的摘要"_s);
  EXPECT_EQ(client->requests[0][1].content, u"用户："_s + older + u"\n"_s + newer + u"\n\n把上面这段压成不超过 800 字的摘要。"_s);
}

TEST(LlmContextCompactorTranscript, LabelsCutsAndWindow) {
  ManualClock clock;
  const LlmContextCompactor compactor(std::make_shared<FakeClient>(clock), {.transcriptChars = 30}, &clock);
  ChatMessage calls = ChatMessage::assistant(
      u""_s, {.toolCalls = QList<ToolCall>{{u"a"_s, u"read_file"_s, Json::object()}, {u"b"_s, u"run_command"_s, Json::object()}}});
  ChatMessage textAndCall = ChatMessage::assistant(u"看看"_s, {.toolCalls = QList<ToolCall>{{u"c"_s, u"web_fetch"_s, Json::object()}}});
  EXPECT_EQ(compactor.renderTranscript({calls}), u"助手：（调用了 read_file、run_command）"_s);
  EXPECT_EQ(compactor.renderTranscript({ChatMessage::system(u"规则"_s), ChatMessage::user(u" 问 "_s)}), u"系统：规则\n用户：问"_s);
  EXPECT_EQ(compactor.renderTranscript({ChatMessage::system(u" 规则 "_s), textAndCall, ChatMessage::toolResult(u"ok"_s, u"c"_s, u"web_fetch"_s),
                                        ChatMessage::user(u""_s)}),
            u"（这一段最前面还有 1 条更早的记录，已经略去）\n助手：看看（调用了 web_fetch）\n工具结果：ok"_s);

  // Each line counts its length plus one: 3 × (9 + 1) = 30 fits,
  // one unit more does not; the header is not counted.
  const QList<ChatMessage> three = {ChatMessage::user(u"123456"_s), ChatMessage::user(u"abcdef"_s), ChatMessage::user(u"ABCDEF"_s)};
  EXPECT_EQ(compactor.renderTranscript(three), u"用户：123456\n用户：abcdef\n用户：ABCDEF"_s);
  QList<ChatMessage> longer = three;
  longer[0] = ChatMessage::user(u"1234567"_s);
  EXPECT_EQ(compactor.renderTranscript(longer), u"（这一段最前面还有 1 条更早的记录，已经略去）\n用户：abcdef\n用户：ABCDEF"_s);

  // The last line stays even alone over the window, cut at 400 units.
  const QString transcript = compactor.renderTranscript({ChatMessage::user(u"早"_s), ChatMessage::user(QString(500, u'x'))});
  EXPECT_EQ(transcript, u"（这一段最前面还有 1 条更早的记录，已经略去）\n用户："_s + QString(400, u'x') + u"…"_s);
}

}  // namespace
}  // namespace q7
