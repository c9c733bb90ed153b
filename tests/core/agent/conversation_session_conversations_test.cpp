// Conversations in the chat's engine over a real SQLite file: the first load,
// switching (a later switch wins, what is queued stays behind), older
// messages a page at a time, deleting mid-run, stored messages back to
// items, and reminders on virtual time.

#include "core/agent/conversation_session.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "core/models/conversation.h"
#include "core/reminder/reminder.h"
#include "core/tools/tool_result.h"
#include "core/util/async.h"
#include "session_runtime_fixture.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::pumpUntil;

using SessionConversationsTest = test::SessionRuntimeTest;

// The real store, except that the answers of reads of the conversations
// named are held until released: the order in which reads land is the
// test's to choose.
class GatedMessageStore final : public MessageStore {
 public:
  explicit GatedMessageStore(std::shared_ptr<MessageStore> inner) : inner_(std::move(inner)) {}

  QCoro::Task<> append(QList<ChatMessage> messages, QString conversationId) override {
    return inner_->append(std::move(messages), std::move(conversationId));
  }
  QCoro::Task<QList<ChatMessage>> recent(QString conversationId) override {
    std::optional<OneShot<bool>> gate;
    // The gate is looked up when the read begins, so a hold placed later does not touch a read
    // already running. The copy taken here must share its state with the one in the map, since
    // release sets that one.
    if (auto found = gates_.find(conversationId); found != gates_.end()) gate = found->second;
    // The real read comes before the wait: what is held back is an answer already fetched, as old
    // as a slow read's would be. Waiting first would fetch after whatever the test did in between
    // and could hide a stale answer.
    auto reading = inner_->recent(conversationId);
    QList<ChatMessage> messages = co_await reading;
    if (gate) {
      auto waiting = gate->wait();
      co_await waiting;
    }
    co_return messages;
  }
  QCoro::Task<Page> older(QString conversationId, QString beforeId, int limit) override {
    std::optional<OneShot<bool>> gate;
    if (auto found = gates_.find(conversationId); found != gates_.end()) gate = found->second;
    auto reading = inner_->older(conversationId, beforeId, limit);
    Page page = co_await reading;
    if (gate) {
      auto waiting = gate->wait();
      co_await waiting;
    }
    co_return page;
  }
  QCoro::Task<> clear(QString conversationId) override { return inner_->clear(std::move(conversationId)); }
  QCoro::Task<> deleteMessages(QString conversationId, QStringList ids) override {
    return inner_->deleteMessages(std::move(conversationId), std::move(ids));
  }

  void hold(const QString &id) { gates_.emplace(id, OneShot<bool>()); }
  // The gate stays in the map once set, so later reads find it open. An id that was never held
  // makes at() throw.
  void release(const QString &id) { gates_.at(id).set(true); }

 private:
  std::shared_ptr<MessageStore> inner_;
  std::map<QString, OneShot<bool>> gates_;
};

ChatMessage userSaid(const QString &text) { return ChatMessage::user(text); }
ChatMessage answered(const QString &text) { return ChatMessage::assistant(text); }

// The steps build on one another in a single database, each with a session of its own. In the
// second no legacy conversation is listed, so conv_b at 2000 beats conv_a at 1000; in the third
// c_legacy is chosen though its 500 makes it the oldest.
TEST_F(SessionConversationsTest, TheFirstLoadOpensTheRememberedOrTheNewestConversation) {
  struct Step {
    const char *name;
    std::function<void()> arrange;
    QString opens;
  };
  const std::vector<Step> steps = {
      {"an empty database", [] {}, u"c_legacy"_s},
      {"the remembered one was deleted",
       [&] {
         addConversation(u"conv_a"_s, u"甲"_s, 1000);
         addConversation(u"conv_b"_s, u"乙"_s, 2000);
         await(runtime->settings()->setLastConversationId(u"conv_gone"_s));
       },
       u"conv_b"_s},
      {"the legacy conversation is listed", [&] { addConversation(u"c_legacy"_s, u"旧的"_s, 500); }, u"c_legacy"_s},
      {"the remembered one exists",
       [&] {
         store({userSaid(u"甲的问题"_s), answered(u"甲的回答"_s)}, u"conv_a"_s);
         await(runtime->settings()->setLastConversationId(u"conv_a"_s));
       },
       u"conv_a"_s},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.name);
    step.arrange();
    auto &c = make();
    // A session counts as loading from the moment it is made, before Load is even submitted.
    EXPECT_TRUE(c.loading());
    await(c.submit(op::Load{}));
    EXPECT_FALSE(c.loading());
    EXPECT_EQ(c.conversationId(), step.opens);
    EXPECT_EQ(errorText(), QString());
  }
  EXPECT_EQ(texts(), (QStringList{u"user:甲的问题"_s, u"assistant:甲的回答"_s}));
  ASSERT_EQ(chat->conversations().size(), 3);
  // The list runs newest first, whichever conversation is open: conv_b leads while conv_a is on
  // screen.
  EXPECT_EQ(chat->conversations()[0].id, u"conv_b"_s);
  EXPECT_EQ(chat->conversations()[0].title, u"乙"_s);
}

