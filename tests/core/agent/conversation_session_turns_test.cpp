// What one answer of the chat's engine holds across its turns, and how a
// run's end shows in it: text of later turns in paragraphs of their own, a
// turn that failed before its first word, a call waiting for approval, a
// real command, a sub-agent, a run judged partial and a hook's abort; and
// what a reload of the stored conversation shows of it.

#include "core/agent/conversation_session.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/tools/tool_hook.h"
#include "core/tools/tool_labels.h"
#include "core/view/message_view.h"
#include "session_runtime_fixture.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::checklist;
using test::chatAnswer;
using test::chatText;
using test::toolCallAnswer;
using test::waitFor;

// Text, then one tool call, in one streamed answer.
test::ScriptedResponse textThenTool(const QString &text, const QString &tool, const Json &arguments) {
  static int next = 0;
  const Json call = Json{{"index", 0},
                         {"id", "turns_" + std::to_string(++next)},
                         {"function", {{"name", toStd(tool)}, {"arguments", dumpJson(arguments)}}}};
  return chatAnswer({chatText(text), test::chatDelta(Json{{"tool_calls", Json::array({call})}})}, "tool_calls");
}

// What the last call of the last answer holds, and the words its tile
// shows for it.
struct TraceShown {
  QString name;
  Json arguments;
  QString line;
  bool awaitingApproval = false;
  bool ok = false;
  QString content;
};

class SessionTurnsTest : public test::SessionRuntimeTest {
 protected:
  TraceShown lastTrace() {
    const AssistantItem *answer = lastAnswer();
    if (!answer || answer->traces.empty()) return {};
    const ToolTrace &trace = answer->traces.back();
    TraceShown shown;
    shown.name = trace.call.name;
    shown.arguments = trace.call.arguments;
    shown.awaitingApproval = !trace.finished() && chat->awaitingCallId() == trace.call.id;
    shown.line = view::toolLine(labelFor(trace.call.name), trace.finished(), shown.awaitingApproval);
    if (trace.result) {
      shown.ok = trace.result->ok;
      shown.content = trace.result->content;
    }
    return shown;
  }
  int continuations() { return static_cast<int>(storedMessages(u"WHERE origin = 'autoContinue'"_s).size()); }
  // The items a reload of the stored conversation shows, as kind:text.
  QStringList reloaded() {
    QStringList shown;
    const QList<ChatMessage> stored = await(runtime->messageStore()->recent(chat->conversationId()));
    for (const ChatItem &item : ConversationNavigator::rebuildItems(stored)) {
      if (const auto *user = std::get_if<UserItem>(&item)) shown << u"user:"_s + user->text;
      else if (const auto *answer = std::get_if<std::shared_ptr<AssistantItem>>(&item))
        shown << u"assistant:"_s + (*answer)->text + u" ["_s + QString::number((*answer)->traces.size()) + u"]"_s;
    }
    return shown;
  }
};

// One run, two turns: the second turn's text opens a new paragraph of the
// same answer, so its heading is a heading. Stored, each turn is a message
// of its own, and a reload shows them as two answers (the rebuild makes an
// item of every visible message); the usage line is not stored.
TEST_F(SessionTurnsTest, ALaterTurnOpensAParagraphAndAReloadShowsEachTurn) {
  server.enqueue(textThenTool(u"我来看看当前目录。"_s, u"get_time"_s, Json::object()));
  server.enqueue(chatAnswer({chatText(u"## 结果\n"_s), chatText(u"工具已经跑完了。"_s),
                             QByteArray(R"({"choices":[],"usage":{"prompt_tokens":1234,"completion_tokens":300}})")}));
  auto &c = make();
  await(c.submit(op::Send{u"看看目录"_s}), test::kLongWait);
  settle();
  const AssistantItem *answer = lastAnswer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text, u"我来看看当前目录。\n\n## 结果\n工具已经跑完了。"_s);
  EXPECT_EQ(answer->traces.size(), 1u);
  EXPECT_EQ(view::answerLayout(*lastAnswer()).usageLine,
            u"输入 1.2k · 输出 300"_s);

  EXPECT_EQ(reloaded(), (QStringList{u"user:看看目录"_s, u"assistant:我来看看当前目录。 [1]"_s,
                                     u"assistant:## 结果\n工具已经跑完了。 [0]"_s}));
}

