#include "core/agent/context_fit.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/files/file_policy.h"
#include "core/code/path_resolver.h"
#include "core/tools/builtin/read_file_tool.h"
#include "core/files/file_context_ledger.h"
#include "core/tools/tool_registry.h"
#include "core/util/clock.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

const QString kGenericStub = u"（这条工具结果早先已经给过你，为了省上下文略去了，原文 %1 字）"_s;
const QString kImageNote = u"\n（这里原本附了一张截图，为了省上下文去掉了。要看就再拍一张。）"_s;

ChatMessage user(const QString &text) { return ChatMessage::user(text); }
ChatMessage assistant(const QString &text) { return ChatMessage::assistant(text); }
ChatMessage calling(const QString &id, const QString &tool, Json arguments = Json::object()) {
  return ChatMessage::assistant(u""_s, {.toolCalls = QList<ToolCall>{{id, tool, std::move(arguments)}}});
}
ChatMessage result(const QString &id, const QString &text, const QString &tool = u"read_file"_s) {
  return ChatMessage::toolResult(text, id, tool);
}
ChatMessage screenshot(Role role, const QString &text) {
  ChatMessage message = ChatMessage::user(text);
  message.role = role;
  message.images = {{u"AAAA"_s, u"image/png"_s}};
  return message;
}

// One line per message, so a failed comparison reads as the conversation.
QStringList shape(const QList<ChatMessage> &messages) {
  QStringList lines;
  for (const ChatMessage &m : messages) {
    QString line = roleName(m.role) + u":"_s + (m.content.size() > 40 ? u"<%1 units>"_s.arg(m.content.size()) : m.content);
    if (m.toolCalls) {
      for (const ToolCall &call : *m.toolCalls) line += u" ["_s + call.id + u"]"_s;
    }
    if (!m.images.isEmpty()) line += u" +%1 image"_s.arg(m.images.size());
    lines << line;
  }
  return lines;
}

TEST(ContextFit, EstimateCountsContentCallsImagesAndAFixedCost) {
  struct Case {
    ChatMessage message;
    qint64 tokens;
  } cases[] = {
      {user(u""_s), 4},
      {user(u"abcde"_s), 3 + 4},
      {user(u"ab"_s), 2 + 4},               // 1.2 rounds up
      {user(u"你好世界呀"_s), 3 + 4},        // UTF-16 units, not bytes
      {user(u"😀"_s), 2 + 4},               // a surrogate pair is two units
      // "read_file" (9) + {"path":"/a"} (13) = 22 units -> 13.2 -> 14
      {calling(u"c"_s, u"read_file"_s, {{"path", "/a"}}), 14 + 4},
      {screenshot(Role::user, u"abcde"_s), 3 + 1600 + 4},
  };
  for (const auto &c : cases) EXPECT_EQ(estimateTokens(c.message), c.tokens) << c.message.content.toStdString();
  EXPECT_EQ(estimateTokens(QList<ChatMessage>{}), 0);
  EXPECT_EQ(estimateTokens(QList<ChatMessage>{user(u"abcde"_s), user(u""_s)}), 11);
  // Integer rounding agrees with ceil(c * 0.6) everywhere.
  for (qint64 units = 0; units < 2000; ++units) {
    ASSERT_EQ(estimateTokens(user(QString(units, u'x'))), static_cast<qint64>(std::ceil(units * 0.6)) + 4);
  }
}

TEST(ContextFit, NothingToDoLeavesTheListAsItWas) {
  QList<ChatMessage> messages = {ChatMessage::system(u"s"_s), user(QString(5000, u'x')), assistant(u"ok"_s)};
  for (qint64 budget : {qint64(0), qint64(-5), estimateTokens(messages), qint64(1'000'000)}) {
    BudgetFit fit = fitWithDropped(messages, budget);
    EXPECT_FALSE(fit.changed) << budget;
    EXPECT_TRUE(fit.dropped.isEmpty());
    EXPECT_EQ(fit.kept, messages);
  }
  EXPECT_TRUE(fitWithDropped(messages, estimateTokens(messages) - 1).changed);
}

