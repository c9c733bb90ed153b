/*
 * Checks the JSON-lines file kept for unattended runs, where a begin, record or finish call adds
 * one object on one line, tagged with its run. The first test compares the whole text, so the
 * order of the keys counts too. The second fills the file up to a small cap and looks at which
 * lines survive the next append.
 */
#include "services/logs/local_unattended_log.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "services/logs/log_test_support.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// Microseconds are added separately because QTime stops at milliseconds.
qint64 localMicros(int y, int mo, int d, int h, int mi, int s, int ms, int us) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime).toMSecsSinceEpoch() * 1000 + us;
}

TEST(LocalUnattendedLog, WritesTheThreeKindsOfLine) {
  QTemporaryDir dir;
  LocalUnattendedLog log(dir.filePath(u"new/unattended-tasks.jsonl"_s));
  const qint64 start = localMicros(2026, 3, 14, 9, 15, 2, 7, 0);
  // The quotes and the line break in the goal must come out escaped, or the entry would spread
  // over two lines.
  test::await(log.begin(start, {80, 2'400'000, 800'000}, u"整理 \"桌面\"\n文件"_s, u"run_1"_s));
  const Json round = Json::parse(
      R"({"turn":1,"at":"2026-03-14T09:15:03.000","elapsedMs":1000,"promptTokens":10,"completionTokens":5,"said":"好","tools":[]})");
  test::await(log.record(round, u"run_1"_s));
  // The extra 250 microseconds give six digits, 00.005250, while the whole milliseconds of the
  // begin line give three, 02.007.
  test::await(log.finish(localMicros(2026, 3, 14, 9, 20, 0, 5, 250),
                         {u"partial"_s, u"budgetTurns"_s, u"轮数用完"_s, 40, 298'000, 15, {u"读了 a.txt"_s}, std::nullopt},
                         u"run_1"_s));
  // Absent values are written as null rather than left out.
  test::await(log.finish(start, {u"done"_s, std::nullopt, std::nullopt, 2, 10, 0, {}, u"没验证"_s}, u"run_2"_s));

  EXPECT_EQ(QString::fromUtf8(test::readBytes(log.path())),
            uR"({"kind":"begin","run":"run_1","at":"2026-03-14T09:15:02.007","goal":"整理 \"桌面\"\n文件","budget":{"turns":80,"wallClockMs":2400000,"tokens":800000}}
{"kind":"round","run":"run_1","turn":1,"at":"2026-03-14T09:15:03.000","elapsedMs":1000,"promptTokens":10,"completionTokens":5,"said":"好","tools":[]}
{"kind":"finish","run":"run_1","at":"2026-03-14T09:20:00.005250","conclusion":"partial","stop":"budgetTurns","stopDetail":"轮数用完","turns":40,"elapsedMs":298000,"tokens":15,"did":["读了 a.txt"],"doubtful":null}
{"kind":"finish","run":"run_2","at":"2026-03-14T09:15:02.007","conclusion":"done","stop":null,"stopDetail":null,"turns":2,"elapsedMs":10,"tokens":0,"did":[],"doubtful":"没验证"}
)"_s);
}

TEST(LocalUnattendedLog, SevenLinesOverTheCapKeepTheLastFour) {
  QTemporaryDir dir;
  const QString path = dir.filePath(u"unattended-tasks.jsonl"_s);
  QByteArray old;
  for (int i = 1; i <= 6; ++i) old += R"({"kind":"round","run":"r","turn":)" + QByteArray::number(i) + "}\n";
  test::writeBytes(path, old);
  // The cap equals the present size, so the next append, however short, passes it. Of 7 lines, 7 /
  // 2 = 3 go and turns 4 to 7 stay.
  LocalUnattendedLog log(path, old.size());
  test::await(log.record(Json{{"turn", 7}}, u"r"_s));
  const QList<QByteArray> kept = test::readBytes(path).split('\n');
  ASSERT_EQ(kept.size(), 5);
  EXPECT_EQ(kept[0], R"({"kind":"round","run":"r","turn":4})");
  EXPECT_EQ(kept[3], R"({"kind":"round","run":"r","turn":7})");
  EXPECT_EQ(kept[4], "");
}

}  // namespace
}  // namespace q7
