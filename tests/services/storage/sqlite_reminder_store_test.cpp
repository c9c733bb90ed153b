/*
 * Runs SqliteReminderStore on a real database file in a temporary folder, opened afresh for each
 * test and closed before the folder goes. Rows go in through the store or through the sqlite3
 * program, and come back through the store's two lists or as raw SQL. The last test drives a
 * ReminderScheduler with a fixed clock over the same store and reads the rows it leaves.
 */
#include "services/storage/sqlite_reminder_store.h"

#include <gtest/gtest.h>

#include "core/reminder/reminder_scheduler.h"
#include "core/util/clock.h"
#include "core/util/errors.h"
#include "storage_test_support.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;

constexpr qint64 kNow = 1'765'000'000'000;

// The id is set after create, so a test knows the ids it will look for and how ties on them sort.
Reminder reminder(const QString &id, qint64 fireAt, ReminderState state = ReminderState::pending,
                  std::optional<qint64> firedAt = std::nullopt) {
  Reminder r = Reminder::create(QDateTime::fromMSecsSinceEpoch(fireAt), u"提醒："_s + id,
                                QDateTime::fromMSecsSinceEpoch(kNow - 60'000), u"到时候叫我"_s);
  r.id = id;
  r.state = state;
  if (firedAt) r.firedAt = QDateTime::fromMSecsSinceEpoch(*firedAt);
  return r;
}

QStringList ids(const QList<Reminder> &list) {
  QStringList out;
  for (const Reminder &r : list) out.append(r.id);
  return out;
}

class SqliteReminderStoreTest : public test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    db_ = openQ7();
    store_ = std::make_shared<SqliteReminderStore>(db_);
  }
  void TearDown() override {
    await(db_->close());
    settleEvents();
  }
  // Reads through a separate sqlite3 process, so it sees what reached the file, not the store's
  // own view.
  QString value(const QString &query) { return test::sqliteValue(dbPath(), query); }

  std::shared_ptr<Database> db_;
  std::shared_ptr<SqliteReminderStore> store_;
};

TEST_F(SqliteReminderStoreTest, PendingAndFiredInTheirOrderAndLimits) {
  // Fire times fall as i rises, from kNow + 1000 to kNow + 896, so the last row saved is the first
  // one due.
  for (int i = 0; i < 105; ++i) await(store_->save(reminder(u"rem_p%1"_s.arg(i, 3, 10, QChar(u'0')), kNow + 1000 - i)));
  // Integer halves make pairs: 52 and 53 both fire at kNow + 26, 54 alone at kNow + 27.
  for (int i = 0; i < 55; ++i)
    await(store_->save(reminder(u"rem_f%1"_s.arg(i, 2, 10, QChar(u'0')), kNow, ReminderState::fired, kNow + i / 2)));
  const QList<Reminder> pending = await(store_->pending());
  ASSERT_EQ(pending.size(), 100);
  EXPECT_EQ(pending.first().id, u"rem_p104"_s);  // due first
  const QList<Reminder> fired = await(store_->fired());
  ASSERT_EQ(fired.size(), 50);
  // Latest fired first; equal times by id.
  EXPECT_EQ(ids(fired.mid(0, 3)), (QStringList{u"rem_f54"_s, u"rem_f52"_s, u"rem_f53"_s}));
  const Reminder stored = reminder(u"rem_f54"_s, kNow, ReminderState::fired, kNow + 27);
  EXPECT_EQ(fired.first(), stored);
}

TEST_F(SqliteReminderStoreTest, RowsFromElsewhere) {
  test::sqliteCli(dbPath(), uR"(
      INSERT INTO reminders VALUES ('rem_ok', 5, '喝水', '提醒我喝水', 'once', 'pending', 1, NULL, NULL);
      INSERT INTO reminders VALUES ('rem_cancelled', 1, 'x', 'x', 'once', 'cancelled', 1, NULL, NULL);
      INSERT INTO reminders VALUES ('rem_snoozed', 1, 'x', 'x', 'once', 'snoozed', 1, NULL, NULL);
      INSERT INTO reminders VALUES ('', 2, '无 id', 'x', 'once', 'pending', 1, NULL, NULL);
      INSERT INTO reminders VALUES ('rem_blob', 3, X'E5969D', 'x', 'once', 'pending', 1, NULL, NULL);
      INSERT INTO reminders VALUES ('rem_loose', NULL, NULL, NULL, 'weekly', 'pending', 'yesterday', NULL, NULL);
  )"_s);
  test::DebugLines debug;
  const QList<Reminder> pending = await(store_->pending());
  // A row that cannot be read costs only itself.
  EXPECT_EQ(ids(pending), (QStringList{u"rem_loose"_s, u"rem_ok"_s}));
  // NULL and the text 'yesterday' both read as time 0, and the unknown kind 'weekly' as once.
  EXPECT_EQ(pending[0].fireAt.toMSecsSinceEpoch(), 0);
  EXPECT_EQ(pending[0].createdAt.toMSecsSinceEpoch(), 0);
  EXPECT_EQ(pending[0].kind, ReminderKind::once);
  EXPECT_EQ(debug.starting(u"[提醒] 提醒行缺 id，已跳过："_s).size(), 1);
  EXPECT_EQ(debug.starting(u"[提醒] 提醒行读不出来，已跳过：提醒的 message 不是文字"_s).size(), 1);
  // The cancelled and snoozed rows show up in neither list.
  EXPECT_TRUE(await(store_->fired()).isEmpty());
}

// As a coroutine it hands its error to whoever awaits the task, not to the caller that creates it.
QCoro::Task<std::optional<QString>> answerWith(std::optional<QString> id, bool fail) {
  if (fail) throw StateError(u"消息没发出去"_s);
  co_return id;
}

TEST_F(SqliteReminderStoreTest, TheSchedulerLeavesFiredRowsBehind) {
  // The clock takes microseconds, the reminders milliseconds.
  ManualClock clock(kNow * 1000);
  await(store_->save(reminder(u"rem_a"_s, kNow - 10)));
  // Due exactly now counts as due; rem_c, one millisecond later, does not.
  await(store_->save(reminder(u"rem_b"_s, kNow)));
  await(store_->save(reminder(u"rem_c"_s, kNow + 1)));
  ReminderScheduler scheduler(
      store_, [](Reminder r) { return answerWith(u"msg_"_s + r.id, r.id == u"rem_b"_s); },
      ReminderScheduler::kInterval, &clock);
  await(scheduler.checkNow());
  // IFNULL is needed because joining NULL gives NULL, which group_concat drops along with the
  // whole row. rem_b ends as fired without a message id, since its delivery threw.
  EXPECT_EQ(value(u"SELECT group_concat(id || ':' || state || ':' || IFNULL(fired_at, '-') || ':' || "
                  "IFNULL(message_id, 'NULL'), ' ') FROM (SELECT * FROM reminders ORDER BY id)"_s),
            u"rem_a:fired:%1:msg_rem_a rem_b:fired:%1:NULL rem_c:pending:-:NULL"_s.arg(kNow));
  scheduler.dispose();
}

}  // namespace
}  // namespace q7