// A conversation of three turns, each reading a file: system, then per turn
// user, assistant call, tool result of `big` units, assistant answer.
QList<ChatMessage> threeTurns(qsizetype big) {
  QList<ChatMessage> messages = {ChatMessage::system(u"你是 Q7"_s)};
  for (int turn = 1; turn <= 3; ++turn) {
    const QString id = u"call_%1"_s.arg(turn);
    messages << user(u"第%1问"_s.arg(turn)) << calling(id, u"read_file"_s, {{"path", u"/p/%1.txt"_s.arg(turn).toStdString()}})
             << result(id, QString(big, u'r')) << assistant(u"第%1答"_s.arg(turn));
  }
  return messages;
}

TEST(ContextFit, OldToolResultsAreStubbedBeforeAnyTurnIsDropped) {
  // Index 3 is the only result outside the last eight messages.
  const QList<ChatMessage> messages = threeTurns(3000);
  QList<ChatMessage> expected = messages;
  expected[3] = messages[3].copyWith(kGenericStub.arg(3000));
  const BudgetFit fit = fitWithDropped(messages, estimateTokens(expected));
  EXPECT_TRUE(fit.changed);
  EXPECT_TRUE(fit.dropped.isEmpty());
  EXPECT_EQ(fit.kept, expected);
  // The stub keeps everything but the content.
  EXPECT_EQ(fit.kept[3].id, messages[3].id);
  EXPECT_EQ(fit.kept[3].createdAt, messages[3].createdAt);
  EXPECT_EQ(fit.kept[3].toolCallId, u"call_1"_s);
  EXPECT_EQ(fit.kept[3].toolName, u"read_file"_s);
  EXPECT_EQ(fitToBudget(messages, estimateTokens(expected)), expected);
}

TEST(ContextFit, StubsComeFromTheFileLedgerByThePathTheToolResolved) {
  ManualClock clock;
  FileContextLedger files(&clock);
  files.noteRead(u"/p/1.txt"_s, 3000, u"3000-0badf00d"_s);
  ToolRegistry tools;
  tools.registerTool(std::make_shared<ReadFileTool>(
      std::make_shared<PathResolver>(Environment{{u"HOME"_s, u"/p"_s}}, u"/p"_s, KnownFolderMap{}, PathStyle::posix),
      std::make_shared<FilePolicy>(FilePolicy::standard({}, PathStyle::posix))));
  const auto tight = [](const QList<ChatMessage> &messages) { return estimateTokens(messages) - 1; };
  // The ledger holds the file by the path read_file acted on; the call may
  // have spelled it any way the tool resolves.
  for (const char *spelling : {"/p/1.txt", "~/1.txt", "~/q/../1.txt", "/p/./1.txt", "/p//1.txt"}) {
    SCOPED_TRACE(spelling);
    QList<ChatMessage> messages = threeTurns(3000);
    messages[2] = calling(u"call_1"_s, u"read_file"_s, {{"path", spelling}});
    EXPECT_EQ(fitWithDropped(messages, tight(messages), &files, &tools).kept[3].content, files.stubFor(u"/p/1.txt"_s));
  }

  // A path the ledger does not know, one the tool cannot resolve, a call
  // without a text path or of a tool not registered give the generic stub
  // with the full length.
  QList<ChatMessage> messages = threeTurns(3000);
  FileContextLedger other(&clock);
  other.noteRead(u"/elsewhere"_s, 1, u"x"_s);
  EXPECT_EQ(fitWithDropped(messages, tight(messages), &other, &tools).kept[3].content, kGenericStub.arg(3000));
  for (const Json &arguments : {Json{{"path", 7}}, Json{{"path", "1.txt"}}}) {
    messages[2] = calling(u"call_1"_s, u"read_file"_s, arguments);
    EXPECT_EQ(fitWithDropped(messages, tight(messages), &files, &tools).kept[3].content, kGenericStub.arg(3000));
  }
  messages[2] = calling(u"call_1"_s, u"read_notes"_s, {{"path", "/p/1.txt"}});
  EXPECT_EQ(fitWithDropped(messages, tight(messages), &files, &tools).kept[3].content, kGenericStub.arg(3000));
}

