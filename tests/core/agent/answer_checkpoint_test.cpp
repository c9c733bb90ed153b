// The answer being written, stored as it streams through the write queue
// over a real SQLite file, on a manual clock: when its row is made and
// brought up to date, and what becomes of it when the run ends.

#include "core/agent/answer_checkpoint.h"

#include <gtest/gtest.h>

#include "core/util/clock.h"
#include "services/storage/sqlite_conversation_store.h"
#include "services/storage/sqlite_message_store.h"
#include "services/storage/storage_test_support.h"
#include "support/wait.h"

namespace q7::test {
namespace {

using namespace Qt::StringLiterals;

class AnswerCheckpointTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    db = openQ7();
    writes = std::make_unique<ChatWriteQueue>(std::make_shared<SqliteMessageStore>(db),
                                              SqliteConversationStore::fromDatabase(db), &clock);
    checkpoint = std::make_unique<AnswerCheckpoint>(writes.get(), u"c1"_s, &clock);
  }
  void TearDown() override {
    checkpoint.reset();
    if (writes) await(writes->settled());
    writes.reset();
    if (db) await(db->close());
  }
  // Every row as content|cut, after the writes issued so far are in.
  QString stored() {
    await(writes->settled());
    return sqliteValue(dbPath(), u"SELECT group_concat(content || '|' || IFNULL(cut, 0), ' ') FROM messages"_s);
  }
  void say(const QString &more) {
    item->text += more;
    checkpoint->noteText(item);
  }

  ManualClock clock;
  std::shared_ptr<Database> db;
  std::unique_ptr<ChatWriteQueue> writes;
  std::unique_ptr<AnswerCheckpoint> checkpoint;
  std::shared_ptr<AssistantItem> item = std::make_shared<AssistantItem>(u"ui_1"_s);
};

TEST_F(AnswerCheckpointTest, TheRowIsMadeAtTheFirstTextAndUpdatedAtMostEveryInterval) {
  say(u"  "_s);
  EXPECT_EQ(stored(), QString()) << "blanks make no row";
  item->text.clear();
  say(u"一"_s);
  EXPECT_EQ(stored(), u"一|1"_s);
  say(u"二"_s);
  clock.advance(AnswerCheckpoint::kSaveMs - 1);
  EXPECT_EQ(stored(), u"一|1"_s);
  clock.advance(1);
  ASSERT_TRUE(pumpUntil([&] { return stored() == u"一二|1"_s; })) << stored().toStdString();

  // Another item of the run is not the answer stored; flushing the answer's
  // own item stores its last words at once.
  auto later = std::make_shared<AssistantItem>(u"ui_2"_s);
  later->text = u"别的"_s;
  checkpoint->noteText(later);
  say(u"三"_s);
  checkpoint->flush(later.get());
  EXPECT_EQ(stored(), u"一二|1"_s);
  checkpoint->flush(item.get());
  EXPECT_EQ(stored(), u"一二三|1"_s);
  EXPECT_TRUE(checkpoint->follows(item.get()));
  EXPECT_FALSE(checkpoint->follows(later.get()));
}