// A turn that fails before its first word leaves no empty card: the banner
// says what happened, the item takes no room, and a reload agrees.
TEST_F(SessionTurnsTest, ATurnThatFailsBeforeItsFirstWordShowsOnlyTheBanner) {
  struct Case {
    const char *name;
    test::ScriptedResponse response;
  };
  const Case cases[] = {
      {"401", test::ScriptedResponse::json(401, R"({"error":{"message":"Incorrect API key provided."}})")},
      {"400", test::ScriptedResponse::json(400, R"({"error":{"message":"model not found"}})")},
  };
  auto &c = make();
  for (const Case &row : cases) {
    SCOPED_TRACE(row.name);
    server.enqueue(row.response);
    await(c.submit(op::Send{u"你好"_s}), test::kLongWait);
    ASSERT_TRUE(waitFor([&] { return !c.busy(); }));
    EXPECT_FALSE(errorText().isEmpty());
    EXPECT_TRUE(c.canRetry());
    EXPECT_TRUE(view::answerLayout(*lastAnswer()).hidden);
    ASSERT_TRUE(waitFor([&] { return storedMessages().size() == c.history().size(); }));
    EXPECT_FALSE(reloaded().join(u'|').contains(u"assistant:"_s)) << reloaded().join(u'|').toStdString();
    c.submit(op::DismissError{});
  }
}

// A tool call whose arguments nest 100,000 deep, in one streamed chunk, is
// refused by name and the run goes on; the stored call and result are
// plain, so the next run sends them again without trouble.
TEST_F(SessionTurnsTest, ArgumentsNestedTooDeepAreRefusedAndTheRunGoesOn) {
  const QByteArray levels = QByteArray("[").repeated(100'000) + QByteArray("]").repeated(100'000);
  server.enqueue(chatAnswer({R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"deep_1","function":)"
                             R"({"name":"read_file","arguments":"{\"path\":)" + levels + R"(}"}}]}}]})"},
                            "tool_calls"));
  server.enqueue(chatAnswer({chatText(u"参数写坏了，我重来。"_s)}));
  server.enqueue(chatAnswer({chatText(u"好。"_s)}));
  auto &c = make();
  await(c.submit(op::Send{u"读那个文件"_s}), test::kLongWait);
  settle();
  EXPECT_TRUE(errorText().isEmpty()) << errorText().toStdString();
  EXPECT_EQ(lastTrace().content,
            u"参数嵌套超过 256 层，不收。请重新按 schema 生成 `read_file` 的参数。"_s);
  EXPECT_FALSE(lastTrace().ok);
  ASSERT_TRUE(waitFor([&] { return storedMessages().size() == c.history().size(); }));
  await(c.submit(op::Send{u"再试"_s}), test::kLongWait);
  EXPECT_TRUE(errorText().isEmpty()) << errorText().toStdString();
  const std::optional<Json> sent = parseJson(QByteArrayView(server.requests().back().body));
  ASSERT_TRUE(sent);
  EXPECT_NE(dumpJson(*sent).find("nested too deep"), std::string::npos);
}

