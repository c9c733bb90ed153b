/*
 * Checks the items a chat is shown from: how an assistant item takes its defaults, grows by
 * streamed text and gathers tool traces that are finished later by call id. An assistant item is
 * held through a shared pointer, so a change made while it streams reaches every list that holds
 * it. Stop reasons and emptiness are questions asked of the item's present fields.
 */
#include "core/agent/chat_item.h"

#include <gtest/gtest.h>

#include "core/util/clock.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

ToolCall call(const QString &id, const QString &name = u"read_file"_s) { return {.id = id, .name = name}; }

// A failing call carries its reason in the content, the same field a good one uses for its output.
ToolInvocation invocation(const QString &id, bool ok, QStringList notes = {}) {
  return {.call = call(id),
          .result = {.ok = ok, .content = ok ? u"done"_s : u"磁盘满了"_s},
          .elapsed = std::chrono::milliseconds(1234),
          .hookNotes = std::move(notes)};
}

TEST(AssistantItem, DefaultsAndClockTime) {
  ManualClock clock(1'700'000'000'000'999LL);
  // Must stand before the item is made: the item is handed no clock, yet its createdAt is expected
  // to come from this one.
  ScopedClock scoped(clock);
  const AssistantItem item(u"ui_1"_s);
  EXPECT_EQ(item.id(), u"ui_1"_s);
  EXPECT_TRUE(item.text.isEmpty());
  EXPECT_TRUE(item.reasoning.isEmpty());
  EXPECT_TRUE(item.streaming);
  EXPECT_FALSE(item.fromReminder);
  EXPECT_TRUE(item.traces.empty());
  EXPECT_FALSE(item.stopReason.has_value());
  EXPECT_FALSE(item.usage.has_value());
  // The clock counts microseconds and createdAt milliseconds; the odd 999 microseconds are
  // dropped, not rounded up.
  EXPECT_EQ(item.createdAt, 1'700'000'000'000LL);

  // Values given at construction win over the defaults, createdAt over the clock as well.
  const AssistantItem rebuilt(u"msg_x"_s, {.text = u"到点了"_s, .streaming = false, .fromReminder = true, .createdAt = 42});
  EXPECT_EQ(rebuilt.text, u"到点了"_s);
  EXPECT_FALSE(rebuilt.streaming);
  EXPECT_TRUE(rebuilt.fromReminder);
  EXPECT_EQ(rebuilt.createdAt, 42);
}

TEST(AssistantItem, EmptinessCountsLengthsNotTrimmedText) {
  AssistantItem blank(u"a"_s, {.text = u"  "_s});
  EXPECT_FALSE(blank.isEmpty());
  AssistantItem thinking(u"b"_s, {.reasoning = u"…"_s});
  EXPECT_FALSE(thinking.isEmpty());
  AssistantItem tracing(u"c"_s);
  EXPECT_TRUE(tracing.isEmpty());
  // A trace alone makes the item non-empty, even while its call is unfinished and there is no
  // text.
  tracing.traces.emplace_back(call(u"call_0"_s));
  EXPECT_FALSE(tracing.isEmpty());
}

// The first text of a later turn starts a paragraph, so Markdown at its
// start (a heading, a list) stays Markdown; text within a turn joins as it
// comes.
TEST(AssistantItem, ALaterTurnBeginsAParagraph) {
  struct Case {
    const char *name;
    QString before;
    QString delta;
    bool turnStart;
    QString after;
  };
  // The break is filled up to two newlines, not added blindly: text without one gets two, text
  // ending in one gets one more, text ending in two gets none. With no earlier text there is
  // nothing to part from. An empty delta adds no break, so the text that follows must still be
  // passed as the turn's start.
  const Case cases[] = {
      {"within a turn", u"我来看看"_s, u"当前目录。"_s, false, u"我来看看当前目录。"_s},
      {"first text of the run", {}, u"好的。"_s, true, u"好的。"_s},
      {"next turn", u"我来看看当前目录。"_s, u"工具已经跑完了。"_s, true, u"我来看看当前目录。\n\n工具已经跑完了。"_s},
      {"next turn, a heading", u"祝你玩得开心！"_s, u"## 北京一日游建议"_s, true,
       u"祝你玩得开心！\n\n## 北京一日游建议"_s},
      {"earlier text ends its line", u"第一段\n"_s, u"第二段"_s, true, u"第一段\n\n第二段"_s},
      {"earlier text ends its paragraph", u"第一段\n\n"_s, u"第二段"_s, true, u"第一段\n\n第二段"_s},
      {"an empty piece leaves the break for the text", u"第一段"_s, {}, true, u"第一段"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AssistantItem item(u"a"_s, {.text = c.before, .createdAt = 1});
    item.appendText(c.delta, c.turnStart);
    EXPECT_EQ(item.text, c.after);
  }
}

TEST(AssistantItem, StopReasonQuestions) {
  // Reasons are compared with their case, so MAX_TURNS is not a truncation. A missing reason and
  // an empty one both answer no to the two questions.
  const struct {
    std::optional<QString> reason;
    bool truncated;
    bool aborted;
  } cases[] = {
      {std::nullopt, false, false}, {u"stop"_s, false, false},     {u"length"_s, true, false},
      {u"max_turns"_s, true, false}, {u"hook_abort"_s, false, true}, {u"MAX_TURNS"_s, false, false},
      {u""_s, false, false},
  };
  for (const auto &c : cases) {
    AssistantItem item(u"x"_s);
    item.stopReason = c.reason;
    EXPECT_EQ(item.wasTruncated(), c.truncated) << c.reason.value_or(u"<none>"_s).toStdString();
    EXPECT_EQ(item.hookAborted(), c.aborted) << c.reason.value_or(u"<none>"_s).toStdString();
  }
}

TEST(ToolTrace, FinishCopiesTheOutcome) {
  ToolTrace trace(call(u"call_0"_s));
  EXPECT_FALSE(trace.finished());
  EXPECT_FALSE(trace.elapsed.has_value());

  trace.finish(invocation(u"call_0"_s, false));
  ASSERT_TRUE(trace.finished());
  EXPECT_FALSE(trace.result->ok);
  EXPECT_EQ(trace.result->content, u"磁盘满了"_s);
  EXPECT_EQ(trace.elapsed, std::chrono::milliseconds(1234));
  EXPECT_TRUE(trace.hookNotes.isEmpty());
  // The notes are the trace's own list, so more can be added after the outcome is in.
  trace.hookNotes.append(u"later"_s);  // still growable
  EXPECT_EQ(trace.hookNotes.size(), 1);

  ToolTrace noted(call(u"call_1"_s));
  noted.finish(invocation(u"call_1"_s, true, {u"一"_s, u"二"_s}));
  EXPECT_EQ(noted.hookNotes, (QStringList{u"一"_s, u"二"_s}));
}

TEST(AssistantItem, FinishTraceFindsTheFirstTraceWithTheCallId) {
  AssistantItem item(u"ui"_s);
  item.traces.emplace_back(call(u"call_0"_s));
  item.traces.emplace_back(call(u"call_1"_s));
  // The same id twice: one invocation must finish a single trace, the earlier one, and leave this
  // one open.
  item.traces.emplace_back(call(u"call_1"_s));

  EXPECT_TRUE(item.finishTrace(invocation(u"call_1"_s, true)));
  EXPECT_FALSE(item.traces[0].finished());
  EXPECT_TRUE(item.traces[1].finished());
  EXPECT_FALSE(item.traces[2].finished());

  // An id without a trace is reported by false; no trace is made for it.
  EXPECT_FALSE(item.finishTrace(invocation(u"call_9"_s, true)));
}

TEST(ChatItem, SharedAssistantItemsChangeForEveryHolder) {
  auto assistant = std::make_shared<AssistantItem>(u"ui_a"_s);
  std::vector<ChatItem> items{UserItem{.id = u"msg_u"_s, .text = u"hi"_s}, assistant};
  // Copying the vector copies the pointer, not the assistant item, and const guards the list but
  // not what it points to. The text added below is therefore seen through this copy. A UserItem is
  // held by value and would not be shared so.
  const std::vector<ChatItem> screenCopy = items;
  assistant->text += u"你好"_s;
  EXPECT_EQ(std::get<std::shared_ptr<AssistantItem>>(screenCopy[1])->text, u"你好"_s);
  EXPECT_EQ(chatItemId(items[0]), u"msg_u"_s);
  EXPECT_EQ(chatItemId(items[1]), u"ui_a"_s);
}

}  // namespace
}  // namespace q7
