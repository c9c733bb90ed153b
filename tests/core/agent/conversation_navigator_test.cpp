// The conversation navigator over a real SQLite file: which conversation
// the first load opens, reads that a later switch makes stale, older pages
// above the rows, and the list laid over the writes still queued.

#include "core/agent/conversation_navigator.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/util/clock.h"
#include "services/storage/database.h"
#include "services/storage/sqlite_conversation_store.h"
#include "services/storage/sqlite_message_store.h"
#include "services/storage/storage_test_support.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;

// The real store, except that a page of older messages can be made to fail.
class PagingStore final : public MessageStore {
 public:
  explicit PagingStore(std::shared_ptr<MessageStore> inner) : inner_(std::move(inner)) {}
  QCoro::Task<> append(QList<ChatMessage> messages, QString conversationId) override {
    return inner_->append(std::move(messages), std::move(conversationId));
  }
  QCoro::Task<QList<ChatMessage>> recent(QString conversationId) override {
    return inner_->recent(std::move(conversationId));
  }
  QCoro::Task<Page> older(QString conversationId, QString beforeId, int limit) override {
    ++olderReads;
    // This method is no coroutine, so the exception leaves the call itself and not the task it
    // would have returned; the navigator still has to report it as a failed page. The read was
    // counted before the throw.
    if (failing) throw std::runtime_error("disk I/O error");
    return inner_->older(std::move(conversationId), std::move(beforeId), limit);
  }
  QCoro::Task<> clear(QString conversationId) override { return inner_->clear(std::move(conversationId)); }
  QCoro::Task<> deleteMessages(QString conversationId, QStringList ids) override {
    return inner_->deleteMessages(std::move(conversationId), std::move(ids));
  }

  bool failing = false;
  int olderReads = 0;

 private:
  std::shared_ptr<MessageStore> inner_;
};

class ConversationNavigatorTest : public test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    db = openQ7();
    messages = std::make_shared<PagingStore>(std::make_shared<SqliteMessageStore>(db));
    conversations = SqliteConversationStore::fromDatabase(db);
    writes = std::make_unique<ChatWriteQueue>(messages, conversations, &clock);
    navigator = std::make_unique<ConversationNavigator>(messages, conversations, writes.get(), &rows,
                                                        [this] { ++changes; });
  }
  // The navigator was handed the queue and the rows as plain pointers, so it goes first. The queue
  // then has to settle before the database closes, or writes still waiting would find it shut. The
  // null checks cover a SetUp that stopped halfway.
  void TearDown() override {
    navigator.reset();
    if (writes) await(writes->settled());
    writes.reset();
    if (db) await(db->close());
  }

  // The tests set updatedAt by hand because it decides which conversation counts as newest.
  void addConversation(const QString &id, qint64 updatedAt) {
    await(conversations->upsert(Conversation{id, id, updatedAt, updatedAt}));
  }
  // `count` exchanges "问i" / "答i" stored in `id`.
  void addMessages(const QString &id, int count) {
    QList<ChatMessage> stored;
    for (int i = 0; i < count; ++i) {
      stored.append(ChatMessage::user(u"问%1"_s.arg(i)));
      stored.append(ChatMessage::assistant(u"答%1"_s.arg(i)));
    }
    await(messages->append(stored, id));
  }
  // Id and title together, in list order, so one comparison catches a wrong row as well as a stale
  // title.
  QStringList listed() const {
    QStringList ids;
    for (const Conversation &conversation : navigator->list()) ids.append(conversation.id + u":"_s + conversation.title);
    return ids;
  }

  ManualClock clock;
  std::shared_ptr<Database> db;
  std::shared_ptr<PagingStore> messages;
  std::shared_ptr<ConversationStore> conversations;
  std::unique_ptr<ChatWriteQueue> writes;
  ChatItemList rows;
  std::unique_ptr<ConversationNavigator> navigator;
  int changes = 0;
};