TEST_F(SessionConversationsTest, ALoadThatCannotReadShowsTheFailureAndEnds) {
  // Dropping the table behind the program's back makes the read of messages fail while the
  // database file itself is still there.
  test::sqliteCli(fixture.databasePath(), u"DROP TABLE messages;"_s);
  auto &c = make();
  // Load ends normally even so: the failure reaches the user as an error text, and loading must
  // fall back to false or the chat would stay waiting.
  await(c.submit(op::Load{}));
  EXPECT_FALSE(c.loading());
  EXPECT_TRUE(errorText().startsWith(u"读取聊天记录失败："_s)) << errorText().toStdString();
  EXPECT_TRUE(itemList().isEmpty());
}

TEST_F(SessionConversationsTest, ALongConversationOpensWithItsNewest200AndSendsNoMore) {
  QList<ChatMessage> old;
  for (int i = 0; i < 250; ++i) {
    // Three digits with leading zeros keep the searches below exact: without them 旧话-4 would also
    // be found inside 旧话-49.
    const QString text = u"旧话-%1"_s.arg(i, 3, 10, QLatin1Char('0'));
    old.append(i % 2 == 0 ? userSaid(text) : answered(text));
  }
  store(old, Conversation::kLegacyId);
  auto &c = make();
  await(c.submit(op::Load{}));
  ASSERT_EQ(c.history().size(), 200);
  // 250 stored less the newest 200 leaves 0 to 49 out, so the first one kept is 050.
  EXPECT_EQ(c.history().first().content, u"旧话-050"_s);
  EXPECT_EQ(itemList().size(), 200);

  // The run's own request; a digest of the older stretch may go out beside it.
  server.onBodyContaining(u"你是一个对话压缩器"_s.toUtf8(), test::chatAnswer({}));
  server.enqueue(test::chatAnswer({test::chatText(u"收到"_s)}));
  await(c.submit(op::Send{u"新的一句"_s}));
  const test::RecordedRequest *run = nullptr;
  // Requests carrying the digest's prompt are skipped, leaving the last of the others as the
  // run's.
  for (const test::RecordedRequest &request : server.requests())
    if (!request.body.contains(u"你是一个对话压缩器"_s.toUtf8())) run = &request;
  ASSERT_TRUE(run);
  const Json sent = sentMessages(*run);
  int history = 0;
  for (const Json &message : sent)
    if (message.value("role", "") != "system") ++history;
  // The question just sent is one of those counted, hence the 1 taken off before comparing with
  // 200.
  EXPECT_LE(history - 1, 200);
  const QByteArray body = run->body;
  EXPECT_FALSE(body.contains(u"旧话-049"_s.toUtf8()));
  EXPECT_TRUE(body.contains(u"旧话-249"_s.toUtf8()));
}

