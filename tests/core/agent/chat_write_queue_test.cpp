// The chat's write queue over a real SQLite file, without a chat: the order
// of its writes, a stall and what ends it, the update of the answer being
// written, erasures and the rows the sidebar shows meanwhile.

#include "core/agent/chat_write_queue.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "core/util/clock.h"
#include "services/storage/database.h"
#include "services/storage/sqlite_conversation_store.h"
#include "services/storage/sqlite_message_store.h"
#include "services/storage/storage_test_support.h"
#include "support/wait.h"

namespace q7::test {
namespace {

using namespace Qt::StringLiterals;
using Queue = ChatWriteQueue;

// The real store, with writes that fail as on a full disk while `full`.
class FillingStore final : public MessageStore {
 public:
  explicit FillingStore(std::shared_ptr<SqliteMessageStore> real) : real_(std::move(real)) {}

  QCoro::Task<> append(QList<ChatMessage> messages, QString conversationId) override {
    refuse();
    return real_->append(std::move(messages), std::move(conversationId));
  }
  QCoro::Task<> appendAtEnd(QList<ChatMessage> messages, QString conversationId) override {
    refuse();
    return real_->appendAtEnd(std::move(messages), std::move(conversationId));
  }
  QCoro::Task<QList<ChatMessage>> recent(QString conversationId) override { return real_->recent(conversationId); }
  QCoro::Task<Page> older(QString conversationId, QString beforeId, int limit) override {
    return real_->older(conversationId, beforeId, limit);
  }
  QCoro::Task<> clear(QString conversationId) override {
    refuse();
    return real_->clear(conversationId);
  }
  QCoro::Task<> deleteMessages(QString conversationId, QStringList ids) override {
    refuse();
    return real_->deleteMessages(conversationId, ids);
  }
  CutCause cutCauseOf(const std::exception_ptr &failure) const override { return real_->cutCauseOf(failure); }
  QCoro::Task<> markCut(QString conversationId, QString id, CutCause cause) override {
    marks.append(cause);
    return real_->markCut(std::move(conversationId), std::move(id), cause);
  }

  bool full = false;
  QList<CutCause> marks;

 private:
  void refuse() const {
    if (full) throw DatabaseException(databaseFailureText(SQLITE_FULL, 0, u"database or disk is full"_s), SQLITE_FULL);
  }
  std::shared_ptr<SqliteMessageStore> real_;
};

ChatMessage said(const QString &id, const QString &text, Role role = Role::user) {
  ChatMessage message;
  message.id = id;
  message.role = role;
  message.content = text;
  return message;
}

// Waits until the write was tried: whether it failed.
bool outcome(OneShot<std::exception_ptr> tried) {
  return await([](OneShot<std::exception_ptr> shot) -> QCoro::Task<bool> {
    auto waiting = shot.wait();
    const std::exception_ptr failure = co_await waiting;
    co_return failure != nullptr;
  }(std::move(tried)));
}

ChatMessage answerSoFar(const QString &text) {
  ChatMessage message = said(u"answer"_s, text, Role::assistant);
  message.cut = true;
  return message;
}

class ChatWriteQueueTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    db = openQ7();
    store = std::make_shared<FillingStore>(std::make_shared<SqliteMessageStore>(db));
    rows = SqliteConversationStore::fromDatabase(db);
    queue = std::make_unique<Queue>(store, rows, &clock);
    queue->setListener({
        .stalled =
            [this](const QString &text) {
              banner = text;
              ++stalls;
            },
        .drained = [this](const QString &text) { drained.append(text); },
        .rowsChanged = [this] { ++rowChanges; },
    });
  }
  void TearDown() override {
    if (queue) await(queue->settled());
    queue.reset();
    if (db) await(db->close());
  }
  QString value(const QString &query) { return sqliteValue(dbPath(), query); }
  QString stored() { return value(u"SELECT group_concat(content || '|' || IFNULL(cut, 0), ' ') FROM messages"_s); }

  ManualClock clock;
  std::shared_ptr<Database> db;
  std::shared_ptr<FillingStore> store;
  std::shared_ptr<SqliteConversationStore> rows;
  std::unique_ptr<Queue> queue;
  QString banner;
  QStringList drained;
  int rowChanges = 0;
  int stalls = 0;
};

const QString kFull = QString::fromUtf16(Queue::kPersistFailed) + u"原因：磁盘满了，数据库写不进去（database or disk is full）"_s;

// A refused write holds everything behind it, in order, until the next
// write finds room; the banner goes once the last one is in.
TEST_F(ChatWriteQueueTest, AStalledQueueGoesInWholeAndInOrderAtTheNextWrite) {
  outcome(queue->persist(u"c1"_s, {said(u"m1"_s, u"一"_s)}));
  store->full = true;
  const OneShot<std::exception_ptr> second = queue->persist(u"c1"_s, {said(u"m2"_s, u"二"_s)});
  EXPECT_TRUE(outcome(second));
  await(queue->settled());
  EXPECT_TRUE(queue->stalled());
  EXPECT_EQ(banner, kFull);
  queue->persist(u"c1"_s, {said(u"m3"_s, u"三"_s)});
  await(queue->settled());
  EXPECT_EQ(stored(), u"一|0"_s);

  store->full = false;
  outcome(queue->persist(u"c1"_s, {said(u"m4"_s, u"四"_s)}));
  await(queue->settled());
  EXPECT_EQ(stored(), u"一|0 二|0 三|0 四|0"_s);
  EXPECT_FALSE(queue->stalled());
  EXPECT_EQ(drained, QStringList{kFull});
}

