#include "core/video/jianying/draft_turns.h"
#include "core/video/jianying/draft_writer.h"

#include <gtest/gtest.h>

#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// Takes the turn of a place and notes when it has it.
QCoro::Task<> takeAndNote(DraftTurns &turns, DraftTurn &turn, QStringList &log, QString name) {
  QCoro::Task<> taking = turns.take(turn);
  co_await taking;
  log << name;
}

QCoro::Task<> libraryAndNote(DraftTurns &turns, DraftTurn &held, QStringList &log) {
  QCoro::Task<DraftTurn> taking = turns.library();
  held = co_await taking;
  log << u"library"_s;
}

// Builds of other drafts hold their turns at once; a later build of the
// same draft waits for the earlier one to leave, even when it is ready
// first (the earlier one still opening its media).
TEST(DraftTurns, BuildsOfOneDraftTakeTurnsInTheOrderTheyCame) {
  DraftTurns turns;
  QStringList log;
  DraftTurn first = turns.arrive(u"/out/a"_s);
  DraftTurn retry = turns.arrive(u"/out/a"_s);
  DraftTurn other = turns.arrive(u"/out/b"_s);
  auto retrying = takeAndNote(turns, retry, log, u"retry"_s);
  auto building = takeAndNote(turns, other, log, u"other"_s);
  test::pump(20);
  EXPECT_EQ(log, QStringList{u"other"_s});
  auto opening = takeAndNote(turns, first, log, u"first"_s);
  test::pump(20);
  EXPECT_EQ(log, (QStringList{u"other"_s, u"first"_s}));
  first.leave();
  test::pump(20);
  EXPECT_EQ(log, (QStringList{u"other"_s, u"first"_s, u"retry"_s}));
  EXPECT_EQ(turns.held(), 2);
}

// Names the writer makes one folder of ("a/b" and "a_b" are both the
// folder "a_b") are one draft: the second waits for the first.
TEST(DraftTurns, NamesOfOneFolderAreOneDraft) {
  DraftTurns turns;
  QStringList log;
  DraftTurn first = turns.arrive(JianyingDraftWriter::turnKey(u"/out"_s, u"a/b"_s));
  DraftTurn second = turns.arrive(JianyingDraftWriter::turnKey(u"/out/"_s, u"a_b"_s));
  auto taking = takeAndNote(turns, second, log, u"second"_s);
  test::pump(20);
  EXPECT_TRUE(log.isEmpty());
  first.leave();
  test::pump(20);
  EXPECT_EQ(log, QStringList{u"second"_s});
}

// A place given up before its turn (its opening failed) holds no one up.
TEST(DraftTurns, APlaceLeftBeforeItsTurnHoldsNoOneUp) {
  DraftTurns turns;
  QStringList log;
  DraftTurn failed = turns.arrive(u"/out/a"_s);
  DraftTurn next = turns.arrive(u"/out/a"_s);
  auto taking = takeAndNote(turns, next, log, u"next"_s);
  test::pump(20);
  EXPECT_TRUE(log.isEmpty());
  failed.leave();
  test::pump(20);
  EXPECT_EQ(log, QStringList{u"next"_s});
}

// The library waits for every build that holds its turn, and builds that
// come while it waits wait for it; a build still opening its media holds
// it up not at all.
TEST(DraftTurns, TheLibraryRunsAlone) {
  DraftTurns turns;
  QStringList log;
  DraftTurn a = turns.arrive(u"/out/a"_s);
  DraftTurn opening = turns.arrive(u"/out/c"_s);
  auto takingA = takeAndNote(turns, a, log, u"a"_s);
  test::pump(20);
  DraftTurn library;
  auto installing = libraryAndNote(turns, library, log);
  DraftTurn b = turns.arrive(u"/out/b"_s);
  auto takingB = takeAndNote(turns, b, log, u"b"_s);
  test::pump(20);
  EXPECT_EQ(log, QStringList{u"a"_s});
  a.leave();
  test::pump(20);
  EXPECT_EQ(log, (QStringList{u"a"_s, u"library"_s}));
  library.leave();
  test::pump(20);
  EXPECT_EQ(log, (QStringList{u"a"_s, u"library"_s, u"b"_s}));
  EXPECT_EQ(turns.held(), 1);
}

}  // namespace
}  // namespace q7