// What breaks the stream reaches the banner as a sentence, nested 100,000
// deep included.
TEST_F(SessionTurnsTest, ABrokenStreamReachesTheBannerInWords) {
  const QByteArray levels = QByteArray("[").repeated(100'000) + QByteArray("]").repeated(100'000);
  struct Case {
    QByteArray payload;
    QString banner;
  };
  const Case cases[] = {
      {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"x","arguments":)" + levels + "}}]}}]}",
       u"请求模型时出错：模型服务发来的一段数据嵌套超过 256 层，读不了。"_s},
      {"{\"choices\":[{\"delta\":{\"content\":\"\xff\"}}]}",
       u"请求模型时出错：模型服务发来的数据不是合法的 UTF-8 文字，读不了。"_s},
      {"[1,2]", u"请求模型时出错：模型服务发来的一段数据不是 JSON 对象，读不懂。"_s},
      {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":5}]}}]})",
       u"请求模型时出错：模型服务发来的工具调用里，id 不是文字，读不懂。"_s},
  };
  auto &c = make();
  for (const Case &row : cases) {
    SCOPED_TRACE(row.banner.toStdString());
    server.enqueue(chatAnswer({row.payload}));
    await(c.submit(op::Send{u"你好"_s}), test::kLongWait);
    ASSERT_TRUE(waitFor([&] { return !c.busy(); }));
    EXPECT_EQ(errorText(), row.banner);
    c.submit(op::DismissError{});
  }
}

// While a dangerous command waits for the user, its tile says so; once
// answered it names its tool again.
TEST_F(SessionTurnsTest, ACallWaitingForApprovalSaysSo) {
  QTemporaryDir scratch;
  const QString victim = scratch.filePath(u"victim.txt"_s);
  QFile file(victim);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  server.enqueue(textThenTool(u"我先删掉它。"_s, u"run_command"_s, Json{{"command", toStd(u"rm "_s + victim)}}));
  server.enqueue(chatAnswer({chatText(u"好，不删了。"_s)}));
  auto &c = make();
  QCoro::Task<OpResult> sending = c.submit(op::Send{u"把那个文件删了"_s});
  ASSERT_TRUE(waitFor([&] { return c.pendingApproval().has_value(); }));
  EXPECT_EQ(lastTrace().line, u"等你确认跑命令"_s);
  EXPECT_TRUE(lastTrace().awaitingApproval);

  c.submit(op::ResolveApproval{c.pendingApproval()->requestId, false});
  await(std::move(sending), test::kLongWait);
  settle();
  EXPECT_EQ(lastTrace().line, u"跑命令"_s);
  EXPECT_FALSE(lastTrace().awaitingApproval);
  EXPECT_FALSE(lastTrace().ok);
  EXPECT_TRUE(QFile::exists(victim));
}

// A harmless command runs through the real code runner without a question;
// its output reaches the tile and the stored tool result.
TEST_F(SessionTurnsTest, EchoHiRunsThroughTheChat) {
  server.enqueue(toolCallAnswer(u"run_command"_s, Json{{"command", "echo hi"}}));
  server.enqueue(chatAnswer({chatText(u"它说 hi。"_s)}));
  auto &c = make();
  bool asked = false;
  c.heard = [&](const SessionEvent &) { asked = asked || c.pendingApproval().has_value(); };
  await(c.submit(op::Send{u"跑一下 echo hi"_s}), test::kLongWait);
  settle();
  EXPECT_FALSE(asked);
  const TraceShown trace = lastTrace();
  EXPECT_EQ(trace.line, u"跑命令"_s);
  EXPECT_EQ(trace.arguments.value("command", std::string()), "echo hi");
  EXPECT_TRUE(trace.ok) << trace.content.toStdString();
  EXPECT_TRUE(trace.content.contains(u"hi"_s));
  const QList<Json> tool = storedMessages(u"WHERE role = 'tool'"_s);
  ASSERT_EQ(tool.size(), 1);
  EXPECT_NE(tool[0]["content"].get<std::string>().find("hi"), std::string::npos);
  EXPECT_EQ(lastAnswer()->text, u"它说 hi。"_s);
  EXPECT_EQ(c.workflow().snapshot().verdict, u"完成"_s);
}

