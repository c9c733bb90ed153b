// What one answer of the chat state holds across its turns, and how a run's
// end shows in it: text of later turns in paragraphs of their own, a turn
// that failed before its first word, a call waiting for approval, a real
// command, a sub-agent, a run judged partial and a hook's abort; and what a
// reload of the stored conversation shows of it.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "chat_run_fixture.h"
#include "core/tools/tool_hook.h"
#include "providers/chat_items_model.h"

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

class ChatTurnsTest : public test::ChatRunTest {
 protected:
  // The last answer's row as the views read it.
  QVariant lastAnswerRole(int role) {
    QAbstractListModel *model = chat->itemsModel();
    for (int row = model->rowCount() - 1; row >= 0; --row) {
      const QModelIndex at = model->index(row);
      if (model->data(at, ChatItemsModel::KindRole).toString() == u"assistant"_s) return model->data(at, role);
    }
    return {};
  }
  QVariantMap lastTrace() {
    const QVariantList traces = lastAnswerRole(ChatItemsModel::TracesRole).toList();
    return traces.isEmpty() ? QVariantMap() : traces.last().toMap();
  }
  int continuations() { return static_cast<int>(rows(u"WHERE origin = 'autoContinue'"_s).size()); }
  // The items a reload of the stored conversation shows, as kind:text.
  QStringList reloaded() {
    QStringList shown;
    const QList<ChatMessage> stored = await(runtime->messageStore()->recent(chat->conversationId()));
    for (const ChatItem &item : ChatProvider::rebuildItems(stored)) {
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
TEST_F(ChatTurnsTest, ALaterTurnOpensAParagraphAndAReloadShowsEachTurn) {
  server.enqueue(textThenTool(u"我来看看当前目录。"_s, u"get_time"_s, Json::object()));
  server.enqueue(chatAnswer({chatText(u"## 结果\n"_s), chatText(u"工具已经跑完了。"_s),
                             QByteArray(R"({"choices":[],"usage":{"prompt_tokens":1234,"completion_tokens":300}})")}));
  ChatProvider &c = make();
  await(c.sendAsync(u"看看目录"_s), test::kLongWait);
  settle();
  const AssistantItem *answer = lastAnswer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text, u"我来看看当前目录。\n\n## 结果\n工具已经跑完了。"_s);
  EXPECT_EQ(answer->traces.size(), 1u);
  EXPECT_EQ(lastAnswerRole(ChatItemsModel::LayoutRole).toMap().value(u"usageLine"_s).toString(),
            u"输入 1.2k · 输出 300"_s);

  EXPECT_EQ(reloaded(), (QStringList{u"user:看看目录"_s, u"assistant:我来看看当前目录。 [1]"_s,
                                     u"assistant:## 结果\n工具已经跑完了。 [0]"_s}));
}

// A turn that fails before its first word leaves no empty card: the banner
// says what happened, the item takes no room, and a reload agrees.
TEST_F(ChatTurnsTest, ATurnThatFailsBeforeItsFirstWordShowsOnlyTheBanner) {
  struct Case {
    const char *name;
    test::ScriptedResponse response;
  };
  const Case cases[] = {
      {"401", test::ScriptedResponse::json(401, R"({"error":{"message":"Incorrect API key provided."}})")},
      {"400", test::ScriptedResponse::json(400, R"({"error":{"message":"model not found"}})")},
  };
  ChatProvider &c = make();
  for (const Case &row : cases) {
    SCOPED_TRACE(row.name);
    server.enqueue(row.response);
    await(c.sendAsync(u"你好"_s), test::kLongWait);
    ASSERT_TRUE(waitFor([&] { return !c.busy(); }));
    EXPECT_FALSE(c.errorText().isEmpty());
    EXPECT_TRUE(c.canRetry());
    EXPECT_TRUE(lastAnswerRole(ChatItemsModel::LayoutRole).toMap().value(u"hidden"_s).toBool());
    ASSERT_TRUE(waitFor([&] { return rows().size() == c.history().size(); }));
    EXPECT_FALSE(reloaded().join(u'|').contains(u"assistant:"_s)) << reloaded().join(u'|').toStdString();
    c.dismissError();
  }
}

// While a dangerous command waits for the user, its tile says so; once
// answered it names its tool again.
TEST_F(ChatTurnsTest, ACallWaitingForApprovalSaysSo) {
  QTemporaryDir scratch;
  const QString victim = scratch.filePath(u"victim.txt"_s);
  QFile file(victim);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  server.enqueue(textThenTool(u"我先删掉它。"_s, u"run_command"_s, Json{{"command", toStd(u"rm "_s + victim)}}));
  server.enqueue(chatAnswer({chatText(u"好，不删了。"_s)}));
  ChatProvider &c = make();
  QCoro::Task<> sending = c.sendAsync(u"把那个文件删了"_s);
  ASSERT_TRUE(waitFor([&] { return c.pendingApproval().pending; }));
  EXPECT_EQ(lastTrace().value(u"line"_s).toString(), u"等你确认跑命令"_s);
  EXPECT_TRUE(lastTrace().value(u"awaitingApproval"_s).toBool());

  c.resolveApproval(c.pendingApproval().requestId, false);
  await(std::move(sending), test::kLongWait);
  settle();
  EXPECT_EQ(lastTrace().value(u"line"_s).toString(), u"跑命令"_s);
  EXPECT_FALSE(lastTrace().value(u"awaitingApproval"_s).toBool());
  EXPECT_FALSE(lastTrace().value(u"ok"_s).toBool());
  EXPECT_TRUE(QFile::exists(victim));
}

// A harmless command runs through the real code runner without a question;
// its output reaches the tile and the stored tool result.
TEST_F(ChatTurnsTest, EchoHiRunsThroughTheChat) {
  server.enqueue(toolCallAnswer(u"run_command"_s, Json{{"command", "echo hi"}}));
  server.enqueue(chatAnswer({chatText(u"它说 hi。"_s)}));
  ChatProvider &c = make();
  bool asked = false;
  QObject::connect(&c, &ChatProvider::changed, &c, [&] { asked = asked || c.pendingApproval().pending; });
  await(c.sendAsync(u"跑一下 echo hi"_s), test::kLongWait);
  settle();
  EXPECT_FALSE(asked);
  const QVariantMap trace = lastTrace();
  EXPECT_EQ(trace.value(u"line"_s).toString(), u"跑命令"_s);
  EXPECT_EQ(trace.value(u"preview"_s).toString(), u"echo hi"_s);
  EXPECT_TRUE(trace.value(u"ok"_s).toBool()) << trace.value(u"content"_s).toString().toStdString();
  EXPECT_TRUE(trace.value(u"content"_s).toString().contains(u"hi"_s));
  const QList<Json> tool = rows(u"WHERE role = 'tool'"_s);
  ASSERT_EQ(tool.size(), 1);
  EXPECT_NE(tool[0]["content"].get<std::string>().find("hi"), std::string::npos);
  EXPECT_EQ(lastAnswer()->text, u"它说 hi。"_s);
  EXPECT_EQ(c.workflow().snapshot().verdict, u"完成"_s);
}

// A sub-agent may only look: what it tries beyond that is refused inside
// it, and the user is never asked.
TEST_F(ChatTurnsTest, ASubAgentsCallsNeverAskTheUser) {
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
  ChatProvider &c = make();
  bool asked = false;
  QObject::connect(&c, &ChatProvider::changed, &c, [&] { asked = asked || c.pendingApproval().pending; });
  await(c.sendAsync(u"派个子代理看看"_s), test::kLongWait);
  settle();
  EXPECT_FALSE(asked);
  EXPECT_TRUE(QFile::exists(victim));
  EXPECT_EQ(server.requestCount(), 4);
  const QVariantMap trace = lastTrace();
  EXPECT_EQ(trace.value(u"name"_s).toString(), u"run_subagent"_s);
  EXPECT_TRUE(trace.value(u"content"_s).toString().contains(u"我只能看，删不了。"_s))
      << trace.value(u"content"_s).toString().toStdString();
  EXPECT_EQ(lastAnswer()->text, u"子代理看过了。"_s);
}

// A run that ticks off its whole checklist but ends at its turn limit is
// judged partial; past the token limit of automatic continuation nothing
// goes on, not even with automatic approval.
TEST_F(ChatTurnsTest, AFinishedChecklistAtTheTurnLimitIsPartial) {
  await(runtime->settings()->setAutoApprove(true));
  server.enqueue(toolCallAnswer(u"todo_write"_s, checklist(3, 3)));
  server.onPath("/v1/chat/completions", toolCallAnswer(u"get_time"_s, Json::object(), 300'001));
  ChatProvider &c = make();
  await(c.sendAsync(u"把报表整理好"_s), test::kLongWait);
  settle();
  EXPECT_EQ(lastAnswer()->stopReason, u"max_turns"_s);
  EXPECT_EQ(c.workflow().snapshot().verdict, u"部分完成"_s);
  EXPECT_EQ(continuations(), 0);
  EXPECT_TRUE(lastAnswerRole(ChatItemsModel::LayoutRole).toMap().value(u"truncatedNotice"_s).toBool());
}

// An after-tool hook that aborts ends the run with "hook_abort": the answer
// shows the hook's notice, the checklist is not judged (the stop reason
// alone gives "部分完成"), and nothing continues.
TEST_F(ChatTurnsTest, AHookAbortEndsTheRunWithItsNotice) {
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
  ChatProvider &c = make();
  await(c.sendAsync(u"把报表整理好"_s), test::kLongWait);
  settle();
  EXPECT_EQ(server.requestCount(), 2);
  EXPECT_EQ(lastAnswer()->stopReason, u"hook_abort"_s);
  const QVariantMap layout = lastAnswerRole(ChatItemsModel::LayoutRole).toMap();
  EXPECT_TRUE(layout.value(u"hookNotice"_s).toBool());
  EXPECT_FALSE(layout.value(u"hidden"_s).toBool());
  EXPECT_EQ(c.workflow().snapshot().verdict, u"部分完成"_s);
  EXPECT_EQ(continuations(), 0);
  EXPECT_TRUE(lastTrace().value(u"content"_s).toString().contains(u"不许再看时间"_s))
      << lastTrace().value(u"content"_s).toString().toStdString();
}

}  // namespace
}  // namespace q7