TEST(ContextFit, OnlyResultsLongerThan200UnitsAreStubbed) {
  struct Case {
    qsizetype length;
    bool stubbed;
  } cases[] = {{200, false}, {201, true}};
  for (const auto &c : cases) {
    QList<ChatMessage> messages = threeTurns(c.length);
    // Far too small: everything possible happens, turns are dropped too.
    const BudgetFit fit = fitWithDropped(messages, 1);
    ASSERT_EQ(fit.dropped.size(), 8) << c.length;
    EXPECT_EQ(fit.dropped[2].content, c.stubbed ? kGenericStub.arg(c.length) : QString(c.length, u'r')) << c.length;
  }
}

TEST(ContextFit, WholeTurnsGoOldestFirstAndTheLastUserTurnStays) {
  const QList<ChatMessage> messages = threeTurns(3000);
  struct Case {
    const char *name;
    qint64 budget;
    qsizetype droppedCount;
  } cases[] = {
      // Stubbing alone is not enough by one token: the first turn goes.
      {"one turn", estimateTokens(messages) - estimateTokens(messages[3]) + estimateTokens(messages[3].copyWith(kGenericStub.arg(3000))) - 1, 4},
      {"two turns", estimateTokens(messages.mid(9)) + estimateTokens(messages[0]), 8},
      // The last user turn alone is over the budget: it is sent whole.
      {"last turn alone", 1, 8},
  };
  for (const auto &c : cases) {
    const BudgetFit fit = fitWithDropped(messages, c.budget);
    EXPECT_TRUE(fit.changed) << c.name;
    ASSERT_EQ(fit.dropped.size(), c.droppedCount) << c.name;
    QList<ChatMessage> expectedKept = {messages[0]};
    expectedKept += messages.mid(1 + c.droppedCount);
    EXPECT_EQ(shape(fit.kept), shape(expectedKept)) << c.name;
    EXPECT_EQ(fit.kept.first().role, Role::system);
    // The dropped run is what the fit saw, stubs included.
    EXPECT_EQ(fit.dropped.first().content, u"第1问"_s) << c.name;
    EXPECT_EQ(fit.dropped[2].content, kGenericStub.arg(3000)) << c.name;
  }
}

TEST(ContextFit, ResultsAmongTheLastEightAreNeverStubbed) {
  // Nothing is old enough to stub: a tight budget drops turns instead.
  QList<ChatMessage> messages = {user(u"早"_s), calling(u"a"_s, u"run_command"_s), result(u"a"_s, QString(900, u'x')),
                                 user(u"中"_s), calling(u"b"_s, u"run_command"_s), result(u"b"_s, QString(900, u'y')),
                                 user(u"晚"_s), assistant(u"好"_s)};
  const BudgetFit fit = fitWithDropped(messages, estimateTokens(messages) - 1);
  EXPECT_EQ(shape(fit.dropped), shape(messages.mid(0, 3)));
  EXPECT_EQ(fit.dropped[2].content.size(), 900);
  EXPECT_EQ(shape(fit.kept), shape(messages.mid(3)));  // no system message: nothing is put in front
  EXPECT_EQ(fit.kept[2].content.size(), 900);
}

TEST(ContextFit, ImagesOverTheBudgetDropWholeTurns) {
  // Images are never stubbed by the fit; 1600 tokens each push out old turns.
  const QList<ChatMessage> messages = {ChatMessage::system(u"s"_s), screenshot(Role::user, u"看这个"_s), assistant(u"嗯"_s),
                                       screenshot(Role::user, u"这个呢"_s), assistant(u"好"_s)};
  const BudgetFit fit = fitWithDropped(messages, 2000);
  EXPECT_EQ(shape(fit.dropped), shape(messages.mid(1, 2)));
  EXPECT_EQ(shape(fit.kept), (QStringList{u"system:s"_s, u"user:这个呢 +1 image"_s, u"assistant:好"_s}));
}