// Scrolling back through a long conversation: pages of older messages go in
// above in order, none twice, a call at a page's end finds its result in the
// rows shown already, and paging stops at the first message; the model
// still sees only the newest 200.
TEST_F(SessionConversationsTest, OlderMessagesComeInAbovePageByPageUntilTheFirst) {
  QList<ChatMessage> old;
  for (int i = 0; i < 450; ++i) {
    const QString text = u"旧话-%1"_s.arg(i, 3, 10, QLatin1Char('0'));
    old.append(i % 2 == 0 ? userSaid(text) : answered(text));
  }
  // The last message of the first older page calls a tool whose result is
  // the oldest of the newest 200.
  ChatMessage::AssistantOptions calling;
  calling.toolCalls = QList<ToolCall>{ToolCall{u"c249"_s, u"get_time"_s, Json::object()}};
  old[249] = ChatMessage::assistant(u"旧话-249"_s, calling);
  old[250] = ChatMessage::toolResult(u"12:00"_s, u"c249"_s, u"get_time"_s);
  store(old, u"conv_long"_s);
  await(runtime->settings()->setLastConversationId(u"conv_long"_s));
  addConversation(u"conv_long"_s, u"长"_s, 1000);
  auto &c = make();
  await(c.submit(op::Load{}));
  ASSERT_EQ(itemList().size(), 199) << "the tool result is no row";
  EXPECT_TRUE(c.hasOlder());

  const QStringList expected = [&] {
    QStringList all;
    for (const ChatMessage &message : old)
      if (message.role != Role::tool) all << (message.role == Role::user ? u"user:"_s : u"assistant:"_s) + message.content;
    return all;
  }();
  // With 250 to 449 shown, the pages hold 150 to 249, 50 to 149 and 0 to 49. The third reaches the
  // first message and ends the paging, so a fourth call adds 0.
  const std::vector<std::pair<int, bool>> pages = {{100, true}, {100, true}, {50, false}, {0, false}};
  for (const auto &[added, more] : pages) {
    SCOPED_TRACE(added);
    EXPECT_EQ(await(c.submit(op::LoadOlder{})).added, added);
    EXPECT_FALSE(c.loadingOlder());
    EXPECT_EQ(c.hasOlder(), more);
    // Comparing the rows with the tail of equal length catches a gap, a repeated message or a
    // wrong order after each page.
    EXPECT_EQ(texts(), expected.mid(expected.size() - texts().size()));
  }
  EXPECT_EQ(texts(), expected);
  // Row 249 is still message 249, because the one message without a row comes right after it.
  const std::shared_ptr<AssistantItem> called = std::get<std::shared_ptr<AssistantItem>>(itemList()[249]);
  ASSERT_EQ(called->traces.size(), 1u);
  ASSERT_TRUE(called->traces[0].result);
  EXPECT_TRUE(called->traces[0].result->ok);
  EXPECT_EQ(called->traces[0].result->content, u"12:00"_s);
  // Paging adds to the rows only. The history given to the model still begins at message 250, the
  // tool result.
  EXPECT_EQ(c.history().size(), 200);
  EXPECT_EQ(c.history().first().content, u"12:00"_s);
}

// A page still being read when another conversation opens (or this one is
// cleared) belongs to none shown and is dropped.
TEST_F(SessionConversationsTest, APageThatLandsAfterASwitchIsDropped) {
  QList<ChatMessage> old;
  // 30 more than the first 200, so there is an older page to hold back.
  for (int i = 0; i < 230; ++i) old.append(userSaid(u"甲-%1"_s.arg(i)));
  store(old, u"conv_a"_s);
  store({userSaid(u"乙里的话"_s)}, u"conv_b"_s);
  await(runtime->settings()->setLastConversationId(u"conv_a"_s));
  addConversation(u"conv_a"_s, u"甲"_s, 1000);
  auto gated = std::make_shared<GatedMessageStore>(runtime->messageStore());
  auto &c = make(nullptr, gated);
  await(c.submit(op::Load{}));
  ASSERT_EQ(c.conversationId(), u"conv_a"_s);

  // Held only after the load, whose own read of conv_a would otherwise wait at the same gate with
  // nobody to release it.
  gated->hold(u"conv_a"_s);
  QCoro::Task<OpResult> paging = c.submit(op::LoadOlder{});
  EXPECT_TRUE(c.loadingOlder());
  // This await can return only because the second call does not wait for the first, which is still
  // at the gate.
  EXPECT_EQ(await(c.submit(op::LoadOlder{})).added, 0) << "one page at a time";
  await(c.submit(op::OpenConversation{u"conv_b"_s}));
  // The flag falls with the switch itself; the old page is still held at this point.
  EXPECT_FALSE(c.loadingOlder());
  gated->release(u"conv_a"_s);
  EXPECT_EQ(await(std::move(paging)).added, 0);
  EXPECT_EQ(texts(), QStringList{u"user:乙里的话"_s});
  // The new conversation pages on its own: it has nothing older.
  EXPECT_EQ(await(c.submit(op::LoadOlder{})).added, 0);
  EXPECT_FALSE(c.hasOlder());
  EXPECT_EQ(texts(), QStringList{u"user:乙里的话"_s});
}