TEST_F(ConversationNavigatorTest, TheFirstLoadOpensTheRememberedTheLegacyOrTheNewest) {
  struct Case {
    const char *name;
    QStringList stored;  // oldest first
    QString last;
    QString opened;
  };
  const Case cases[] = {
      {"nothing stored", {}, u""_s, Conversation::kLegacyId},
      {"the remembered one", {u"c_legacy"_s, u"conv_a"_s, u"conv_b"_s}, u"conv_a"_s, u"conv_a"_s},
      {"a remembered one gone", {u"c_legacy"_s, u"conv_b"_s}, u"conv_gone"_s, Conversation::kLegacyId},
      {"the newest without the legacy", {u"conv_a"_s, u"conv_b"_s}, u""_s, u"conv_b"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, so each begins by removing what the one before it stored.
    for (const Conversation &listed : await(conversations->list())) await(conversations->remove(listed.id));
    // A new navigator per case, so nothing opened in the case before can influence the choice.
    navigator = std::make_unique<ConversationNavigator>(messages, conversations, writes.get(), &rows, [] {});
    // Later entries get a later time: conv_a at 1000 and conv_b at 1001 make conv_b the newest in
    // the last case.
    for (qsizetype i = 0; i < c.stored.size(); ++i) addConversation(c.stored[i], 1000 + i);
    const std::optional<ConversationNavigator::Opened> opened = await(navigator->openFirst(c.last));
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened->failure);
    EXPECT_EQ(opened->id, c.opened);
    EXPECT_EQ(navigator->current(), c.opened);
    EXPECT_FALSE(navigator->loading());
    EXPECT_FALSE(navigator->opening());
    // Opening the legacy id on an empty database adds no row: the list stays as long as what was
    // stored, 0 in the first case.
    EXPECT_EQ(navigator->list().size(), c.stored.size());
  }
}

// Only the conversation switched to last is read into the chat: a read
// under way when the user moves on comes back as nothing.
TEST_F(ConversationNavigatorTest, AReadThatALaterSwitchOvertookIsDropped) {
  addConversation(u"conv_a"_s, 1);
  addConversation(u"conv_b"_s, 2);
  addMessages(u"conv_a"_s, 1);
  addMessages(u"conv_b"_s, 2);
  navigator->switchTo(u"conv_a"_s);
  QCoro::Task<std::optional<ConversationNavigator::Opened>> first = navigator->open(u"conv_a"_s);
  // The task runs up to its first wait as soon as it is called, so the flag is already up before
  // anything is awaited.
  EXPECT_TRUE(navigator->opening());
  navigator->switchTo(u"conv_b"_s);
  QCoro::Task<std::optional<ConversationNavigator::Opened>> second = navigator->open(u"conv_b"_s);
  // The overtaken read still completes, with an empty optional in place of its messages, so its
  // caller can tell there is nothing to show.
  EXPECT_FALSE(await(std::move(first)));
  const std::optional<ConversationNavigator::Opened> opened = await(std::move(second));
  ASSERT_TRUE(opened);
  // Two exchanges make 4 messages; conv_a's 2 would show here if the wrong read had won.
  EXPECT_EQ(navigator->show(opened->messages).size(), 4);
  EXPECT_EQ(rows.items().size(), 4);
  EXPECT_FALSE(navigator->opening());

  // A clear makes a read under way as stale as a switch does.
  QCoro::Task<std::optional<ConversationNavigator::Opened>> third = navigator->open(u"conv_b"_s);
  // The conversation stays the same here, so comparing ids would not be enough to spot the stale
  // read.
  navigator->forgetReads();
  EXPECT_FALSE(await(std::move(third)));
}

