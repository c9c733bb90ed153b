/*
 * Drives the reminder scheduler with a list for a store and a clock moved by hand, so ticks and
 * hours of sleep cost no real time. A check reads the pending reminders, saves a due one as fired,
 * awaits the callback and then records the message id it returned. Tests either await checkNow()
 * or call start() and advance the clock; after advancing they call settleEvents() so that the
 * woken coroutines run before results are compared. The last test covers the JSON form of a
 * reminder on its own.
 */
#include "core/reminder/reminder_scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/reminder/reminder_store.h"
#include "core/util/async.h"
#include "core/util/clock.h"
#include "core/util/errors.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;

constexpr qint64 kStart = 1'700'000'000'000;  // milliseconds

// Reminders in a list, read the way the SQLite store reads them. A gate
// holds pending() until it opens; refuse makes the save of that id fail.
class ListReminders : public ReminderStore {
 public:
  // A refused save throws before the rows change, so the reminder keeps its old state. Otherwise
  // the row of that id is replaced and moves to the end of the list, which is why readers sort
  // instead of trusting the row order.
  QCoro::Task<> save(Reminder reminder) override {
    ++saves;
    if (reminder.id == refuse) throw StateError(u"存不进去"_s);
    rows.removeIf([&](const Reminder &r) { return r.id == reminder.id; });
    rows.append(reminder);
    co_return;
  }
  QCoro::Task<QList<Reminder>> pending() override {
    // Counted before the wait, so a test can see a query that has begun and not yet ended.
    ++reads;
    if (gate) co_await gate->wait();
    QList<Reminder> out;
    for (const Reminder &r : rows)
      if (r.state == ReminderState::pending) out.append(r);
    std::sort(out.begin(), out.end(), [](const Reminder &a, const Reminder &b) {
      // Ids break ties between equal times, which gives reminders due at the same moment a fixed
      // order.
      if (a.fireAt != b.fireAt) return a.fireAt < b.fireAt;
      return a.id < b.id;
    });
    // Rows beyond the limit stay pending and are picked up by a later check.
    co_return out.mid(0, kPendingLimit);
  }
  QCoro::Task<QList<Reminder>> fired() override { co_return QList<Reminder>{}; }

  std::optional<Reminder> find(const QString &id) const {
    for (const Reminder &r : rows)
      if (r.id == id) return r;
    return std::nullopt;
  }
  QStringList firedIds() const {
    QStringList ids;
    for (const Reminder &r : rows)
      if (r.state == ReminderState::fired) ids.append(r.id);
    ids.sort();
    return ids;
  }

  QList<Reminder> rows;
  // Without a gate pending() answers without waiting.
  std::optional<OneShot<bool>> gate;
  QString refuse;
  int reads = 0;
  int saves = 0;
};

// Builds a pending reminder with a fixed id in place of the one create() makes up, so that tests
// can name it.
Reminder due(const QString &id, qint64 atMillis) {
  Reminder r = Reminder::create(QDateTime::fromMSecsSinceEpoch(atMillis), u"该喝水了"_s,
                                QDateTime::fromMSecsSinceEpoch(kStart - 1000), u"提醒我喝水"_s);
  r.id = id;
  return r;
}

class ReminderSchedulerTest : public ::testing::Test {
 protected:
  // Lets the ticks of schedulers dropped in the test body see their stop.
  void TearDown() override { settleEvents(); }

  // The clock counts microseconds and kStart milliseconds, hence the factor.
  ManualClock clock{kStart * 1000};
  std::shared_ptr<ListReminders> store = std::make_shared<ListReminders>();
  QStringList announced;
  std::optional<QString> answer = u"msg_1"_s;
  bool failAnswer = false;