// The answer being written: one copy waits however often it is updated,
// and an update is a chance for a stalled queue. Updates stored while the
// disk refused say so; once all is in, the row says the exit again.
TEST_F(ChatWriteQueueTest, TheAnswersUpdateFoldsIntoTheWaitingOneAndRestartsTheQueue) {
  queue->persist(u"c1"_s, {said(u"m1"_s, u"问"_s)});
  queue->saveAnswer(u"c1"_s, answerSoFar(u"一"_s));
  await(queue->settled());
  EXPECT_EQ(stored(), u"问|0 一|1"_s);

  store->full = true;
  queue->saveAnswer(u"c1"_s, answerSoFar(u"一二"_s));
  await(queue->settled());
  ASSERT_TRUE(queue->stalled());
  EXPECT_EQ(store->marks, QList<CutCause>{CutCause::diskFull});
  EXPECT_EQ(stored(), u"问|0 一|2"_s) << "marked by its cause";

  store->full = false;
  queue->saveAnswer(u"c1"_s, answerSoFar(u"一二三"_s));
  await(queue->settled());
  EXPECT_FALSE(queue->stalled());
  EXPECT_EQ(stored(), u"问|0 一二三|1"_s);
  EXPECT_EQ(store->marks, (QList<CutCause>{CutCause::diskFull, CutCause::closed}));
  EXPECT_EQ(drained, QStringList{kFull});
  EXPECT_EQ(value(u"SELECT count(*) FROM messages"_s), u"2"_s) << "one row for the answer";
}

// Only the answer's touching updates (its row's making, its end) move the
// conversation's time and have the sidebar read again; the beats between
// leave both, in the file and in the list shown while they wait. A
// touching update folded into a waiting beat still touches.
TEST_F(ChatWriteQueueTest, OnlyTouchingAnswerUpdatesMoveTheConversationsTime) {
  struct Case {
    const char *name;
    std::vector<bool> touches;  // updates made while the queue is held
    bool moved;
  };
  const std::vector<Case> cases = {
      {"beat", {false}, false},
      {"making", {true}, true},
      {"beats", {false, false}, false},
      {"end folded into a beat", {false, true}, true},
      {"beat folded into the making", {true, false}, true},
  };
  for (const Case &row : cases) {
    SCOPED_TRACE(row.name);
    queue->queue(u"c1"_s, Queue::RowWrite{.make = true});
    await(queue->settled());
    const qint64 made = clock.nowMillis();
    const int changes = rowChanges;
    clock.advance(1000);
    // Held behind a refused write, so the updates fold into one.
    store->full = true;
    outcome(queue->persist(u"c0"_s, {said(u"m0"_s, u"先"_s)}));
    QString text;
    for (const bool touch : row.touches) queue->saveAnswer(u"c1"_s, answerSoFar(text += u"字"_s), touch);
    const qint64 shown = queue->withQueuedRows({Conversation{u"c1"_s, u"对话"_s, made, made}}).first().updatedAt;
    EXPECT_EQ(shown, row.moved ? clock.nowMillis() : made);
    store->full = false;
    queue->write();
    await(queue->settled());
    EXPECT_EQ(value(u"SELECT content FROM messages WHERE id = 'answer'"_s), text);
    EXPECT_EQ(value(u"SELECT updated_at FROM conversations WHERE id = 'c1'"_s).toLongLong(),
              row.moved ? clock.nowMillis() : made);
    EXPECT_EQ(rowChanges - changes, row.moved ? 1 : 0);
    await(db->execute(u"DELETE FROM messages"_s));
    await(db->execute(u"DELETE FROM conversations"_s));
  }
}

