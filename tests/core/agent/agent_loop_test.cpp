#include "core/agent/agent_loop.h"

#include <gtest/gtest.h>

#include <QTimer>

#include "core/agent/context_compactor.h"
#include "core/agent/context_ledger.h"
#include "core/agent/prompt_builder.h"
#include "core/llm/openai_compat_client.h"
#include "core/tools/tool_context.h"
#include "core/tools/tool_registry.h"
#include "core/util/clock.h"
#include "support/paced_answer_server.h"
#include "support/scripted_http_server.h"
#include "support/scripted_model.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::ScriptedHttpServer;
using test::ScriptedResponse;
using test::chatDelta;

constexpr auto textEvent = test::chatText;

ScriptedResponse answer(const QList<QByteArray> &events, const char *finish = "stop") {
  return test::chatAnswer(events, finish);
}

QByteArray callEvent(int index, const char *name, const char *arguments, const char *id = nullptr) {
  Json function = Json::object();
  if (name != nullptr) function["name"] = name;
  if (arguments != nullptr) function["arguments"] = arguments;
  Json call = Json{{"index", index}, {"function", function}};
  if (id != nullptr) call["id"] = id;
  return chatDelta(Json{{"tool_calls", Json::array({call})}});
}

// A tool whose calls wait for a real timer and record when they ran.
class TimedTool : public Q7Tool {
 public:
  TimedTool(QString name, bool readOnly, int delayMs, QStringList *trace)
      : name_(std::move(name)), readOnly_(readOnly), delayMs_(delayMs), trace_(trace) {}
  QString name() const override { return name_; }
  QString description() const override { return name_; }
  bool readOnly() const override { return readOnly_; }
  ToolApproval approval() const override { return ToolApproval::conditional; }
  std::optional<QString> riskReason(const Json &) const override { return approvalAsked; }

  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override {
    auto trace = trace_;
    const QString label = name_ + u":"_s + fromStd(arguments.value("path", std::string()));
    trace->append(u"start "_s + label);
    if (delayMs_ > 0) co_await Clock::instance().sleep(delayMs_);
    trace->append(u"end "_s + label);
    if (abortReason) context->hookAbort = abortReason;
    ToolResult result = ToolResult::success(u"内容 "_s + label);
    result.images = images;
    co_return result;
  }

  std::optional<QString> approvalAsked;
  std::optional<QString> abortReason;
  QList<ImagePart> images;

 private:
  QString name_;
  bool readOnly_;
  int delayMs_;
  QStringList *trace_;
};

using test::ScriptedCompactor;

struct Harness {
  ScriptedHttpServer server;
  QStringList trace;
  std::shared_ptr<ToolRegistry> registry = std::make_shared<ToolRegistry>();
  std::shared_ptr<ToolContext> context;
  std::shared_ptr<ScriptedCompactor> compactor = std::make_shared<ScriptedCompactor>();
  QList<QList<ChatMessage>> queued;  // one list handed out per interjection call
  AgentLoop::Config config;

  Harness() {
    context = test::approvingToolContext();
    config = test::scriptedLoopConfig(server, registry, context);
    config.interjections = [this] { return queued.isEmpty() ? QList<ChatMessage>{} : queued.takeFirst(); };
    config.maxTurns = 6;
  }

  std::shared_ptr<TimedTool> tool(const QString &name, bool readOnly, int delayMs = 0) {
    auto t = std::make_shared<TimedTool>(name, readOnly, delayMs, &trace);
    registry->registerTool(t);
    return t;
  }

  Json request(int index) const {
    return *parseJson(QByteArrayView(server.requests().at(index).body));
  }
};

struct RunLog {
  std::vector<AgentEvent> events;

