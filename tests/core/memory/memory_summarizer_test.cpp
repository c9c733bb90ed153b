/*
 * Follows a conversation through the summariser: the transcript is built from the messages, sent
 * to a scripted model after a fixed instruction, and the reply is parsed into items that are saved
 * to a memory store. The static steps are tested alone first, then the whole path against a local
 * HTTP server with an in-memory store. Broken transfers and server errors end in a count of 0,
 * while a reply with members of the wrong type throws. A separate schedule decides after which
 * runs a summary is due.
 */
#include "core/memory/memory_summarizer.h"

#include <gtest/gtest.h>

#include "core/memory/memory_store.h"
#include "core/util/errors.h"
#include "support/scripted_model.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::ScriptedHttpServer;
using test::ScriptedResponse;

// Memories in a list; a save of the content in refuse fails.
class ListMemory : public MemoryStore {
 public:
  // Hands out a copy, so a save made while the caller walks the list doesn't disturb it.
  QCoro::Task<QList<MemoryEntry>> all() override {
    QList<MemoryEntry> copy = entries;
    co_return copy;
  }
  QCoro::Task<int> count() override { co_return int(entries.size()); }
  QCoro::Task<> close() override { co_return; }
  QList<MemoryEntry> entries;
  QString refuse;

 protected:
  // The refusal comes before any change, so a failed save leaves the list as it was. Saving a
  // known id replaces the old entry and moves it to the end.
  QCoro::Task<> saveEntry(MemoryEntry entry) override {
    if (entry.content == refuse) throw StateError(u"写不进去"_s);
    entries.removeIf([&](const MemoryEntry &e) { return e.id == entry.id; });
    entries.append(entry);
    co_return;
  }
  QCoro::Task<> removeEntry(QString id) override {
    entries.removeIf([&](const MemoryEntry &e) { return e.id == id; });
    co_return;
  }
};

// Sets just role and content, without the constructors that stamp an id and a time; the summariser
// is tested on those two fields.
ChatMessage said(Role role, const QString &text) {
  ChatMessage m;
  m.role = role;
  m.content = text;
  return m;
}

// The kinds and the limit of three named in this text have to agree with what parseSummary
// accepts, or the model's items would be dropped.
TEST(MemorySummarizer, InstructionIsFiveLines) {
  const QStringList lines = MemorySummarizer::instruction().split(u'\n');
  ASSERT_EQ(lines.size(), 5);
  EXPECT_EQ(lines[0], u"你是一个记忆整理器。阅读下面这段对话，挑出**值得长期记住**的信息：用户的偏好、身份、在做的事、重要的人和日期、明确说过的结论。"_s);
  EXPECT_EQ(lines[1], u"不要总结聊天过程，不要记\"用户问了一个问题\"这种话。"_s);
  EXPECT_EQ(lines[3], u"[{\"content\":\"一句话，站在第三人称写\",\"kind\":\"fact|preference|event|relation|summary\","
                      "\"subject\":\"关于谁/关于什么\",\"importance\":1到5的整数}]"_s);
  EXPECT_EQ(lines[4], u"没有值得记的就输出 []。最多 3 条，每条不超过 60 个字。"_s);
}

TEST(MemorySummarizer, TranscriptKeepsTheNewestLinesThatFit) {
  // User and assistant messages are kept, trimmed and labelled. System, tool and blank ones leave
  // no line at all.
  EXPECT_EQ(MemorySummarizer::buildTranscript({said(Role::system, u"规则"_s), said(Role::user, u"  我叫小王 "_s),
                                               said(Role::tool, u"结果"_s), said(Role::assistant, u"好的"_s),
                                               said(Role::user, u" \n "_s)}),
            u"用户：我叫小王\n助手：好的"_s);
  // "用户：" and 5,997 units is 6,000 exactly: kept; one more unit is not.
  const QString fits(5997, u'x');
  // The newest message fills the limit by itself (3 + 5,997), so the older one is left out. A
  // newest message that is too long is not cut: the transcript comes out empty.
  EXPECT_EQ(MemorySummarizer::buildTranscript({said(Role::user, u"旧"_s), said(Role::user, fits)}), u"用户："_s + fits);
  EXPECT_EQ(MemorySummarizer::buildTranscript({said(Role::user, fits + u"x"_s)}), u""_s);
}