// Ten messages give four items: the question, the answer with its calls, the thought and the
// reminder. The automatic continue, the system message and the blank answer leave no row, and tool
// results go into the traces of the answer that called them.
TEST(SessionRebuildItemsTest, StoredMessagesBecomeTheItemsTheChatShowed) {
  const auto call = [](const QString &id) { return ToolCall{id, u"get_time"_s, Json::object()}; };
  ChatMessage::AssistantOptions calling;
  calling.toolCalls = QList<ToolCall>{call(u"c1"_s), call(u"c2"_s), call(u"c3"_s)};
  // No text at all, yet it must keep its row because it carries calls; the answer holding only
  // reasoning keeps its row in the same way.
  ChatMessage toolsOnly = ChatMessage::assistant(QString(), calling);
  ChatMessage::UserOptions hidden;
  hidden.origin = MessageOrigin::autoContinue;
  ChatMessage::AssistantOptions thinking;
  thinking.reasoning = u"想一想"_s;
  ChatMessage::AssistantOptions reminding;
  reminding.origin = MessageOrigin::reminder;
  ChatMessage reminder = ChatMessage::assistant(u"该喝水了"_s, reminding);
  reminder.createdAt = 1'234'000;

  const QList<ChatMessage> messages = {
      userSaid(u"几点了"_s),
      ChatMessage::user(u"继续"_s, hidden),
      toolsOnly,
      ChatMessage::toolResult(u"11:59"_s, u"c1"_s, u"get_time"_s),
      ChatMessage::toolResult(u"12:00"_s, u"c1"_s, u"get_time"_s),
      ChatMessage::toolResult(u"工具执行失败：没网"_s, u"c2"_s, u"get_time"_s),
      answered(u"  \n "_s),
      ChatMessage::assistant(QString(), thinking),
      ChatMessage::system(u"系统"_s),
      reminder,
  };
  const QList<ChatItem> items = ConversationNavigator::rebuildItems(messages);
  ASSERT_EQ(items.size(), 4);
  EXPECT_EQ(std::get<UserItem>(items[0]).id, messages[0].id);

  const AssistantItem &tools = *std::get<std::shared_ptr<AssistantItem>>(items[1]);
  EXPECT_EQ(tools.id(), toolsOnly.id);
  EXPECT_FALSE(tools.streaming);
  ASSERT_EQ(tools.traces.size(), 3u);
  struct Expected {
    bool ok;
    QString content;
  };
  // c1 has two stored results and the later one, 12:00, wins. The c2 text opens with the failure
  // prefix, which turns into ok = false and is cut from the content. Nothing is stored for c3, so
  // it gets a failure that says so; with no result it would look like a call still running.
  const std::vector<Expected> results = {
      {true, u"12:00"_s}, {false, u"没网"_s}, {false, u"这次调用的结果没留在记录里"_s}};
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(tools.traces[i].result);
    EXPECT_EQ(tools.traces[i].result->ok, results[i].ok);
    EXPECT_EQ(tools.traces[i].result->content, results[i].content);
    EXPECT_FALSE(tools.traces[i].elapsed);
  }

  const AssistantItem &thought = *std::get<std::shared_ptr<AssistantItem>>(items[2]);
  EXPECT_EQ(thought.reasoning, u"想一想"_s);
  EXPECT_FALSE(thought.fromReminder);
  const AssistantItem &said = *std::get<std::shared_ptr<AssistantItem>>(items[3]);
  EXPECT_TRUE(said.fromReminder);
  EXPECT_EQ(said.createdAt, 1'234'000);
  EXPECT_EQ(said.text, u"该喝水了"_s);
}