  ReminderFiredCallback callback() {
    // The lambda only starts a static coroutine. Its frame holds the fixture pointer and the
    // reminder as parameters, so it does not depend on the lambda object staying alive.
    return [this](Reminder reminder) { return announce(this, std::move(reminder)); };
  }
  static QCoro::Task<std::optional<QString>> announce(ReminderSchedulerTest *self, Reminder reminder) {
    // Saved as fired before anyone hears of it.
    EXPECT_EQ(self->store->find(reminder.id)->state, ReminderState::fired);
    self->announced.append(reminder.id);
    // Thrown after the id was noted, so a failing announcement still shows up in announced.
    if (self->failAnswer) throw StateError(u"消息发不出去"_s);
    std::optional<QString> answer = self->answer;  // co_return of a member would move it out
    co_return answer;
  }
  std::unique_ptr<ReminderScheduler> scheduler() {
    return std::make_unique<ReminderScheduler>(store, callback(), ReminderScheduler::kInterval, &clock);
  }
};

// A reminder is due when its time is not later than now. start() checks at once, and the following
// check comes a full interval later.
TEST_F(ReminderSchedulerTest, DueAtNowFiresAndAMillisecondLaterWaitsForTheNextTick) {
  store->rows = {due(u"rem_now"_s, kStart), due(u"rem_later"_s, kStart + 1)};
  auto s = scheduler();
  s->start();
  settleEvents();
  EXPECT_EQ(announced, QStringList{u"rem_now"_s});
  const Reminder fired = *store->find(u"rem_now"_s);
  EXPECT_EQ(fired.firedAt, QDateTime::fromMSecsSinceEpoch(kStart));
  EXPECT_EQ(fired.messageId, u"msg_1"_s);
  // One millisecond short of the 15-second interval; the next advance completes it.
  clock.advance(14'999);
  EXPECT_EQ(announced.size(), 1);
  clock.advance(1);
  settleEvents();
  EXPECT_EQ(announced, (QStringList{u"rem_now"_s, u"rem_later"_s}));
  // firedAt is the time of the check, not the time asked for: due at kStart + 1, fired at kStart +
  // 15000.
  EXPECT_EQ(store->find(u"rem_later"_s)->firedAt, QDateTime::fromMSecsSinceEpoch(kStart + 15'000));
}

TEST_F(ReminderSchedulerTest, AHundredPerCheck) {
  // Ids are padded to three digits and the times rise with i, so the first check takes rem_000 to
  // rem_099 and leaves 20 for the second.
  for (int i = 0; i < 120; ++i) store->rows.append(due(u"rem_%1"_s.arg(i, 3, 10, QChar(u'0')), kStart - 1000 + i));
  auto s = scheduler();
  await(s->checkNow());
  ASSERT_EQ(announced.size(), 100);
  EXPECT_EQ(announced.last(), u"rem_099"_s);
  await(s->checkNow());
  EXPECT_EQ(announced.size(), 120);
  EXPECT_EQ(store->firedIds().size(), 120);
}

// A check that finds another one running returns without reading the store, so a slow query cannot
// lead to the same reminder being announced twice.
TEST_F(ReminderSchedulerTest, ChecksNeverOverlap) {
  store->rows = {due(u"rem_a"_s, kStart)};
  store->gate = OneShot<bool>();
  auto s = scheduler();
  auto first = s->checkNow();
  auto second = s->checkNow();
  await(second);  // returned at once, while the first still waits
  EXPECT_EQ(store->reads, 1);
  store->gate->set(true);
  await(first);
  EXPECT_EQ(announced, QStringList{u"rem_a"_s});
}

TEST_F(ReminderSchedulerTest, AnswersOfTheCallback) {
  struct Case {
    const char *name;
    std::optional<QString> answer;
    bool fail;
    std::optional<QString> messageId;
  };
  // Empty text counts as no message id. A failed announcement leaves the reminder fired, so it is
  // not taken up again by a later check.
  const QList<Case> cases{{"an id", u"msg_9"_s, false, u"msg_9"_s},
                          {"empty text", u""_s, false, std::nullopt},
                          {"none", std::nullopt, false, std::nullopt},
                          {"a failure", u"msg_9"_s, true, std::nullopt}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    store->rows = {due(u"rem_a"_s, kStart), due(u"rem_b"_s, kStart)};
    answer = c.answer;
    failAnswer = c.fail;
    announced.clear();
    auto s = scheduler();
    await(s->checkNow());
    EXPECT_EQ(announced, (QStringList{u"rem_a"_s, u"rem_b"_s}));  // one failure stops nothing
    for (const Reminder &r : store->rows) {
      EXPECT_EQ(r.state, ReminderState::fired);
      EXPECT_EQ(r.messageId, c.messageId);
    }
  }
}

// The save comes before the callback, so a reminder that cannot be saved is not announced. The
// check stops there, which leaves rem_b pending too, and the error does not reach the caller of
// checkNow(). Once saving works again both fire in order.
TEST_F(ReminderSchedulerTest, AFailedSaveEndsTheCheckAndLeavesTheReminderPending) {
  store->rows = {due(u"rem_a"_s, kStart), due(u"rem_b"_s, kStart)};
  store->refuse = u"rem_a"_s;
  auto s = scheduler();
  await(s->checkNow());
  EXPECT_TRUE(announced.isEmpty());
  EXPECT_EQ(store->find(u"rem_b"_s)->state, ReminderState::pending);
  store->refuse.clear();
  await(s->checkNow());
  EXPECT_EQ(announced, (QStringList{u"rem_a"_s, u"rem_b"_s}));
}

// After the wait the check has to notice that its scheduler was disposed or destroyed, although
// the query still returns a due reminder. It must also finish, since the test awaits it.
TEST_F(ReminderSchedulerTest, DisposeWhileTheQueryWaitsFiresNothing) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "disposed");
    store->rows = {due(u"rem_a"_s, kStart)};
    store->gate = OneShot<bool>();
    announced.clear();
    auto s = scheduler();
    auto check = s->checkNow();
    // Brings the check to the gate inside pending() before the scheduler goes away.
    settleEvents();
    if (destroy)
      s.reset();  // the check in flight owns what it needs
    else
      s->dispose();
    store->gate->set(true);
    await(check);
    EXPECT_TRUE(announced.isEmpty());
    EXPECT_EQ(store->find(u"rem_a"_s)->state, ReminderState::pending);
    store->gate.reset();
  }
}