// A sub-agent may only look: what it tries beyond that is refused inside
// it, and the user is never asked.
TEST_F(SessionTurnsTest, ASubAgentsCallsNeverAskTheUser) {
  QTemporaryDir scratch;
  const QString victim = scratch.filePath(u"victim.txt"_s);
  QFile file(victim);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  // The parent's call, the sub-agent's two turns, the parent's answer: one
  // request after the other.
  server.enqueue(toolCallAnswer(u"run_subagent"_s, Json{{"tasks", Json::array({"看看那个文件还在不在"})}}));
  server.enqueue(toolCallAnswer(u"run_command"_s, Json{{"command", toStd(u"rm "_s + victim)}}));
  server.enqueue(chatAnswer({chatText(u"我只能看，删不了。"_s)}));
  server.enqueue(chatAnswer({chatText(u"子代理看过了。"_s)}));
  auto &c = make();
  bool asked = false;
  c.heard = [&](const SessionEvent &) { asked = asked || c.pendingApproval().has_value(); };
  await(c.submit(op::Send{u"派个子代理看看"_s}), test::kLongWait);
  settle();
  EXPECT_FALSE(asked);
  EXPECT_TRUE(QFile::exists(victim));
  EXPECT_EQ(server.requestCount(), 4);
  const TraceShown trace = lastTrace();
  EXPECT_EQ(trace.name, u"run_subagent"_s);
  EXPECT_TRUE(trace.content.contains(u"我只能看，删不了。"_s))
      << trace.content.toStdString();
  EXPECT_EQ(lastAnswer()->text, u"子代理看过了。"_s);
}

// A run that ticks off its whole checklist but ends at its turn limit is
// judged partial; past the token limit of automatic continuation nothing
// goes on, not even with automatic approval.
TEST_F(SessionTurnsTest, AFinishedChecklistAtTheTurnLimitIsPartial) {
  await(runtime->settings()->setAutoApprove(true));
  server.enqueue(toolCallAnswer(u"todo_write"_s, checklist(3, 3)));
  server.onPath("/v1/chat/completions", toolCallAnswer(u"get_time"_s, Json::object(), 300'001));
  auto &c = make();
  await(c.submit(op::Send{u"把报表整理好"_s}), test::kLongWait);
  settle();
  EXPECT_EQ(lastAnswer()->stopReason, u"max_turns"_s);
  EXPECT_EQ(c.workflow().snapshot().verdict, u"部分完成"_s);
  EXPECT_EQ(continuations(), 0);
  EXPECT_TRUE(view::answerLayout(*lastAnswer()).truncatedNotice);
}

// An after-tool hook that aborts ends the run with "hook_abort": the answer
// shows the hook's notice, the checklist is not judged (the stop reason
// alone gives "部分完成"), and nothing continues.
TEST_F(SessionTurnsTest, AHookAbortEndsTheRunWithItsNotice) {
  ToolHookConfig hook;
  hook.id = u"stopper"_s;
  hook.name = u"stopper"_s;
  hook.tools = {u"get_time"_s};
  hook.command = u"sh"_s;
  hook.args = {u"-c"_s, u"cat > /dev/null; printf '%s\\n' '{\"action\": \"abort\", \"reason\": \"不许再看时间\"}'"_s};
  hook.timeoutMs = 10'000;
  await(runtime->settings()->setToolHooks({hook}));
  await(runtime->settings()->setAutoApprove(true));
  server.enqueue(toolCallAnswer(u"todo_write"_s, checklist(3, 1)));
  server.enqueue(toolCallAnswer(u"get_time"_s, Json::object()));
  server.enqueue(chatAnswer({chatText(u"不该到这里。"_s)}));
  auto &c = make();
  await(c.submit(op::Send{u"把报表整理好"_s}), test::kLongWait);
  settle();
  EXPECT_EQ(server.requestCount(), 2);
  EXPECT_EQ(lastAnswer()->stopReason, u"hook_abort"_s);
  const view::AnswerLayout layout = view::answerLayout(*lastAnswer());
  EXPECT_TRUE(layout.hookNotice);
  EXPECT_FALSE(layout.hidden);
  EXPECT_EQ(c.workflow().snapshot().verdict, u"部分完成"_s);
  EXPECT_EQ(continuations(), 0);
  EXPECT_TRUE(lastTrace().content.contains(u"不许再看时间"_s))
      << lastTrace().content.toStdString();
}

}  // namespace
}  // namespace q7