TEST(MemorySummarizer, ParsesAtMostThreeItems) {
  struct Case {
    const char *name;
    QString text;
    QList<SummaryItem> items;
  };
  const QString item = uR"({"content": "用户住在杭州", "kind": "fact", "subject": "用户", "importance": 4})"_s;
  const SummaryItem parsed{u"用户住在杭州"_s, u"fact"_s, u"用户"_s, 4};
  // The array is taken from between the brackets, so talk around it does no harm, and missing or
  // reversed brackets or bad JSON give an empty list. Importance is rounded and then held to 1 to
  // 5: 4.6 gives 5, 0 gives 1. With 1e300 the clamp has to come before the conversion to int,
  // which is undefined out of range. The limit of three counts kept items, not elements: in
  // "skipped elements" the fourth and sixth still come through.
  const QList<Case> cases{
      {"text around the array", u"好的：\n["_s + item + u"]\n以上。"_s, {parsed}},
      {"empty array", u"[]"_s, {}},
      {"no array", u"没什么"_s, {}},
      {"brackets reversed", u"] ["_s, {}},
      {"not JSON", u"[oops]"_s, {}},
      {"four items", u"["_s + item + u","_s + item + u","_s + item + u","_s + item + u"]"_s, {parsed, parsed, parsed}},
      {"importance", uR"([{"content": "a", "importance": 4.6}, {"content": "b", "importance": 0},
                          {"content": "c", "importance": 9}, {"content": "d", "importance": "4"}])"_s,
       {{u"a"_s, u"fact"_s, std::nullopt, 5}, {u"b"_s, u"fact"_s, std::nullopt, 1}, {u"c"_s, u"fact"_s, std::nullopt, 5}}},
      {"huge importance", uR"([{"content": "a", "importance": 1e300}, {"content": "b", "importance": -1e300}])"_s,
       {{u"a"_s, u"fact"_s, std::nullopt, 5}, {u"b"_s, u"fact"_s, std::nullopt, 1}}},
      {"skipped elements", uR"([1, {"content": "  "}, {"content": "x", "kind": "habit"}, {"content": " ok ", "subject": " 我 "},
                               {"content": null, "kind": null}, {"kind": null, "subject": null, "content": "n"}])"_s,
       {{u"ok"_s, u"fact"_s, u"我"_s, 3}, {u"n"_s, u"fact"_s, std::nullopt, 3}}},
      {"content of 200", u"[{\"content\": \""_s + QString(200, u'字') + u"\"}, {\"content\": \""_s + QString(201, u'字') +
                             u"\"}]"_s,
       {{QString(200, u'字'), u"fact"_s, std::nullopt, 3}}},
  };
  for (const Case &c : cases) EXPECT_EQ(MemorySummarizer::parseSummary(c.text), c.items) << c.name;

  // A member of the wrong type condemns the whole reply, whereas an unknown kind or blank content
  // costs just that element.
  for (const QString &wrong : {uR"([{"content": 5}])"_s, uR"([{"content": "a", "kind": 1}])"_s,
                               uR"([{"content": "a", "subject": ["x"]}])"_s})
    EXPECT_THROW(MemorySummarizer::parseSummary(wrong), SummaryFormatError) << wrong.toStdString();
}

TEST(MemorySummarizer, SavesWhatTheModelPicked) {
  ScriptedHttpServer server;
  auto memory = std::make_shared<ListMemory>();
  memory->refuse = u"写不进去的"_s;
  auto summarizer = std::make_unique<MemorySummarizer>(test::clientFor(server), memory);
  const QList<ChatMessage> history{said(Role::user, u"我住杭州，喜欢拿铁"_s), said(Role::assistant, u"记下了"_s)};

  // The array is split across two chunks, so it parses only once the pieces are joined.
  server.enqueue(test::chatAnswer(
      {test::chatText(u"[{\"content\":\"用户住在杭州\",\"subject\":\"用户\",\"importance\":4.6},"_s),
       test::chatText(u"{\"content\":\"用户喜欢拿铁\",\"kind\":\"preference\"},{\"content\":\"写不进去的\"}]"_s)}));
  // The summariser may be dropped at once: the task holds what it needs.
  auto task = summarizer->summarize(history);
  summarizer.reset();
  // Three items were picked and the store refused one. The failed save is skipped without ending
  // the task, and the count covers what was really stored.
  EXPECT_EQ(test::await(task), 2);
  ASSERT_EQ(memory->entries.size(), 2);
  EXPECT_EQ(memory->entries[0].content, u"用户住在杭州"_s);
  EXPECT_EQ(memory->entries[0].importance, 5);
  EXPECT_EQ(memory->entries[0].subject, u"用户"_s);
  EXPECT_TRUE(memory->entries[0].id.startsWith(u"mem_"_s));
  EXPECT_EQ(memory->entries[1].kind, MemoryKind::preference);

  ASSERT_EQ(server.requestCount(), 1);
  const std::optional<Json> body = parseJson(QByteArrayView(server.requests().front().body));
  ASSERT_TRUE(body);
  // The request offers no tools, so the model can only answer in text.
  EXPECT_FALSE(body->contains("tools"));
  // The instruction goes first and the whole conversation follows as one message, not as separate
  // turns.
  EXPECT_EQ(fromStd((*body)["messages"][0]["content"].get<std::string>()), MemorySummarizer::instruction());
  EXPECT_EQ((*body)["messages"][1]["content"], "用户：我住杭州，喜欢拿铁\n助手：记下了");
}

