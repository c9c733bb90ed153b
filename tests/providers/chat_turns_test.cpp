// What one answer of the chat state holds across its turns, and how a run's
// end shows in it: text of later turns in paragraphs of their own, a turn
// that failed before its first word, a call waiting for approval, a real
// command, a sub-agent, a run judged partial and a hook's abort; and what a
// reload of the stored conversation shows of it.
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QDir>

#include "chat_run_fixture.h"
#include "core/tools/tool_hook.h"
#include "providers/chat_items_model.h"
#include "providers/tool_trace_rows.h"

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

// A tool call whose arguments nest 100,000 deep, in one streamed chunk, is
// refused by name and the run goes on; the stored call and result are
// plain, so the next run sends them again without trouble.
TEST_F(ChatTurnsTest, ArgumentsNestedTooDeepAreRefusedAndTheRunGoesOn) {
  const QByteArray levels = QByteArray("[").repeated(100'000) + QByteArray("]").repeated(100'000);
  server.enqueue(chatAnswer({R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"deep_1","function":)"
                             R"({"name":"read_file","arguments":"{\"path\":)" + levels + R"(}"}}]}}]})"},
                            "tool_calls"));
  server.enqueue(chatAnswer({chatText(u"参数写坏了，我重来。"_s)}));
  server.enqueue(chatAnswer({chatText(u"好。"_s)}));
  ChatProvider &c = make();
  await(c.sendAsync(u"读那个文件"_s), test::kLongWait);
  settle();
  EXPECT_TRUE(c.errorText().isEmpty()) << c.errorText().toStdString();
  EXPECT_EQ(lastTrace().value(u"content"_s).toString(),
            u"参数嵌套超过 256 层，不收。请重新按 schema 生成 `read_file` 的参数。"_s);
  EXPECT_FALSE(lastTrace().value(u"ok"_s).toBool());
  ASSERT_TRUE(waitFor([&] { return rows().size() == c.history().size(); }));
  await(c.sendAsync(u"再试"_s), test::kLongWait);
  EXPECT_TRUE(c.errorText().isEmpty()) << c.errorText().toStdString();
  const std::optional<Json> sent = parseJson(QByteArrayView(server.requests().back().body));
  ASSERT_TRUE(sent);
  EXPECT_NE(dumpJson(*sent).find("nested too deep"), std::string::npos);
}

// What breaks the stream reaches the banner as a sentence, nested 100,000
// deep included.
TEST_F(ChatTurnsTest, ABrokenStreamReachesTheBannerInWords) {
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
  ChatProvider &c = make();
  for (const Case &row : cases) {
    SCOPED_TRACE(row.banner.toStdString());
    server.enqueue(chatAnswer({row.payload}));
    await(c.sendAsync(u"你好"_s), test::kLongWait);
    ASSERT_TRUE(waitFor([&] { return !c.busy(); }));
    EXPECT_EQ(c.errorText(), row.banner);
    c.dismissError();
  }
}

// Calls by the thousand: the screens hear of them at the text's pace, the
// answer's row never carries them, they go into the answer's own rows in
// bounded batches, and a call that finishes changes its row alone.
TEST_F(ChatTurnsTest, ThousandsOfCallsReachTheViewInBatchesRowByRow) {
  ManualClock clock;
  server.enqueue(test::ScriptedResponse().header("Content-Type", "text/event-stream").hold());
  ChatProvider &c = make(&clock);
  QCoro::Task<> sending = c.sendAsync(u"跑很多工具"_s);
  ASSERT_TRUE(waitFor([&] { return server.requestCount() == 1; }));
  QAbstractListModel *items = c.itemsModel();
  const QModelIndex answerRow = items->index(items->rowCount() - 1);
  auto *rows = qobject_cast<ToolTraceRows *>(items->data(answerRow, ChatItemsModel::TraceRowsRole).value<QObject *>());
  ASSERT_TRUE(rows);
  QSignalSpy inserted(rows, &QAbstractItemModel::rowsInserted);
  QSignalSpy rowChanges(rows, &QAbstractItemModel::dataChanged);
  QSignalSpy itemChanges(items, &QAbstractItemModel::dataChanged);

  constexpr int kCalls = 10'000;
  clock.advance(1000);
  const quint64 before = c.notifications();
  for (int i = 0; i < kCalls; ++i) {
    clock.advance(1);
    c.onEvent(ToolCallStarted{ToolCall{u"c%1"_s.arg(i), u"get_time"_s, Json::object()}});
  }
  EXPECT_GE(c.notifications() - before, quint64(kCalls));
  ASSERT_TRUE(waitFor([&] { return rows->rowCount() == kCalls; }))
      << rows->rowCount() << " rows of " << lastAnswer()->traces.size() << " calls";
  for (const QList<QVariant> &batch : inserted) {
    EXPECT_LE(batch.at(2).toInt() - batch.at(1).toInt() + 1, ToolTraceRows::kBatchRows);
  }
  EXPECT_EQ(rowChanges.count(), 0);

  const ToolCall middle{u"c5000"_s, u"get_time"_s, Json::object()};
  c.onEvent(ToolCallFinished{ToolInvocation{middle, ToolResult::success(u"12:00"_s), std::chrono::milliseconds(3), {}}});
  ASSERT_EQ(rowChanges.count(), 1);
  EXPECT_EQ(rowChanges.at(0).at(0).value<QModelIndex>().row(), 5000);
  EXPECT_EQ(rowChanges.at(0).at(1).value<QModelIndex>().row(), 5000);
  const QVariantMap finished = rows->data(rows->index(5000), ToolTraceRows::TraceRole).toMap();
  EXPECT_EQ(finished.value(u"content"_s).toString(), u"12:00"_s);
  EXPECT_EQ(finished.value(u"duration"_s).toString(), u"3ms"_s);
  // The answer's own row changed many times, never with its calls.
  EXPECT_GT(itemChanges.count(), 0);
  for (const QList<QVariant> &change : itemChanges) {
    const QList<int> roles = change.at(2).value<QList<int>>();
    EXPECT_FALSE(roles.isEmpty());
    EXPECT_FALSE(roles.contains(ChatItemsModel::TracesRole));
    EXPECT_FALSE(roles.contains(ChatItemsModel::TraceRowsRole));
  }

  c.stop();
  EXPECT_FALSE(c.busy());
  await(std::move(sending), test::kLongWait);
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

// A file call's tile names the file its tool acts on, however the model
// spelled it, also when the call fails and leaves no result to read it from.
TEST_F(ChatTurnsTest, AFileCallsTileNamesTheResolvedFile) {
  const QString home = QDir::homePath();
  struct Case {
    const char *spelling;
    QString shown;
  };
  const Case cases[] = {
      {"~/没有这个文件夹/周报.md", home + u"/没有这个文件夹/周报.md"_s},
      {"~/甲/../没有这个文件夹/./周报.md", home + u"/没有这个文件夹/周报.md"_s},
      // Nothing the tool could resolve: the spelling as written.
      {"周报.md", u"周报.md"_s},
  };
  ChatProvider &c = make();
  for (const Case &each : cases) {
    SCOPED_TRACE(each.spelling);
    server.enqueue(toolCallAnswer(u"read_file"_s, Json{{"path", each.spelling}}));
    server.enqueue(chatAnswer({chatText(u"没找到。"_s)}));
    await(c.sendAsync(u"看看周报"_s), test::kLongWait);
    settle();
    const QVariantMap trace = lastTrace();
    EXPECT_FALSE(trace.value(u"ok"_s).toBool());
    EXPECT_EQ(trace.value(u"preview"_s).toString(), each.shown);
  }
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