TEST_F(ReminderSchedulerTest, StartOnceAndNeverAfterDispose) {
  auto twice = scheduler();
  twice->start();
  twice->start();
  settleEvents();
  EXPECT_EQ(store->reads, 1);
  clock.advance(15'000);
  settleEvents();
  EXPECT_EQ(store->reads, 2);  // one timer
  twice->dispose();
  // Four intervals pass without a further read.
  clock.advance(60'000);
  settleEvents();
  EXPECT_EQ(store->reads, 2);

  auto late = scheduler();
  late->dispose();
  late->start();
  // After dispose() a direct check does not read the store either.
  await(late->checkNow());
  clock.advance(60'000);
  settleEvents();
  EXPECT_EQ(store->reads, 2);
  // Neither scheduler has left a timer waiting on the clock.
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST_F(ReminderSchedulerTest, AfterASuspendTheNextTickFiresWhatFellDueOnceEach) {
  // rem_3h falls due one second before the machine wakes at kStart + 10800000, and rem_4h an hour
  // after that.
  store->rows = {due(u"rem_1h"_s, kStart + 3'600'000), due(u"rem_2h"_s, kStart + 7'200'000),
                 due(u"rem_3h"_s, kStart + 10'799'000), due(u"rem_4h"_s, kStart + 14'400'000)};
  auto s = scheduler();
  s->start();
  settleEvents();
  EXPECT_TRUE(announced.isEmpty());
  // Three hours pass while the machine sleeps: no tick runs, the wall
  // clock jumps.
  clock.setMicros((kStart + 10'800'000) * 1000);
  clock.advance(15'000);
  settleEvents();
  EXPECT_EQ(announced, (QStringList{u"rem_1h"_s, u"rem_2h"_s, u"rem_3h"_s}));
  // Ten more intervals are 150 seconds: too few to reach rem_4h, and enough to show that the fired
  // ones do not come back.
  clock.advance(15'000 * 10);
  settleEvents();
  EXPECT_EQ(announced.size(), 3);
  // The overdue tick ran at once, at the time of waking.
  EXPECT_EQ(store->find(u"rem_1h"_s)->firedAt, QDateTime::fromMSecsSinceEpoch(kStart + 10'800'000));
}

// The parameters are taken by value so that they live in the coroutine frame across the wait.
// Copies of a OneShot share their state: setting the test's gate releases this one.
QCoro::Task<std::optional<QString>> slowAnnounce(std::shared_ptr<QStringList> log, OneShot<bool> gate, Reminder r) {
  log->append(u"start "_s + r.id);
  co_await gate.wait();
  log->append(u"end "_s + r.id);
  co_return std::nullopt;
}

TEST_F(ReminderSchedulerTest, EachAnnouncementEndsBeforeTheNextBegins) {
  store->rows = {due(u"rem_a"_s, kStart), due(u"rem_b"_s, kStart)};
  auto log = std::make_shared<QStringList>();
  OneShot<bool> gate;
  ReminderScheduler s(store, [log, gate](Reminder r) { return slowAnnounce(log, gate, std::move(r)); },
                      ReminderScheduler::kInterval, &clock);
  auto check = s.checkNow();
  settleEvents();
  EXPECT_EQ(*log, QStringList{u"start rem_a"_s});
  // A gate that has been set stays open, so rem_b passes it without a second set.
  gate.set(true);
  await(check);
  EXPECT_EQ(*log, (QStringList{u"start rem_a"_s, u"end rem_a"_s, u"start rem_b"_s, u"end rem_b"_s}));
}

TEST(Reminder, JsonRoundTripAndTolerantReading) {
  Reminder r = Reminder::create(QDateTime::fromMSecsSinceEpoch(kStart), u"开会"_s,
                                QDateTime::fromMSecsSinceEpoch(kStart - 5), u"三点提醒我开会"_s);
  EXPECT_TRUE(r.id.startsWith(u"rem_"_s));
  r.firedAt = QDateTime::fromMSecsSinceEpoch(kStart + 7);
  const Json json = r.toJson();
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  // The order of the keys is checked as well as their names. An unset message id is still written,
  // as null.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "fire_at", "message", "source_text", "kind", "state", "created_at",
                                            "fired_at", "message_id"}));
  EXPECT_EQ(json["fire_at"], kStart);
  EXPECT_TRUE(json["message_id"].is_null());
  EXPECT_EQ(Reminder::fromJson(json), r);

  // Unusable values fall back to defaults: the time to the epoch, the state to pending, the kind
  // to once. A missing message reads as empty, while one that is not text is refused with an
  // error.
  const Reminder loose = Reminder::fromJson(Json{{"id", "rem_x"}, {"fire_at", "soon"}, {"state", "snoozed"}, {"kind", 3}});
  EXPECT_EQ(loose.fireAt.toMSecsSinceEpoch(), 0);
  EXPECT_EQ(loose.state, ReminderState::pending);
  EXPECT_EQ(loose.kind, ReminderKind::once);
  EXPECT_EQ(loose.firedAt, std::nullopt);
  EXPECT_EQ(loose.message, u""_s);
  EXPECT_THROW(Reminder::fromJson(Json{{"id", "rem_x"}, {"message", 5}}), ArgumentError);
  EXPECT_EQ(parseReminderState(u"cancelled"_s), ReminderState::cancelled);
  // State names are case-sensitive, and an unknown one reads as pending.
  EXPECT_EQ(parseReminderState(u"Fired"_s), ReminderState::pending);
}

}  // namespace
}  // namespace q7