TEST_F(SessionConversationsTest, NewRenameAndDeleteKeepTheListTrue) {
  addConversation(u"conv_old"_s, u"旧对话"_s, 1000);
  auto &c = make();
  await(c.submit(op::Load{}));

  await(c.submit(op::NewConversation{}));
  const QString fresh = c.conversationId();
  EXPECT_TRUE(fresh.startsWith(u"conv"_s));
  ASSERT_FALSE(c.conversations().isEmpty());
  EXPECT_EQ(c.conversations()[0].id, fresh);
  EXPECT_EQ(c.conversations()[0].title, u"新对话"_s);
  EXPECT_EQ(runtime->settings()->lastConversationId(), fresh);

  await(c.submit(op::RenameConversation{fresh, u"  旅行计划 "_s}));
  // The blank title must not replace the one set just before, nor reach the database.
  await(c.submit(op::RenameConversation{fresh, u"   "_s}));
  EXPECT_EQ(sql(u"SELECT title FROM conversations WHERE id = '%1';"_s.arg(fresh)), u"旅行计划"_s);
  EXPECT_EQ(c.conversations()[0].title, u"旅行计划"_s);

  await(c.submit(op::DeleteConversation{u"conv_old"_s}));
  EXPECT_EQ(c.conversationId(), fresh);
  EXPECT_EQ(sql(u"SELECT count(*) FROM conversations WHERE id = 'conv_old';"_s), u"0"_s);
  for (const Conversation &listed : c.conversations()) EXPECT_NE(listed.id, u"conv_old"_s);
}

// Only the read of the conversation opened last is applied, whatever the
// order in which the reads land.
TEST_F(SessionConversationsTest, AFasterLaterSwitchWins) {
  store({userSaid(u"乙里的话"_s)}, u"conv_b"_s);
  store({userSaid(u"甲里的话"_s)}, u"conv_a"_s);
  auto gated = std::make_shared<GatedMessageStore>(runtime->messageStore());
  auto &c = make(nullptr, gated);
  await(c.submit(op::Load{}));
  gated->hold(u"conv_b"_s);
  // Started but not awaited: it cannot finish before the release, so awaiting it here would hang.
  QCoro::Task<OpResult> openingB = c.submit(op::OpenConversation{u"conv_b"_s});
  await(c.submit(op::OpenConversation{u"conv_a"_s}));
  gated->release(u"conv_b"_s);
  await(std::move(openingB));
  EXPECT_EQ(c.conversationId(), u"conv_a"_s);
  EXPECT_EQ(texts(), QStringList{u"user:甲里的话"_s});
  ASSERT_EQ(c.history().size(), 1);
  EXPECT_EQ(runtime->settings()->lastConversationId(), u"conv_a"_s);
}

// Clearing while a conversation's read is on its way: the read, taken
// before the clear, does not bring the messages back.
TEST_F(SessionConversationsTest, AClearWinsOverAReadStillLanding) {
  store({userSaid(u"乙里的话"_s)}, u"conv_b"_s);
  auto gated = std::make_shared<GatedMessageStore>(runtime->messageStore());
  auto &c = make(nullptr, gated);
  await(c.submit(op::Load{}));
  gated->hold(u"conv_b"_s);
  QCoro::Task<OpResult> opening = c.submit(op::OpenConversation{u"conv_b"_s});
  await(c.submit(op::Clear{}));
  gated->release(u"conv_b"_s);
  await(std::move(opening));
  // The clear drops the messages but not the switch: conv_b stays open, empty.
  EXPECT_EQ(c.conversationId(), u"conv_b"_s);
  EXPECT_TRUE(itemList().isEmpty());
  EXPECT_TRUE(c.history().isEmpty());
}