TEST(TrimHistory, KeepsTheLatestMessagesFromAUserMessage) {
  const QList<ChatMessage> history = {user(u"u0"_s), calling(u"c"_s, u"t"_s), result(u"c"_s, u"r"_s),
                                      assistant(u"a3"_s), user(u"u4"_s), assistant(u"a5"_s)};
  struct Case {
    std::optional<int> limit;
    qsizetype from;
  } cases[] = {{std::nullopt, 0}, {0, 0}, {-1, 0}, {6, 0}, {7, 0}, {1, 4}, {2, 4},
               {3, 0}};  // position 3 is an assistant message: walk back to the user at 0
  for (const auto &c : cases) {
    const MessagesEdit edit = trimHistory(history, c.limit);
    EXPECT_EQ(edit.messages, history.mid(c.from)) << c.limit.value_or(-99);
    EXPECT_EQ(edit.changed, c.from != 0) << c.limit.value_or(-99);
  }
}

TEST(TrimOldImages, OnlyTheLastTwoImageMessagesKeepTheirImages) {
  const QList<ChatMessage> two = {screenshot(Role::user, u"a"_s), assistant(u"x"_s), screenshot(Role::tool, u"b"_s)};
  EXPECT_FALSE(trimOldImages(two).changed);
  EXPECT_EQ(trimOldImages(two).messages, two);

  const QList<ChatMessage> three = {screenshot(Role::user, u"第一张"_s), assistant(u"x"_s),
                                    screenshot(Role::assistant, u"第二张"_s), screenshot(Role::tool, u""_s)};
  const MessagesEdit edit = trimOldImages(three);
  EXPECT_TRUE(edit.changed);
  EXPECT_EQ(shape(edit.messages), (QStringList{u"user:第一张\n（这里原本附了一张截图，为了省上下文去掉了。要看就再拍一张。）"_s, u"assistant:x"_s,
                                              u"assistant:第二张 +1 image"_s, u"tool: +1 image"_s}));
  EXPECT_EQ(edit.messages[0].id, three[0].id);
  EXPECT_EQ(edit.messages[0].content, u"第一张"_s + kImageNote);
  EXPECT_TRUE(three[0].images.size() == 1);  // the input is untouched
}

TEST(SanitizeHistory, UnpairedCallsAndResultsAreRemoved) {
  ChatMessage both = ChatMessage::assistant(
      u"两个"_s, {.toolCalls = QList<ToolCall>{{u"k"_s, u"t"_s, Json::object()}, {u"lost"_s, u"t"_s, Json::object()}}});
  ChatMessage orphanResult = result(u"x"_s, u"没有来处"_s);
  orphanResult.toolCallId.reset();
  const QList<ChatMessage> history = {
      user(u"u"_s),
      result(u"early"_s, u"先于调用"_s),  // answers a call that only comes later
      calling(u"early"_s, u"t"_s),
      both,
      result(u"k"_s, u"ok"_s),
      orphanResult,
      result(u"nobody"_s, u"无人调用"_s),
      assistant(u"完"_s),
  };
  const MessagesEdit edit = sanitizeHistory(history);
  EXPECT_TRUE(edit.changed);
  EXPECT_EQ(shape(edit.messages), (QStringList{u"user:u"_s, u"assistant:"_s, u"assistant:两个 [k]"_s, u"tool:ok"_s, u"assistant:完"_s}));
  EXPECT_FALSE(edit.messages[1].toolCalls.has_value());  // none, not an empty list
  EXPECT_EQ(edit.messages[1].id, history[2].id);

  const QList<ChatMessage> paired = {user(u"u"_s), calling(u"c"_s, u"t"_s), result(u"c"_s, u"r"_s), assistant(u"a"_s)};
  EXPECT_FALSE(sanitizeHistory(paired).changed);
  EXPECT_EQ(sanitizeHistory(paired).messages, paired);
}

}  // namespace
}  // namespace q7