  template <typename T>
  int count() const {
    return static_cast<int>(std::count_if(events.begin(), events.end(), [](const AgentEvent &e) { return std::holds_alternative<T>(e); }));
  }
  QStringList kinds() const {
    static const char *names[] = {"TurnStarted", "UserInterjected", "TextDelta", "ReasoningDelta", "ToolCallStarted",
                                  "ToolCallFinished", "TurnComplete", "UsageReported", "ContextTrimmed",
                                  "ContextCompacted", "UnattendedReportReady", "ApprovalAsked", "QuestionAsked",
                                  "RequestAnswered", "RunComplete", "AgentFailed"};
    static_assert(std::size(names) == std::variant_size_v<AgentEvent>);
    QStringList out;
    for (const AgentEvent &e : events) out.append(QString::fromLatin1(names[e.index()]));
    return out;
  }
  const RunComplete &complete() const { return std::get<RunComplete>(events.back()); }
};

// Reads the whole run; stopOn (when given) asks for the stop when an event
// matches (after stopDelayMs when given) and keeps reading until the stream
// ends by itself.
QCoro::Task<RunLog> collect(AgentLoop *loop, QList<ChatMessage> history, ChatMessage message, AgentLoop::RunOptions options,
                         std::function<bool(const AgentEvent &)> stopOn = {}, int stopDelayMs = 0) {
  StopSource stop;
  RunLog run;
  options.stop = stop.token();
  auto events = loop->run(std::move(history), std::move(message), std::move(options));
  auto it = co_await events.begin();
  while (it != events.end()) {
    run.events.push_back(*it);
    if (stopOn && stopOn(*it)) {
      if (stopDelayMs > 0) QTimer::singleShot(stopDelayMs, [stop]() mutable { stop.requestStop(); });
      else stop.requestStop();
    }
    co_await ++it;
  }
  co_return run;
}

RunLog runOnce(Harness &h, const QString &text, AgentLoop::RunOptions options = {}, QList<ChatMessage> history = {}) {
  AgentLoop loop(h.config);
  return test::await(collect(&loop, std::move(history), ChatMessage::user(text), std::move(options)));
}

TEST(AgentLoop, PlainAnswerWithDecoratedRequest) {
  Harness h;
  h.server.enqueue(answer({textEvent(u"你好"_s), textEvent(u"！"_s)}));
  AgentLoop::RunOptions options;
  options.recalled = {MemoryEntry::create(u"喜欢美式"_s, 3, MemoryKind::preference, u"咖啡"_s, u"mem_1"_s, 0)};
  options.taskGoal = u"打个招呼"_s;
  RunLog run = runOnce(h, u"嗨"_s, options);

  EXPECT_EQ(run.kinds(), (QStringList{u"TurnStarted"_s, u"TextDelta"_s, u"TextDelta"_s, u"TurnComplete"_s, u"RunComplete"_s}));
  EXPECT_EQ(run.complete().stopReason, u"stop"_s);
  ASSERT_EQ(run.complete().newMessages.size(), 2);
  EXPECT_EQ(run.complete().newMessages[0].content, u"嗨"_s);  // stored undecorated
  EXPECT_EQ(run.complete().newMessages[1].content, u"你好！"_s);

  const Json body = h.request(0);
  const Json &messages = body["messages"];
  EXPECT_EQ(messages[0]["role"], "system");
  EXPECT_TRUE(fromStd(messages[0]["content"]).startsWith(u"你是 Q7。"_s));
  EXPECT_EQ(fromStd(messages[1]["content"]),
            u"（现在是 2026 年 12 月 14 日 星期一 09:05）\n嗨"_s
            u"\n\n（这些是以前记下的、跟你这句话有关的事。不一定都还用得上，自己判断——别当成任务清单：\n- [preference]（咖啡） 喜欢美式\n）"_s
            u"\n\n【任务】打个招呼"_s);
}