// A disk freed while nothing more is written: the stalled queue tries again
// by itself, says nothing new while the disk still refuses, and lands
// everything once there is room. A queue whose owner left tries no more.
TEST_F(ChatWriteQueueTest, AStalledQueueTriesAgainByItselfUntilItIsIn) {
  queue->persist(u"c1"_s, {said(u"m1"_s, u"问"_s)});
  store->full = true;
  queue->saveAnswer(u"c1"_s, answerSoFar(u"一二三"_s));
  await(queue->settled());
  ASSERT_TRUE(queue->stalled());
  ASSERT_EQ(stalls, 1);

  for (int round = 0; round < 3; ++round) {
    clock.advance(Queue::kRetryMs);
    await(queue->settled());
  }
  EXPECT_TRUE(queue->stalled());
  EXPECT_EQ(stalls, 1) << "the same refusal is not told again";
  EXPECT_EQ(store->marks, QList<CutCause>{CutCause::diskFull}) << "nor marked again";
  EXPECT_EQ(clock.sleepers(), 1u) << "one try waits at a time";

  store->full = false;
  clock.advance(Queue::kRetryMs - 1);
  await(queue->settled());
  EXPECT_TRUE(queue->stalled()) << "not before its time";
  clock.advance(1);
  await(queue->settled());
  EXPECT_FALSE(queue->stalled());
  EXPECT_EQ(stored(), u"问|0 一二三|1"_s);
  EXPECT_EQ(drained, QStringList{kFull});
  EXPECT_EQ(clock.sleepers(), 0u);

  store->full = true;
  queue->persist(u"c1"_s, {said(u"m2"_s, u"再问"_s)});
  await(queue->settled());
  ASSERT_TRUE(queue->stalled());
  queue->detach();
  EXPECT_TRUE(pumpUntil([&] { return clock.sleepers() == 0; })) << "its waiting try ends with it";
  store->full = false;
  clock.advance(10 * Queue::kRetryMs);
  await(queue->settled());
  EXPECT_TRUE(queue->stalled()) << "left to the exit";
  EXPECT_EQ(stored(), u"问|0 一二三|1"_s);
}

// An erasure goes before whatever waits; a drop forgets the waiting writes
// of the conversation (its row too for a delete), never an erasure.
TEST_F(ChatWriteQueueTest, AnErasureGoesFirstAndADropForgetsWhatWaited) {
  struct Case {
    const char *name;
    bool rowsToo;
    QString messages;
    QString conversations;
  };
  const std::vector<Case> cases = {
      {"cleared", false, u""_s, u"1"_s},
      {"deleted", true, u""_s, u"0"_s},
  };
  for (const Case &row : cases) {
    SCOPED_TRACE(row.name);
    await(db->execute(u"DELETE FROM messages"_s));
    await(db->execute(u"DELETE FROM conversations"_s));
    queue->queue(u"c1"_s, Queue::RowWrite{.make = true, .touch = true, .title = u"标题"_s});
    await(queue->settled());
    store->full = true;
    queue->persist(u"c1"_s, {said(u"m1"_s, u"不要了"_s)});
    await(queue->settled());
    ASSERT_TRUE(queue->stalled());
    store->full = false;
    queue->drop(u"c1"_s, row.rowsToo);
    const OneShot<std::exception_ptr> erasing = queue->queue(u"c1"_s, Queue::EraseWrite{.row = row.rowsToo});
    EXPECT_FALSE(outcome(erasing));
    await(queue->settled());
    EXPECT_FALSE(queue->stalled());
    EXPECT_EQ(stored(), row.messages);
    EXPECT_EQ(value(u"SELECT count(*) FROM conversations"_s), row.conversations);
  }
}

// What the sidebar shows while writes wait: a row made, retitled, deleted.
TEST_F(ChatWriteQueueTest, TheListShowsTheRowsAsTheWaitingWritesWillLeaveThem) {
  store->full = true;
  // Rows go in through the conversation store, which is not full: hold the
  // queue with a message first.
  queue->persist(u"c0"_s, {said(u"m0"_s, u"先"_s)});
  await(queue->settled());
  ASSERT_TRUE(queue->stalled());
  clock.advance(1000);
  queue->queue(u"c1"_s, Queue::RowWrite{.make = true, .touch = true, .title = u"新对话"_s});
  clock.advance(1000);
  queue->queue(u"c1"_s, Queue::RowWrite{.make = false, .touch = false, .title = u"改过的"_s});
  queue->queue(u"c2"_s, Queue::RowWrite{.make = false, .touch = true, .title = std::nullopt});
  const QList<Conversation> listed = {Conversation{u"c3"_s, u"旧的"_s, 0, 0}};
  queue->queue(u"c3"_s, Queue::EraseWrite{.row = true});
  await(queue->settled());

  const QList<Conversation> shown = queue->withQueuedRows(listed);
  ASSERT_EQ(shown.size(), 1) << "a row never made stays unmade; a deleted one goes";
  EXPECT_EQ(shown.first().id, u"c1"_s);
  EXPECT_EQ(shown.first().title, u"改过的"_s);
  EXPECT_EQ(shown.first().updatedAt, clock.nowMillis() - 1000) << "a retitle does not touch the time";
  EXPECT_TRUE(queue->withQueuedErase(u"c3"_s, {said(u"m9"_s, u"旧话"_s)}).isEmpty());
  EXPECT_EQ(queue->withQueuedErase(u"c1"_s, {said(u"m9"_s, u"话"_s)}).size(), 1);
  store->full = false;
}

// A queue whose owner went away still writes what it holds, and tells no
// one.
TEST_F(ChatWriteQueueTest, WritesUnderWayEndAfterTheOwnerDetaches) {
  queue->persist(u"c1"_s, {said(u"m1"_s, u"最后一句"_s)});
  queue->detach();
  queue.reset();
  ASSERT_TRUE(pumpUntil([&] { return stored() == u"最后一句|0"_s; }));
  EXPECT_EQ(rowChanges, 0);
}

}  // namespace
}  // namespace q7::test