// A message queued when a run ends (as an unattended run's last round can
// leave one) is stored in the conversation it was typed in, not sent in
// the next one.
TEST_F(SessionConversationsTest, ASwitchTakesAQueuedMessageIntoTheConversationLeft) {
  // The stop arrives 3 seconds after the text, which keeps the run going while the next message is
  // queued.
  server.enqueue(test::ScriptedResponse(200)
                     .header("Content-Type", "text/event-stream")
                     .event(test::chatText(u"快好了"_s))
                     .delay(3000)
                     .event(test::chatDelta(Json::object(), "stop"))
                     .event("[DONE]"));
  auto &c = make();
  await(c.submit(op::Load{}));
  QCoro::Task<OpResult> sending = c.submit(op::Send{u"第一件事"_s});
  // The run probes the interpreters before it asks the model.
  ASSERT_TRUE(test::waitFor([&] { return lastAnswer() && !lastAnswer()->text.isEmpty(); }));
  // Sent while the run is busy, so it is queued, and this await returns without an answer to it.
  await(c.submit(op::Send{u"顺便带伞"_s}));
  // The test reports the end of the run itself while the server is still in its delay, so the
  // session goes idle with the message left in the queue.
  c.onEvent(RunComplete{{}, u"stop"_s});
  ASSERT_FALSE(c.busy());

  await(c.submit(op::OpenConversation{u"conv_b"_s}));
  EXPECT_TRUE(c.history().isEmpty());
  await(std::move(sending));
  // Storing may go on behind the switch, so the row is polled for; the conversation id checked is
  // that of the one left.
  ASSERT_TRUE(pumpUntil([&] {
    return sql(u"SELECT count(*) FROM messages WHERE content = '顺便带伞' AND conversation_id = 'c_legacy';"_s) == u"1"_s;
  }));

  server.enqueue(test::chatAnswer({test::chatText(u"好"_s)}));
  await(c.submit(op::Send{u"乙的第一句"_s}));
  EXPECT_FALSE(server.requests().back().body.contains(u"顺便带伞"_s.toUtf8()));
}

TEST_F(SessionConversationsTest, DeletingTheOpenConversationMidRunLeavesNoGhost) {
  // The answer is held open after its first text, so the conversation is deleted while the run is
  // still receiving.
  server.enqueue(test::heldAnswer(u"写到一半"_s));
  auto &c = make();
  await(c.submit(op::Load{}));
  await(c.submit(op::NewConversation{}));
  const QString doomed = c.conversationId();
  QCoro::Task<OpResult> sending = c.submit(op::Send{u"写首长诗"_s});
  ASSERT_TRUE(test::waitFor([&] { return lastAnswer() && !lastAnswer()->text.isEmpty(); }));

  await(c.submit(op::DeleteConversation{doomed}));
  // The send returns because the deletion ends the run; nothing here lets the held answer finish.
  await(std::move(sending));
  EXPECT_FALSE(c.busy());
  EXPECT_NE(c.conversationId(), doomed);
  EXPECT_TRUE(itemList().isEmpty());
  // Anything still on its way to the database lands before these reads.
  await(runtime->conversationStore()->list());
  await(runtime->conversationStore()->list());
  EXPECT_EQ(sql(u"SELECT count(*) FROM conversations WHERE id = '%1';"_s.arg(doomed)), u"0"_s);
  EXPECT_EQ(sql(u"SELECT count(*) FROM messages WHERE conversation_id = '%1';"_s.arg(doomed)), u"0"_s);
  await(c.submit(op::ReloadConversations{}));
  for (const Conversation &listed : c.conversations()) EXPECT_NE(listed.id, doomed);
  // The run's connection has to be closed from the client's side too, or the request would go on
  // for a deleted conversation.
  ASSERT_TRUE(pumpUntil([&] { return server.clientCloses() >= 1; }));
}

class SessionRemindersTest : public test::SessionRuntimeTest {
 protected:
  // Times are offsets from the virtual clock: a negative one makes a reminder already due.
  void saveReminder(const QString &text, qint64 inMs) {
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(clock.nowMillis());
    await(runtime->reminderStore()->save(Reminder::create(now.addMSecs(inMs), text, now, text)));
  }
  // The pointers are borrowed from the chat's items and last only as long as those do.
  QList<const AssistantItem *> reminders() const {
    QList<const AssistantItem *> found;
    for (const ChatItem &item : itemList())
      if (const auto *answer = std::get_if<std::shared_ptr<AssistantItem>>(&item))
        if ((*answer)->fromReminder) found.append(answer->get());
    return found;
  }
};