TEST(AgentLoop, FragmentsAssembleByIndexAndBatchesKeepCallOrder) {
  Harness h;
  h.tool(u"read_file"_s, true, 300);
  h.tool(u"write_file"_s, false);
  // Index 1 arrives first, ids are never given, arguments come in pieces;
  // a nameless fragment is left out.
  h.server.enqueue(answer({callEvent(1, "read_file", R"({"pa)"), callEvent(0, "read_file", R"({"path":"a"})"),
                           callEvent(1, nullptr, R"(th":"b"})"), callEvent(2, "write_file", R"({"path":"c"})"),
                           callEvent(3, "read_file", R"({"path":"d"})"), callEvent(4, nullptr, "{}")},
                          "tool_calls"));
  h.server.enqueue(answer({textEvent(u"都读完了"_s)}));
  RunLog run = runOnce(h, u"读文件"_s);

  const QList<ChatMessage> &added = run.complete().newMessages;
  ASSERT_EQ(added.size(), 7);  // user, assistant, 4 results, assistant
  ASSERT_TRUE(added[1].toolCalls);
  QStringList ids;
  for (const ToolCall &call : *added[1].toolCalls) ids.append(call.id + u"="_s + fromStd(call.arguments.value("path", "")));
  EXPECT_EQ(ids, (QStringList{u"call_0=a"_s, u"call_1=b"_s, u"call_2=c"_s, u"call_3=d"_s}));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(added[2 + i].toolCallId, (*added[1].toolCalls)[i].id);
  // The first two reads overlapped; the write and the last read ran alone.
  EXPECT_EQ(h.trace, (QStringList{u"start read_file:a"_s, u"start read_file:b"_s, u"end read_file:a"_s,
                                  u"end read_file:b"_s, u"start write_file:c"_s, u"end write_file:c"_s,
                                  u"start read_file:d"_s, u"end read_file:d"_s}));
  // Results went back to the model in call order.
  const Json second = h.request(1)["messages"];
  EXPECT_EQ(second[3]["tool_call_id"], "call_0");
  EXPECT_EQ(second[4]["tool_call_id"], "call_1");
}

// `count` calls of read_file in one streamed chunk.
QByteArray manyCalls(int count) {
  Json calls = Json::array();
  for (int i = 0; i < count; ++i)
    calls.push_back(Json{{"index", i}, {"id", "many_" + std::to_string(i)},
                         {"function", {{"name", "read_file"}, {"arguments", "{\"path\":\"" + std::to_string(i) + "\"}"}}}});
  return chatDelta(Json{{"tool_calls", calls}});
}