// Pages of older messages go above the rows, one read at a time, until the
// first message shows; a page that fails says why and ends the paging.
TEST_F(ConversationNavigatorTest, OlderPagesGoAboveTheRows) {
  addConversation(u"conv_a"_s, 1);
  addMessages(u"conv_a"_s, 130);  // 260 messages: 200 recent, then 60 older
  const std::optional<ConversationNavigator::Opened> opened = await(navigator->openFirst(u"conv_a"_s));
  ASSERT_TRUE(opened);
  ASSERT_EQ(navigator->show(opened->messages).size(), MessageStore::kRecentLimit);
  EXPECT_TRUE(navigator->hasOlder());

  QCoro::Task<ConversationNavigator::Page> paging = navigator->loadOlder();
  EXPECT_TRUE(navigator->loadingOlder());
  // The second call finds a read under way and returns with nothing added; it does not join or
  // queue behind the first.
  EXPECT_EQ(await(navigator->loadOlder()).added, 0) << "one read at a time";
  const ConversationNavigator::Page page = await(std::move(paging));
  EXPECT_EQ(page.added, 60);
  EXPECT_FALSE(page.failure);
  EXPECT_EQ(rows.items().size(), 260);
  ASSERT_TRUE(std::holds_alternative<UserItem>(rows.items().first()));
  EXPECT_EQ(std::get<UserItem>(rows.items().first()).text, u"问0"_s);
  EXPECT_FALSE(navigator->hasOlder()) << "the first message shows";
  EXPECT_EQ(await(navigator->loadOlder()).added, 0);
  // Three calls, one read: the overlapping one and the one made with nothing older left did not
  // reach the store.
  EXPECT_EQ(messages->olderReads, 1);

  // Opening the conversation again brings its 60 older messages back within reach, so the next
  // call does read the store.
  navigator->switchTo(u"conv_a"_s);
  rows.replaceAll({});
  const std::optional<ConversationNavigator::Opened> again = await(navigator->open(u"conv_a"_s));
  ASSERT_TRUE(again);
  navigator->show(again->messages);
  messages->failing = true;
  const ConversationNavigator::Page failed = await(navigator->loadOlder());
  EXPECT_EQ(failed.added, 0);
  ASSERT_TRUE(failed.failure);
  EXPECT_TRUE(failed.failure->startsWith(QString::fromUtf16(ConversationNavigator::kReadFailed)));
  EXPECT_FALSE(navigator->hasOlder());
  EXPECT_FALSE(navigator->loadingOlder());
  EXPECT_EQ(await(navigator->loadOlder()).added, 0);
  // The failed read made it 2; the call after it added none, because the failure had already ended
  // the paging.
  EXPECT_EQ(messages->olderReads, 2);
}

// The list shows a row made, renamed or erased at once, before its write
// is in; once in, the store agrees.
TEST_F(ConversationNavigatorTest, TheListShowsTheQueuedRowsAtOnce) {
  navigator->writeRow(u"conv_new"_s, ChatWriteQueue::RowWrite{.make = true, .touch = true, .title = u"新对话"_s});
  EXPECT_EQ(listed(), QStringList{u"conv_new:新对话"_s});
  // Held and not awaited, so the check that follows sees the list while the rename may still be
  // queued. The spaces around the title are cut at once.
  QCoro::Task<> renaming = navigator->rename(u"conv_new"_s, u"  旅行计划 "_s);
  EXPECT_EQ(listed(), QStringList{u"conv_new:旅行计划"_s});
  await(std::move(renaming));
  // A title of spaces alone leaves the old one standing, and the refresh confirms that from the
  // store.
  await(navigator->rename(u"conv_new"_s, u"   "_s));
  await(navigator->refresh());
  EXPECT_EQ(listed(), QStringList{u"conv_new:旅行计划"_s});

  addMessages(u"conv_new"_s, 1);
  const OneShot<std::exception_ptr> erasing = navigator->erase(u"conv_new"_s);
  EXPECT_TRUE(listed().isEmpty());
  // The one-shot is a parameter so that the coroutine's own frame keeps it alive. A null
  // exception_ptr means the erasure went through without an error.
  EXPECT_TRUE(await([](OneShot<std::exception_ptr> shot) -> QCoro::Task<bool> {
    auto waiting = shot.wait();
    co_return co_await waiting == nullptr;
  }(erasing))) << "the erasure is in";
  await(navigator->refresh());
  EXPECT_TRUE(listed().isEmpty());
  // Erasing takes the conversation's messages along with its row.
  EXPECT_TRUE(await(messages->recent(u"conv_new"_s)).isEmpty());
  EXPECT_GT(changes, 0);
}

}  // namespace
}  // namespace q7