TEST_F(SessionRemindersTest, ADueReminderSpeaksAtStartAndAtTheNextCheck) {
  saveReminder(u"该喝水了"_s, -1000);
  // Due 10 seconds ahead on the virtual clock, so it stays silent through the load and speaks once
  // the clock jumps by a full poll interval.
  saveReminder(u"该开会了"_s, 10'000);
  auto &c = make(&clock);
  await(c.submit(op::Load{}));
  ASSERT_TRUE(pumpUntil([&] { return reminders().size() == 1; }));
  const AssistantItem *first = reminders()[0];
  EXPECT_EQ(first->text, u"该喝水了"_s);
  EXPECT_FALSE(first->streaming);
  // The message is dated when it was spoken, not a second earlier when the reminder fell due.
  EXPECT_EQ(first->createdAt, clock.nowMillis());
  ASSERT_TRUE(pumpUntil([&] {
    // The reminder's row records the id of the message that spoke it, which ties the two tables
    // together; the write can land later than the item, hence the polling.
    return sql(u"SELECT message_id FROM reminders WHERE message = '该喝水了';"_s) == first->id();
  }));
  const QList<Json> stored = sqlRows(u"SELECT content, origin, conversation_id FROM messages;"_s);
  ASSERT_EQ(stored.size(), 1);
  EXPECT_EQ(stored[0]["origin"], "reminder");
  EXPECT_EQ(stored[0]["conversation_id"], "c_legacy");

  clock.advance(ConversationSession::kReminderPollMs);
  ASSERT_TRUE(pumpUntil([&] { return reminders().size() == 2; }));
  EXPECT_EQ(reminders()[1]->text, u"该开会了"_s);
  EXPECT_EQ(c.history().size(), 2);
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<AssistantItem>>(itemList()[1]));
  EXPECT_TRUE(std::get<std::shared_ptr<AssistantItem>>(itemList()[1])->fromReminder);
}

TEST_F(SessionRemindersTest, AReminderDuringARunLandsBeforeTheRunsMessages) {
  server.enqueue(test::heldAnswer(u"正在写"_s));
  auto &c = make(&clock);
  await(c.submit(op::Load{}));
  QCoro::Task<OpResult> sending = c.submit(op::Send{u"写个长文"_s});
  ASSERT_TRUE(test::waitFor([&] { return lastAnswer() && !lastAnswer()->text.isEmpty(); }));
  saveReminder(u"站起来走走"_s, 0);
  clock.advance(ConversationSession::kReminderPollMs);
  // The run's own messages enter the history only when it ends, so a size of 1 while busy means
  // the reminder alone.
  ASSERT_TRUE(pumpUntil([&] { return c.history().size() == 1; }));
  EXPECT_TRUE(c.busy());
  c.submit(op::Stop{});
  await(std::move(sending));

  QStringList order;
  for (const ChatMessage &message : c.history()) order << message.content;
  // Stopping keeps the half-written answer, which follows its question, and both come after the
  // reminder that joined first.
  EXPECT_EQ(order, (QStringList{u"站起来走走"_s, u"写个长文"_s, u"正在写"_s}));
  // The answer's row, made as it streamed, goes behind the reminder with
  // the run's message once the stop is written.
  ASSERT_TRUE(pumpUntil([&] {
    const QList<Json> stored = sqlRows(u"SELECT content FROM messages ORDER BY seq;"_s);
    // Three rows alone would not do: the answer's row exists while it streams, so the wait also
    // asks for the reminder in front.
    return stored.size() == 3 && stored[0]["content"] == "站起来走走";
  }));
  const QList<Json> stored = sqlRows(u"SELECT content FROM messages ORDER BY seq;"_s);
  EXPECT_EQ(stored[0]["content"], "站起来走走");
  EXPECT_EQ(stored[1]["content"], "写个长文");
}

}  // namespace
}  // namespace q7