// An answer of 10,000 calls runs none of them: the answer keeps the first
// of them up to the bound, each refused with the count and the bound; an
// answer right at the bound runs every call.
TEST(AgentLoop, AnAnswerWithMoreCallsThanTheBoundRunsNone) {
  Harness h;
  h.tool(u"read_file"_s, true);
  h.server.enqueue(answer({manyCalls(10'000)}, "tool_calls"));
  h.server.enqueue(answer({manyCalls(AgentLoop::kMaxCallsPerTurn)}, "tool_calls"));
  h.server.enqueue(answer({textEvent(u"分批读完了"_s)}));
  RunLog run = runOnce(h, u"读一万个文件"_s);

  EXPECT_EQ(run.complete().stopReason, u"stop"_s);
  EXPECT_EQ(run.count<ToolCallStarted>(), 2 * AgentLoop::kMaxCallsPerTurn);
  EXPECT_EQ(h.trace.size(), 2 * AgentLoop::kMaxCallsPerTurn);  // only the second answer's calls ran
  const QList<ChatMessage> &added = run.complete().newMessages;
  ASSERT_TRUE(added[1].toolCalls);
  EXPECT_EQ(added[1].toolCalls->size(), AgentLoop::kMaxCallsPerTurn);
  EXPECT_EQ(added[1].toolCalls->last().id, u"many_63"_s);
  const QString refusal = u"工具执行失败：这次回答一口气要调用 10000 个工具，超过了每次最多 64 个的上限，所以一个都没有执行。"
                          u"请把工作拆开：每次回答最多调用 64 个工具，先做最要紧的。"_s;
  for (int i = 0; i < AgentLoop::kMaxCallsPerTurn; ++i) {
    EXPECT_EQ(added[2 + i].role, Role::tool);
    EXPECT_EQ(added[2 + i].toolCallId, (*added[1].toolCalls)[i].id);
    EXPECT_EQ(added[2 + i].content, refusal);
  }
  // Every call the model sees has its answer, so the service takes the
  // next request.
  const Json second = h.request(1)["messages"];
  EXPECT_EQ(second.back()["tool_call_id"], "many_63");
}

// A model caught in a loop streams without end: text, thoughts or a call's
// arguments. Past the bound the stream is dropped and the turn fails with
// what was streamed left unrecorded and no call run.
TEST(AgentLoop, AnAnswerThatStreamsWithoutEndIsCutAtTheBound) {
  const QString piece(1000, u'重');
  const std::pair<const char *, QByteArray> cases[] = {
      {"text", textEvent(piece)},
      {"reasoning", chatDelta(Json{{"reasoning_content", toStd(piece)}})},
      {"arguments", callEvent(0, nullptr, toStd(piece).c_str())},
  };
  for (const auto &[kind, event] : cases) {
    SCOPED_TRACE(kind);
    Harness h;
    h.tool(u"read_file"_s, true);
    QList<QByteArray> events{callEvent(0, "read_file", "", "call_1")};
    for (qsizetype sent = 0; sent <= AgentLoop::kMaxAnswerChars + 50 * piece.size(); sent += piece.size())
      events.append(event);
    // Never finished: only the bound ends it.
    h.server.enqueue(ScriptedResponse::sse(events).hold());
    RunLog run = runOnce(h, u"数一数"_s);

    ASSERT_EQ(run.count<AgentFailed>(), 1);
    EXPECT_EQ(std::get<AgentFailed>(run.events.back()).message, AgentLoop::runawayAnswerText());
    EXPECT_EQ(run.count<RunComplete>(), 0);
    EXPECT_EQ(run.count<ToolCallStarted>(), 0);
    EXPECT_TRUE(h.trace.isEmpty());
    EXPECT_LE(run.count<TextDelta>() + run.count<ReasoningDelta>(), AgentLoop::kMaxAnswerChars / piece.size() + 1);
    EXPECT_TRUE(test::pumpUntil([&] { return h.server.clientCloses() > 0; }));
  }
}

// A stream that simply stops, with no finish reason and no "[DONE]", was
// cut by the service; one that says why it ended was not, end mark or none.
TEST(AgentLoop, AStreamThatStopsWithoutSayingWhyIsCut) {
  struct Case {
    const char *name;
    QList<QByteArray> events;
    bool cut;
  };
  const Case cases[] = {
      {"text, then nothing", {textEvent(u"一半"_s)}, true},
      {"nothing at all", {}, true},
      {"a finish reason without the end mark", {textEvent(u"完整"_s), test::chatDelta(Json::object(), "stop")}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.server.enqueue(ScriptedResponse::sse(c.events));
    RunLog run = runOnce(h, u"说吧"_s);
    EXPECT_EQ(run.count<RunComplete>(), c.cut ? 0 : 1);
    ASSERT_EQ(run.count<AgentFailed>(), c.cut ? 1 : 0);
    if (c.cut) {
      const auto &failed = std::get<AgentFailed>(run.events.back());
      EXPECT_EQ(failed.message, unfinishedAnswerText());
      EXPECT_EQ(failed.midAnswer, !c.events.isEmpty());
    }
  }
}

// Reads the whole run, resting two milliseconds after every event.
QCoro::Task<RunLog> collectSlowly(AgentLoop *loop, ChatMessage message) {
  RunLog run;
  auto events = loop->run({}, std::move(message), {});
  auto it = co_await events.begin();
  while (it != events.end()) {
    run.events.push_back(*it);
    QCoro::Task<bool> resting = Clock::instance().sleep(2);
    co_await resting;
    co_await ++it;
  }
  co_return run;
}

// The run reads its answer more slowly than the service sends it (here a
// wait after every piece; in the window, the work each piece makes). Past
// the bound the connection is closed at once: the service is held back by
// what the client has not read yet, so it never gets to write the tail.
TEST(AgentLoop, AnAnswerPastTheBoundClosesTheConnectionWithoutReadingTheTail) {
  constexpr qint64 kSent = 60'000'000;  // some 150 MB: far more than sockets and buffers hold
  test::PacedAnswerServer server({.marker = "数一数", .answerChars = kSent, .charsPerSecond = 0, .pieceChars = 1000});
  ASSERT_TRUE(server.listening());
  Harness h;
  h.config.client = std::make_shared<OpenAiCompatClient>(
      OpenAiCompatClient::Options{.baseUrl = server.url(u"/v1"_s), .model = u"test-model"_s, .maxRetries = 0});
  AgentLoop loop(h.config);
  const RunLog run = test::await(collectSlowly(&loop, ChatMessage::user(u"数一数"_s)), 600'000);

  ASSERT_EQ(run.count<AgentFailed>(), 1);
  EXPECT_EQ(std::get<AgentFailed>(run.events.back()).message, AgentLoop::runawayAnswerText());
  ASSERT_TRUE(test::pumpUntil([&] { return server.clientClosedMs().has_value() || server.answerEnded(); }));
  EXPECT_FALSE(server.answerEnded()) << "the whole answer was read";
  // What was written beyond the bound is what the sockets and the client's
  // bounded buffer took, and what came before the bound reached Qt's HTTP
  // thread (at the answer's head): some 3 to 11 million characters here,
  // never the tail.
  EXPECT_LT(server.writtenAtClose(), kSent / 3) << server.writtenAtClose();
}

TEST(AgentLoop, ApprovalNeedingReadRunsAlone) {
  Harness h;
  h.tool(u"read_file"_s, true, 100);
  auto guarded = h.tool(u"grep"_s, true, 100);
  guarded->approvalAsked = u"要确认"_s;
  h.server.enqueue(answer({callEvent(0, "read_file", R"({"path":"a"})"), callEvent(1, "grep", R"({"path":"b"})"),
                           callEvent(2, "read_file", R"({"path":"c"})")},
                          "tool_calls"));
  h.server.enqueue(answer({textEvent(u"好"_s)}));
  runOnce(h, u"x"_s);
  EXPECT_EQ(h.trace, (QStringList{u"start read_file:a"_s, u"end read_file:a"_s, u"start grep:b"_s, u"end grep:b"_s,
                                  u"start read_file:c"_s, u"end read_file:c"_s}));
}

TEST(AgentLoop, UnknownToolAndImagesAndHookAbort) {
  Harness h;
  auto shot = h.tool(u"screen_shot"_s, true);
  shot->images = {ImagePart{u"aGk="_s, u"image/png"_s}};
  auto stopper = h.tool(u"stopper"_s, true);
  stopper->abortReason = u"不许"_s;
  h.server.enqueue(answer({callEvent(0, "nope", "{}"), callEvent(1, "screen_shot", "{}")}, "tool_calls"));
  h.server.enqueue(answer({callEvent(0, "stopper", "{}"), callEvent(1, "screen_shot", "{}")}, "tool_calls"));
  RunLog run = runOnce(h, u"看看"_s);

  EXPECT_EQ(run.complete().stopReason, u"hook_abort"_s);
  const QList<ChatMessage> &added = run.complete().newMessages;
  EXPECT_TRUE(added[2].content.startsWith(u"工具执行失败：没有叫 `nope` 的工具。"_s));
  EXPECT_EQ(added[4].role, Role::user);
  EXPECT_EQ(added[4].content, u"（这是刚截的屏幕，你看一眼。）"_s);
  EXPECT_EQ(added[4].images.size(), 1);
  // The abort came in a parallel batch: both of its results are kept.
  EXPECT_EQ(added.size(), 9);
  EXPECT_EQ(added[7].toolName, u"screen_shot"_s);
  // The image message is the last user message of the second send, so it
  // carries the clock line.
  const Json second = h.request(1)["messages"];
  EXPECT_EQ(second.back()["role"], "user");
  EXPECT_TRUE(fromStd(second.back()["content"][0]["text"]).startsWith(u"（现在是 "_s));
}

TEST(AgentLoop, InterjectionsAndTurnLimits) {
  Harness h;
  h.queued = {{}, {ChatMessage::user(u"再说一句"_s)}};  // arrives while the first answer streams
  h.server.enqueue(answer({textEvent(u"一"_s)}));
  h.server.enqueue(answer({textEvent(u"二"_s)}));
  AgentLoop::RunOptions options;
  options.maxTurns = 1;
  RunLog run = runOnce(h, u"开始"_s, options);
  EXPECT_EQ(run.kinds(), (QStringList{u"TurnStarted"_s, u"TextDelta"_s, u"TurnComplete"_s, u"UserInterjected"_s,
                                     u"TurnStarted"_s, u"TextDelta"_s, u"TurnComplete"_s, u"RunComplete"_s}));
  EXPECT_EQ(run.complete().stopReason, u"stop"_s);
  const Json second = h.request(1)["messages"];
  EXPECT_TRUE(fromStd(second.back()["content"]).endsWith(u"\n再说一句"_s));

  Harness zero;
  zero.queued = {{ChatMessage::user(u"排队的"_s)}};
  AgentLoop::RunOptions none;
  none.maxTurns = 0;
  RunLog limited = runOnce(zero, u"x"_s, none);
  EXPECT_EQ(limited.kinds(), (QStringList{u"UserInterjected"_s, u"RunComplete"_s}));
  EXPECT_EQ(limited.complete().stopReason, u"max_turns"_s);
  EXPECT_EQ(limited.complete().newMessages.size(), 2);
  EXPECT_EQ(zero.server.requestCount(), 0);
}

TEST(AgentLoop, CompactsWhatTheBudgetLeavesOut) {
  Harness h;
  h.config.compactor = h.compactor;
  h.config.tokenBudget = 400;
  h.compactor->answers = {u"  "_s, u"早先聊了天气。"_s};
  QList<ChatMessage> history;
  for (int i = 0; i < 6; ++i) {
    history.append(ChatMessage::user(QString(300, u'问')));
    history.append(ChatMessage::assistant(QString(300, u'答')));
  }
  h.server.enqueue(answer({textEvent(u"一"_s)}));
  RunLog blank = runOnce(h, u"现在呢"_s, {}, history);
  EXPECT_EQ(blank.count<ContextTrimmed>(), 1);
  EXPECT_EQ(blank.count<ContextCompacted>(), 0);  // a blank summary changes nothing

  h.server.enqueue(answer({textEvent(u"二"_s)}));
  RunLog compacted = runOnce(h, u"现在呢"_s, {}, history);
  EXPECT_EQ(compacted.kinds().mid(0, 3), (QStringList{u"TurnStarted"_s, u"ContextTrimmed"_s, u"ContextCompacted"_s}));
  const QString system = fromStd(h.request(1)["messages"][0]["content"]);
  EXPECT_TRUE(system.contains(u"# 更早的对话"_s));
  EXPECT_TRUE(system.contains(u"早先聊了天气。"_s));
  EXPECT_FALSE(h.compactor->requests[1].isEmpty());
}

TEST(AgentLoop, StopBeforeAToolStartsRunsNothing) {
  Harness h;
  h.tool(u"slow_read"_s, true, 400);
  h.server.enqueue(answer({callEvent(0, "slow_read", R"({"path":"x"})")}, "tool_calls"));
  AgentLoop loop(h.config);
  RunLog run = test::await(collect(&loop, {}, ChatMessage::user(u"慢"_s), {},
                                   [](const AgentEvent &e) { return std::holds_alternative<ToolCallStarted>(e); }));
  EXPECT_EQ(run.kinds().last(), u"ToolCallStarted"_s);
  test::pump(50);
  EXPECT_TRUE(h.trace.isEmpty());
}

TEST(AgentLoop, StopWhileAToolRunsEndsTheStreamAtOnce) {
  Harness h;
  auto slow = h.tool(u"slow_read"_s, true, 400);
  h.server.enqueue(answer({callEvent(0, "slow_read", R"({"path":"x"})")}, "tool_calls"));
  AgentLoop loop(h.config);
  RunLog run = test::await(collect(&loop, {}, ChatMessage::user(u"慢"_s), {},
                                   [](const AgentEvent &e) { return std::holds_alternative<ToolCallStarted>(e); }, 100));
  EXPECT_EQ(run.kinds().last(), u"ToolCallStarted"_s);  // nothing after the stop
  EXPECT_EQ(h.trace, QStringList{u"start slow_read:x"_s});
  test::pump(600);  // the call finishes on its own
  EXPECT_EQ(h.trace.last(), u"end slow_read:x"_s);
  EXPECT_EQ(h.server.requestCount(), 1);
}

TEST(AgentLoop, StopMidStreamClosesTheConnection) {
  Harness h;
  h.server.enqueue(ScriptedResponse::sse({textEvent(u"半"_s)}).hold());
  AgentLoop loop(h.config);
  RunLog run = test::await(collect(&loop, {}, ChatMessage::user(u"x"_s), {},
                                [](const AgentEvent &e) { return std::holds_alternative<TextDelta>(e); }));
  EXPECT_EQ(run.kinds(), (QStringList{u"TurnStarted"_s, u"TextDelta"_s}));
  EXPECT_TRUE(test::pumpUntil([&] { return h.server.clientCloses() > 0; }));
}

TEST(AgentLoop, StreamFailureEndsTheRunWithoutRecordingTheTurn) {
  Harness h;
  h.server.enqueue(ScriptedResponse::sse({textEvent(u"半句"_s), R"({"error":{"message":"服务挂了"}})"}));
  RunLog run = runOnce(h, u"x"_s);
  EXPECT_EQ(run.kinds(), (QStringList{u"TurnStarted"_s, u"TextDelta"_s, u"AgentFailed"_s}));
  EXPECT_FALSE(std::get<AgentFailed>(run.events.back()).message.isEmpty());
}

TEST(AgentLoop, PureBlocks) {
  TodoList todos;
  EXPECT_EQ(AgentLoop::contractBlock(todos, std::nullopt), u""_s);
  EXPECT_EQ(AgentLoop::contractBlock(todos, u"  目标  "_s), u"【任务】目标"_s);
  ASSERT_FALSE(todos.replace({{u"查资料"_s, TodoStatus::completed}, {u"写报告"_s, TodoStatus::inProgress},
                              {u"发邮件"_s, TodoStatus::pending}},
                             u"周报"_s));
  EXPECT_EQ(AgentLoop::contractBlock(todos, u"别的"_s),
            u"【任务】周报\n【清单 1/3】\n1. ☑ 查资料\n2. ▶ 写报告  ← 正在做\n3. ☐ 发邮件"_s);
  EXPECT_EQ(AgentLoop::systemFor(u"基础"_s, u"  摘要  "_s, todos),
            u"基础\n\n# 更早的对话\n\n（这段对话更早的部分已经压缩成下面这段，细节不在上下文里了。需要具体内容就查记忆、翻文件，或者直接问用户。）\n\n摘要\n\n# 这次任务\n\n目标：周报"_s);
  EXPECT_EQ(AgentLoop::clockLine(QDateTime(QDate(2026, 3, 1), QTime(7, 3), Qt::LocalTime)),
            u"（现在是 2026 年 3 月 1 日 星期日 07:03）"_s);
  QList<MemoryEntry> many;
  for (int i = 0; i < 10; ++i) many.append(MemoryEntry::create(QString(200, u'记'), 3, MemoryKind::fact, std::nullopt, u"m"_s, 0));
  const QString block = AgentLoop::recallBlock(many);
  EXPECT_EQ(block.count(u'\n'), 2 + 1 + 7 + 1);  // header, 8 lines, closing
  EXPECT_TRUE(block.contains(u"- [fact] "_s + QString(111, u'记') + u"…"_s));
  EXPECT_EQ(AgentLoop::recallBlock({}), u""_s);
}

}  // namespace
}  // namespace q7
