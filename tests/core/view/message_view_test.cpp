/*
 * Checks the functions that turn message data into what a chat card shows: formatted numbers,
 * one-line summaries and the flags that decide the card's layout. No widget is created:
 * answerLayout reads an AssistantItem built by hand and returns its decisions as plain values to
 * compare. The formats reappear inside the longer lines, so a usage line carries short counts and
 * an attachment line a byte size. Expected strings are matched exactly, and a changed space,
 * separator or Chinese word fails a test just as a wrong number does.
 */
#include <gtest/gtest.h>

#include "core/view/chat_formats.h"
#include "core/view/message_view.h"

namespace q7::view {
namespace {

using namespace Qt::StringLiterals;
using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(ChatFormats, CountsDurationsAndSizes) {
  struct Case {
    qint64 n;
    const char *shortText;
    // Seconds begin at 100 ms, which prints 0.1s, and long times stay in seconds: 1048576 prints
    // 1049s, with no minutes.
    const char *duration;  // n as milliseconds
    const char *bytes;
    // Coarser than the bytes column below 1 MB, where KB are whole, and finer above it, where one
    // decimal stays: 1536 is 2 KB here against 1.5 KB, and 52428800 is 50.0 MB against 50 MB.
    const char *size;
  };
  // Rows sit on both sides of each change of unit or precision. The form is chosen from the value
  // before rounding: 9960 is below 10000, keeps its decimal and rounds up to 10.0k, while 10000
  // itself prints 10k. In the same way 10239 bytes are 9.999 KB and print 10.0 KB, and 1048575
  // bytes print 1024 KB instead of moving up to 1.0 MB.
  const Case cases[] = {
      {0, "0", "0ms", "0 B", "0 B"},
      {42, "42", "42ms", "42 B", "42 B"},
      {99, "99", "99ms", "99 B", "99 B"},
      {100, "100", "0.1s", "100 B", "100 B"},
      {999, "999", "1.0s", "999 B", "999 B"},
      {1023, "1.0k", "1.0s", "1023 B", "1023 B"},
      {1024, "1.0k", "1.0s", "1.0 KB", "1 KB"},
      {1234, "1.2k", "1.2s", "1.2 KB", "1 KB"},
      {1536, "1.5k", "1.5s", "1.5 KB", "2 KB"},
      {9960, "10.0k", "10.0s", "9.7 KB", "10 KB"},
      {10000, "10k", "10s", "9.8 KB", "10 KB"},
      {10239, "10k", "10s", "10.0 KB", "10 KB"},
      {10240, "10k", "10s", "10 KB", "10 KB"},
      {12500, "13k", "13s", "12 KB", "12 KB"},
      {15000, "15k", "15s", "15 KB", "15 KB"},
      {1048575, "1049k", "1049s", "1024 KB", "1024 KB"},
      {1048576, "1049k", "1049s", "1.0 MB", "1.0 MB"},
      {1572864, "1573k", "1573s", "1.5 MB", "1.5 MB"},
      {52428800, "52429k", "52429s", "50 MB", "50.0 MB"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(shortCount(c.n), QString::fromUtf8(c.shortText));
    EXPECT_EQ(formatDuration(milliseconds(c.n)), QString::fromUtf8(c.duration));
    EXPECT_EQ(prettyBytes(c.n), QString::fromUtf8(c.bytes));
    EXPECT_EQ(prettySize(c.n), QString::fromUtf8(c.size));
  }
  // Parts of a millisecond are cut, not rounded.
  EXPECT_EQ(formatDuration(microseconds(99'999)), u"99ms"_s);
}

TEST(MessageView, ToolPreviewTakesTheFirstUsableArgument) {
  struct Case {
    const char *arguments;
    // nullopt means that no argument was usable; a blank string is passed over, not returned as an
    // empty preview.
    std::optional<QString> preview;
  };
  // Preference follows the function's own order of keys, not the order in the JSON: command wins
  // although url is written first. A number or an array is skipped even under a known key, an
  // unknown key is ignored, and a value that is not an object gives nothing. The raw literals
  // leave \n and \t as JSON escapes, so real line breaks and tabs appear only after parsing, where
  // each run of whitespace becomes one space.
  const Case cases[] = {
      {R"({"path": "  my\n  notes.md \t"})", u"my notes.md"_s},
      {R"({"command": "   ", "path": "a.txt"})", u"a.txt"_s},
      {R"({"url": "https://x", "command": "ls -la"})", u"ls -la"_s},
      {R"({"id": 42})", std::nullopt},
      {R"({"query": ["a"], "id": "t1"})", u"t1"_s},
      {R"({"other": "x"})", std::nullopt},
      {R"({})", std::nullopt},
      {R"("just text")", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arguments);
    // The parse result is dereferenced without a check, so each row has to be valid JSON.
    EXPECT_EQ(toolPreview(*parseJson(QString::fromUtf8(c.arguments))), c.preview);
  }
}

TEST(MessageView, AnswerLayoutDecidesSlotNoticesAndFooter) {
  struct Case {
    const char *name;
    QString text;
    QString reasoning;
    bool streaming;
    bool trace;
    std::optional<QString> stop;
    std::optional<UsageChunk> usage;
    // Dots need a streaming answer with nothing in it yet; reasoning or a tool call turns them
    // into empty. Text that is not empty selects body, even if it is a single space.
    BodySlot body;
    // Copy needs a finished answer with more than whitespace in it. The footer needs copy or a
    // usage line, so blank text with usage gets a footer without a copy control. Neither appears
    // while streaming, even if usage is already known.
    bool footer, copy, truncated, hook;
    QString usageLine;
    bool hidden;  // nothing to show: no card at all
  };
  // Input 1234 and output 999 give 1.2k and 999; the zero in third place adds no cache part to the
  // line.
  const UsageChunk usage{1234, 999, 0};
  // A card is hidden when it is finished and has neither text, usage nor a notice. The stop reason
  // matters only if it brings a notice: stopped leaves the empty card hidden, while max_turns
  // keeps it visible for the truncation notice.
  const Case cases[] = {
      {"streaming, nothing yet", {}, {}, true, false, {}, {}, BodySlot::dots, false, false, false, false, {}, false},
      {"reasoning arrived", {}, u"hm"_s, true, false, {}, {}, BodySlot::empty, false, false, false, false, {}, false},
      {"tool call arrived", {}, {}, true, true, {}, {}, BodySlot::empty, false, false, false, false, {}, false},
      {"streaming text has no footer", u"hi"_s, {}, true, false, {}, usage, BodySlot::body, false, false, false, false,
       {}, false},
      {"finished text", u"hi"_s, {}, false, false, u"stop"_s, {}, BodySlot::body, true, true, false, false, {}, false},
      {"blank text with usage", u"  \n"_s, {}, false, false, {}, usage, BodySlot::body, true, false, false, false,
       u"输入 1.2k · 输出 999"_s, false},
      {"blank text without usage", u" "_s, {}, false, false, {}, {}, BodySlot::body, false, false, false, false, {},
       false},
      {"finished and empty", {}, {}, false, false, {}, {}, BodySlot::empty, false, false, false, false, {}, true},
      {"failed before a word", {}, {}, false, false, u"stopped"_s, {}, BodySlot::empty, false, false, false, false, {},
       true},
      {"empty, but its usage counts", {}, {}, false, false, u"stopped"_s, usage, BodySlot::empty, true, false, false,
       false, u"输入 1.2k · 输出 999"_s, false},
      {"empty at the turn limit", {}, {}, false, false, u"max_turns"_s, {}, BodySlot::empty, false, false, true, false,
       {}, false},
      {"empty after a hook's abort", {}, {}, false, true, u"hook_abort"_s, {}, BodySlot::empty, false, false, false,
       true, {}, false},
      {"max turns", u"a"_s, {}, false, false, u"max_turns"_s, {}, BodySlot::body, true, true, true, false, {}, false},
      {"length", u"a"_s, {}, false, false, u"length"_s, {}, BodySlot::body, true, true, true, false, {}, false},
      {"hook abort", u"a"_s, {}, false, false, u"hook_abort"_s, {}, BodySlot::body, true, true, false, true, {}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AssistantItem item(u"a1"_s, {.text = c.text, .reasoning = c.reasoning, .streaming = c.streaming, .createdAt = 1});
    // The call's id, name and arguments play no part in the expectations; what counts is that the
    // list of traces is no longer empty.
    if (c.trace) item.traces.emplace_back(ToolCall{u"c1"_s, u"get_time"_s, Json::object()});
    item.stopReason = c.stop;
    item.usage = c.usage;
    const AnswerLayout layout = answerLayout(item);
    EXPECT_EQ(layout.body, c.body);
    EXPECT_EQ(layout.footer, c.footer);
    EXPECT_EQ(layout.copy, c.copy);
    EXPECT_EQ(layout.truncatedNotice, c.truncated);
    EXPECT_EQ(layout.hookNotice, c.hook);
    EXPECT_EQ(layout.usageLine, c.usageLine);
    EXPECT_EQ(layout.hidden, c.hidden);
  }
  // What a reminder said always shows its label.
  AssistantItem reminder(u"r1"_s, {.streaming = false, .fromReminder = true, .createdAt = 1});
  // Without fromReminder this item would match the row "finished and empty" and be hidden.
  EXPECT_FALSE(answerLayout(reminder).hidden);
}

// A running call says it runs; one that waits for the user's approval says
// so; a finished one names its tool.
TEST(MessageView, ToolLineFollowsTheCall) {
  EXPECT_EQ(toolLine(u"跑命令"_s, false, false), u"正在跑命令"_s);
  EXPECT_EQ(toolLine(u"跑命令"_s, false, true), u"等你确认跑命令"_s);
  EXPECT_EQ(toolLine(u"跑命令"_s, true, false), u"跑命令"_s);
  // The finished flag is looked at first, so an approval flag that is still set does not change
  // the line.
  EXPECT_EQ(toolLine(u"跑命令"_s, true, true), u"跑命令"_s);
}

TEST(MessageView, ReasoningUsageAndGaps) {
  AssistantItem blank(u"a"_s, {.reasoning = u" \n\t \n"_s, .createdAt = 1});
  EXPECT_TRUE(answerLayout(blank).reasoning.isEmpty());
  AssistantItem padded(u"b"_s, {.reasoning = u"\n\n first\n\nsecond \n\n"_s, .createdAt = 1});
  // Only the outer whitespace goes; the blank line between the two paragraphs has to survive.
  EXPECT_EQ(answerLayout(padded).reasoning, u"first\n\nsecond"_s);

  EXPECT_EQ(usageLine({15000, 10000, 0}), u"输入 15k · 输出 10k"_s);
  // The third number is the cache count, shown only when it is not zero.
  EXPECT_EQ(usageLine({999, 9960, 1234}), u"输入 999 · 输出 10.0k · 缓存 1.2k"_s);

  EXPECT_EQ(gapAbove(0, true), 0);
  EXPECT_EQ(gapAbove(0, false), 0);
  // The first item has no gap whatever the flag says; from the second on, the flag chooses between
  // 24 and 16.
  EXPECT_EQ(gapAbove(1, true), 24);
  EXPECT_EQ(gapAbove(1, false), 16);
}

TEST(MessageView, AttachmentMetaLine) {
  EXPECT_EQ(attachmentMeta(0, false), QString());
  EXPECT_EQ(attachmentMeta(0, true), u"只看了一部分"_s);
  // The separator appears only between two parts. A size of 0 is left out, so the note stands
  // alone, and with neither part the result is empty.
  EXPECT_EQ(attachmentMeta(1536, true), u"1.5 KB · 只看了一部分"_s);
  EXPECT_EQ(attachmentMeta(512, false), u"512 B"_s);
}

TEST(MessageView, DoubtLinesLoseTheirMarks) {
  // Marks and spaces are stripped from the start of a line as a run, so "•·" goes as a whole.
  // Lines with nothing left are dropped, and a dash inside a line stays, as in "a - b" below.
  EXPECT_EQ(doubtLines(u"- first\n* second\n\n  •· third  \n"_s), (QStringList{u"first"_s, u"second"_s, u"third"_s}));
  EXPECT_EQ(doubtLines(u"-\n * \n"_s), QStringList());
  EXPECT_EQ(doubtLines(std::nullopt), QStringList());
  EXPECT_EQ(doubtLines(u"a - b"_s), QStringList{u"a - b"_s});
}

TEST(MessageView, QueueCounts) {
  using C = UnattendedConclusion;
  // A partial result counts towards the total only: one of each gives 3 items, 1 done and 1
  // failed, so the parts need not add up to the total.
  const QueueTally mixed = tallyQueue({{u"a"_s, C::done}, {u"b"_s, C::partial}, {u"c"_s, C::failed}});
  EXPECT_EQ(queueLine(mixed), u"3 件 · 完成 1 · 没成 1"_s);
  const QueueTally allDone = tallyQueue({{u"a"_s, C::done}, {u"b"_s, C::done}, {u"c"_s, C::done}});
  EXPECT_EQ(queueLine(allDone), u"3 件 · 完成 3"_s);
  // The done count is printed even at zero, whereas the failed count disappears at zero.
  EXPECT_EQ(queueLine(tallyQueue({{u"a"_s, C::partial}})), u"1 件 · 完成 0"_s);
}

}  // namespace
}  // namespace q7::view
