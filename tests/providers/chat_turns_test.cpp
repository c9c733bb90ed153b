// The answer's calls as the screen's rows show them: thousands of calls in
// bounded batches row by row, and a file call's tile naming the resolved
// file. What the answer itself holds is the engine's
// (tests/core/agent/conversation_session_turns_test.cpp).
#include <QSignalSpy>

#include <QDir>

#include <gtest/gtest.h>

#include "chat_run_fixture.h"
#include "providers/chat_items_model.h"
#include "providers/tool_trace_rows.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::chatAnswer;
using test::chatText;
using test::toolCallAnswer;
using test::waitFor;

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
};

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

// Streamed text and reasoning tell the answer's row of what they changed
// alone, at the paced notification, and nothing else hears of them: no
// property, no `changed`. The first words, which change what the row shows
// beside them, and a call that starts tell its state too.
TEST_F(ChatTurnsTest, StreamedPartsTellTheirOwnRolesAlone) {
  ManualClock clock;
  server.enqueue(test::ScriptedResponse().header("Content-Type", "text/event-stream").hold());
  ChatProvider &c = make(&clock);
  QCoro::Task<> sending = c.sendAsync(u"想一想再答"_s);
  ASSERT_TRUE(waitFor([&] { return server.requestCount() == 1; }));
  QSignalSpy itemChanges(c.itemsModel(), &QAbstractItemModel::dataChanged);
  QSignalSpy changed(&c, &ChatProvider::changed);
  // The conversation list changes as the send's stores land, whenever
  // that is: it is the one thing besides the parts that may be told.
  QSignalSpy lists(&c, &ChatProvider::conversationsChanged);
  const QList<int> state{ChatItemsModel::StreamingRole, ChatItemsModel::StopReasonRole, ChatItemsModel::LayoutRole,
                         ChatItemsModel::FilesRole};
  struct Step {
    AgentEvent event;
    QList<int> roles;  // told by the notification after it; none: no notification yet
    bool changed;
  };
  const std::vector<Step> steps = {
      {ReasoningDelta{u"先"_s}, QList<int>{ChatItemsModel::ReasoningRole} + state, false},
      {ReasoningDelta{u"想想"_s}, {ChatItemsModel::ReasoningRole}, false},
      {TextDelta{u"答"_s}, QList<int>{ChatItemsModel::AnswerTextRole} + state, false},
      {TextDelta{u"案"_s}, {ChatItemsModel::AnswerTextRole}, false},
      {ToolCallStarted{ToolCall{u"c1"_s, u"get_time"_s, Json::object()}}, state, true},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const Step &step = steps[i];
    itemChanges.clear();
    changed.clear();
    lists.clear();
    clock.advance(ChatProvider::kThrottleMs);
    c.onEvent(step.event);
    clock.advance(ChatProvider::kThrottleMs);
    ASSERT_EQ(itemChanges.count(), 1);
    QList<int> roles = itemChanges.at(0).at(2).value<QList<int>>();
    QList<int> wanted = step.roles;
    std::sort(roles.begin(), roles.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(roles, wanted);
    if (step.changed)
      EXPECT_GT(changed.count(), 0);
    else
      EXPECT_LE(changed.count(), lists.count());
  }
  EXPECT_EQ(lastAnswerRole(ChatItemsModel::TextRole).toString(), u"答案"_s);
  EXPECT_EQ(lastAnswerRole(ChatItemsModel::ReasoningRole).toString(), u"先想想"_s);

  c.stop();
  await(std::move(sending), test::kLongWait);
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

}  // namespace
}  // namespace q7