TEST(MemorySummarizer, FailuresGiveNothing) {
  ScriptedHttpServer server;
  auto memory = std::make_shared<ListMemory>();
  MemorySummarizer summarizer(test::clientFor(server), memory);
  const QList<ChatMessage> history{said(Role::user, u"我住杭州"_s)};

  // Cut after a complete array arrived: still no answer.
  // A declared length the server never reaches: broken however the close and
  // the data arrive together.
  server.enqueue(ScriptedResponse::sse({test::chatText(u"[{\"content\":\"用户住在杭州\"}]"_s)})
                     .header("Content-Length", "4096")
                     .framing(test::Framing::close)
                     .delay(20)
                     .cut());
  EXPECT_EQ(test::await(summarizer.summarize(history)), 0);
  // Closed cleanly, but with no finish reason and no "[DONE]": cut as well.
  server.enqueue(ScriptedResponse::sse({test::chatText(u"[{\"content\":\"用户住在杭州\"}]"_s)}));
  EXPECT_EQ(test::await(summarizer.summarize(history)), 0);
  server.enqueue(ScriptedResponse::json(500, R"({"error":{"message":"坏了"}})"));
  EXPECT_EQ(test::await(summarizer.summarize(history)), 0);
  server.enqueue(test::chatAnswer({test::chatText(u"[{\"content\":\"好\"},{\"content\":7}]"_s)}));
  // The first item is fine and the second is not. Nothing may be saved here, as the empty list
  // checked below shows, so the reply has to be parsed in full before the first save.
  EXPECT_THROW(test::await(summarizer.summarize(history)), SummaryFormatError);
  // A model that never ends its answer: left at the bound, nothing saved.
  test::ScriptedResponse endless = test::ScriptedResponse::sse({test::chatText(u"[{\"content\":\"用户住在杭州\"}"_s)});
  // Each event carries 995 characters, 980 of content and 15 of JSON around it, and the array is
  // never closed. The answer therefore grows to the bound without ever becoming parseable.
  for (qsizetype sent = 0; sent <= MemorySummarizer::kMaxAnswerChars; sent += 1000)
    endless.event(test::chatText(u",{\"content\":\""_s + QString(980, u'杭') + u"\"}"_s));
  endless.hold();
  server.enqueue(std::move(endless));
  EXPECT_EQ(test::await(summarizer.summarize(history)), 0);
  // The server holds the response open, so a close can only come from the client's side: the
  // summariser has to drop the connection, not just stop reading.
  EXPECT_TRUE(test::pumpUntil([&] { return server.clientCloses() > 0; }));
  EXPECT_TRUE(memory->entries.isEmpty());

  // Nothing worth a request.
  EXPECT_EQ(test::await(summarizer.summarize({said(Role::system, u"x"_s), said(Role::tool, u"y"_s)})), 0);
  EXPECT_EQ(test::await(summarizer.summarize({said(Role::user, u"旧"_s), said(Role::user, QString(6001, u'x'))})), 0);
  // One request for each of the five scripted answers. The last two calls had an empty transcript
  // and returned 0 without sending anything.
  EXPECT_EQ(server.requestCount(), 5);
}

// The first summary is due on the tenth run and the next two follow eight runs apart. Another step
// of eight would be 34, but none comes by run 40, so three is the limit until a reset.
TEST(SummarySchedule, RunsTenEighteenAndTwentySixUntilReset) {
  SummarySchedule schedule;
  QList<int> fired;
  for (int run = 1; run <= 40; ++run)
    if (schedule.tick()) fired.append(run);
  EXPECT_EQ(fired, (QList<int>{10, 18, 26}));
  schedule.reset();
  fired.clear();
  // The schedule isn't told the run number, so firing at 10 again shows that reset cleared its own
  // count as well as the limit.
  for (int run = 1; run <= 10; ++run)
    if (schedule.tick()) fired.append(run);
  EXPECT_EQ(fired, QList<int>{10});
}

}  // namespace
}  // namespace q7