// The stored row keeps to a beat of kSaveMs from its making, whatever pace
// the text comes at. Each step moves the clock (waking what sleeps, or, when
// the loop was busy, not: no timer ran meanwhile), then says its letter, if
// any; the row must then hold exactly what was said by its last update.
TEST_F(AnswerCheckpointTest, TheRowFollowsTheTextOnAFixedBeat) {
  struct Step {
    qint64 afterMs;
    bool busy;
    QString said;
    QString stored;
  };
  struct Case {
    const char *name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      // A steady stream: each beat takes everything said before it, the
      // next beat a beat later, not a beat after the first text following.
      {"steady",
       {{0, false, u"a"_s, u"a"_s},
        {250, false, u"b"_s, u"a"_s},
        {250, false, u"c"_s, u"a"_s},
        {250, false, u"d"_s, u"a"_s},
        {250, false, u"e"_s, u"abcd"_s},
        {250, false, u"f"_s, u"abcd"_s},
        {500, false, u"g"_s, u"abcd"_s},
        {250, false, u"h"_s, u"abcdefg"_s},
        {999, false, u"i"_s, u"abcdefg"_s},
        {1, false, u"j"_s, u"abcdefghi"_s}}},
      // The loop was held up past a beat: the text that comes late stores
      // itself at once, and the beats after it stay where they were due.
      {"busy",
       {{0, false, u"a"_s, u"a"_s},
        {250, false, u"b"_s, u"a"_s},
        {1'050, true, u"c"_s, u"abc"_s},
        {250, false, u"d"_s, u"abc"_s},
        {450, false, u"e"_s, u"abcd"_s},
        {2'600, true, u"f"_s, u"abcdef"_s},
        {900, false, u"g"_s, u"abcdef"_s},
        {100, false, u"h"_s, u"abcdefg"_s}}},
      // The stream pauses: what waits goes in at the beat by itself, and
      // text after a long silence goes in as it comes.
      {"pause",
       {{0, false, u"a"_s, u"a"_s},
        {100, false, u"b"_s, u"a"_s},
        {900, false, QString(), u"ab"_s},
        {600, false, u"c"_s, u"ab"_s},
        {399, false, QString(), u"ab"_s},
        {1, false, QString(), u"abc"_s},
        {3'000, false, QString(), u"abc"_s},
        {500, false, u"d"_s, u"abcd"_s}}},
  };
  for (const Case &row : cases) {
    SCOPED_TRACE(row.name);
    await(db->execute(u"DELETE FROM messages"_s));
    item = std::make_shared<AssistantItem>(u"ui_1"_s);
    checkpoint = std::make_unique<AnswerCheckpoint>(writes.get(), u"c1"_s, &clock);
    qint64 at = 0;
    for (const Step &step : row.steps) {
      at += step.afterMs;
      SCOPED_TRACE(at);
      if (step.busy) clock.setMicros(clock.nowMicros() + step.afterMs * 1'000);
      else clock.advance(step.afterMs);
      if (!step.said.isEmpty()) say(step.said);
      EXPECT_EQ(stored(), step.stored + u"|1"_s);
    }
    checkpoint->stop();
  }
}

// The run's end: its first stored answer takes the row; without one the
// row goes; a stop while another item streams stores the answer whole.
TEST_F(AnswerCheckpointTest, TheRunsEndAdoptsDropsOrFinishesTheRow) {
  enum class End { adopted, dropped, finished };
  struct Case {
    const char *name;
    End end;
    QString rows;
  };
  const std::vector<Case> cases = {
      {"adopted", End::adopted, u"最终的回答|0"_s},
      {"dropped", End::dropped, QString()},
      {"finished", End::finished, u"写了一半|0"_s},
  };
  for (const Case &row : cases) {
    SCOPED_TRACE(row.name);
    await(db->execute(u"DELETE FROM messages"_s));
    item = std::make_shared<AssistantItem>(u"ui_1"_s);
    checkpoint = std::make_unique<AnswerCheckpoint>(writes.get(), u"c1"_s, &clock);
    say(u"写了一半"_s);
    ASSERT_TRUE(checkpoint->started());
    say(u"，还在写"_s);
    QList<ChatMessage> messages;
    switch (row.end) {
      case End::adopted: {
        ChatMessage tool = ChatMessage::toolResult(u"结果"_s, u"call_1"_s, u"read_file"_s);
        messages = {tool, ChatMessage::assistant(u"最终的回答"_s)};
        checkpoint->adopt(messages);
        writes->persist(u"c1"_s, {messages.last()}, true);
        break;
      }
      case End::dropped: checkpoint->adopt(messages); break;
      case End::finished:
        item->text = u"写了一半"_s;
        checkpoint->storeFinished();
        break;
    }
    EXPECT_FALSE(checkpoint->started());
    // The update that waited never lands after the end.
    clock.advance(AnswerCheckpoint::kSaveMs);
    EXPECT_EQ(stored(), row.rows);
    EXPECT_EQ(sqliteValue(dbPath(), u"SELECT count(*) FROM messages"_s), row.rows.isEmpty() ? u"0"_s : u"1"_s);
  }
}

}  // namespace
}  // namespace q7::test
