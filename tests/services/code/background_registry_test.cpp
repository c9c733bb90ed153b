/*
 * Writes background command records to a JSON file in a temporary folder and reads them back. The
 * first test pins the exact bytes, and the second feeds load() damaged input. A file that is
 * broken as a whole gives an empty list, a bad required field drops its entry, and a bad optional
 * field only reads as absent. Failures of save() come back as a value, with nullopt for success.
 */
#include "services/code/background_registry.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

QByteArray readAll(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write(const QString &path, const QByteArray &bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

TEST(BackgroundRegistry, SavesKeysInOrderAndReadsThemBack) {
  QTemporaryDir root;
  const QString folder = root.filePath(u"support/background"_s);
  BackgroundRegistry registry(folder);
  BackgroundRecord running;
  running.id = u"bg-1"_s;
  running.command = u"npm run dev —— 中文"_s;
  running.startedAt = QDateTime(QDate(2026, 12, 13), QTime(20, 47, 15, 123));
  running.logPath = u"/x/bg-1-1.log"_s;
  running.pid = 4242;
  BackgroundRecord ended = running;
  // Starts as a copy of the running record; without a pid but with an end, it shows that unset
  // fields are left out of the file and not written as null.
  ended.id = u"bg-2"_s;
  ended.pid.reset();
  ended.endedAt = QDateTime(QDate(2026, 12, 13), QTime(21, 0));
  ended.exitCode = -1;
  ended.timedOut = true;
  ASSERT_EQ(registry.save({running, ended}), std::nullopt);  // creates the folder
  EXPECT_EQ(registry.path(), QDir(folder).filePath(u"background-tasks.json"_s));
  // No temporary file may stay behind next to the registry.
  EXPECT_FALSE(QFile::exists(registry.path() + u".tmp"_s));
  // Times carry milliseconds and no zone offset, so 21:00 becomes 21:00:00.000.
  EXPECT_EQ(readAll(registry.path()),
            u"[{\"id\":\"bg-1\",\"command\":\"npm run dev —— 中文\",\"startedAt\":\"2026-12-13T20:47:15.123\","
            u"\"logPath\":\"/x/bg-1-1.log\",\"pid\":4242,\"timedOut\":false},"
            u"{\"id\":\"bg-2\",\"command\":\"npm run dev —— 中文\",\"startedAt\":\"2026-12-13T20:47:15.123\","
            u"\"logPath\":\"/x/bg-1-1.log\",\"endedAt\":\"2026-12-13T21:00:00.000\",\"exitCode\":-1,\"timedOut\":true}]"_s
                .toUtf8());
  const QList<BackgroundRecord> back = registry.load();
  ASSERT_EQ(back.size(), 2);
  EXPECT_EQ(back[0].command, running.command);
  EXPECT_EQ(back[0].startedAt, running.startedAt);
  EXPECT_EQ(back[0].pid, 4242);
  EXPECT_EQ(back[0].endedAt, std::nullopt);
  EXPECT_EQ(back[1].endedAt, ended.endedAt);
  EXPECT_EQ(back[1].exitCode, -1);
  EXPECT_TRUE(back[1].timedOut);
}

TEST(BackgroundRegistry, ReadsTolerantly) {
  QTemporaryDir root;
  BackgroundRegistry registry(root.path());
  EXPECT_TRUE(registry.load().isEmpty());  // no file
  // An object in place of a list, a list cut short, and bytes that are not UTF-8.
  for (const QByteArray &broken : {QByteArray("{\"id\":\"bg-1\"}"), QByteArray("[{"), QByteArray("\xff\xfe")}) {
    write(registry.path(), broken);
    EXPECT_TRUE(registry.load().isEmpty()) << broken.toStdString();
  }
  // Of seven entries four survive: bg-2 falls out for its date, the third for its numeric id, and
  // "bg-4" for not being an object.
  write(registry.path(), R"([
    {"id":"bg-1","command":"a","startedAt":"2026-12-13T20:47:15.123456","logPath":"/l1",
     "pid":12.9,"exitCode":"3","endedAt":"soon","timedOut":"true"},
    {"id":"bg-2","command":"b","startedAt":"not a date","logPath":"/l2"},
    {"id":3,"command":"c","startedAt":"2026-12-13T20:47:15","logPath":"/l3"},
    "bg-4",
    {"id":"bg-5","command":"e","startedAt":"2026-12-13T20:47:15","logPath":"/l5","pid":null,"exitCode":2.0,
     "timedOut":true},
    {"id":"bg-6","command":"f","startedAt":"2026-12-13T20:47:15","logPath":"/l6","pid":9223372036854775808.0,
     "exitCode":2147483648},
    {"id":"bg-7","command":"g","startedAt":"2026-12-13T20:47:15","logPath":"/l7","pid":9223372036854775808,
     "exitCode":-2147483649.0}
  ])");
  const QList<BackgroundRecord> records = registry.load();
  ASSERT_EQ(records.size(), 4);
  EXPECT_EQ(records[0].id, u"bg-1"_s);
  // The six decimals .123456 are cut to 123 ms.
  EXPECT_EQ(records[0].startedAt, QDateTime(QDate(2026, 12, 13), QTime(20, 47, 15, 123)));
  // The fraction is dropped, not rounded: 12.9 gives 12.
  EXPECT_EQ(records[0].pid, 12);
  // The string "3" is not turned into a number, just as "true" does not set timedOut.
  EXPECT_EQ(records[0].exitCode, std::nullopt);
  EXPECT_EQ(records[0].endedAt, std::nullopt);
  EXPECT_FALSE(records[0].timedOut);
  EXPECT_EQ(records[1].id, u"bg-5"_s);
  EXPECT_EQ(records[1].pid, std::nullopt);
  EXPECT_EQ(records[1].exitCode, 2);
  EXPECT_TRUE(records[1].timedOut);
  // Numbers just outside the fields' ranges read as absent.
  for (const BackgroundRecord &outside : {records[2], records[3]}) {
    // 9223372036854775808 is one above the 64-bit maximum, 2147483648 one above the 32-bit maximum
    // and -2147483649 one below its minimum. They must not wrap or be clamped.
    EXPECT_EQ(outside.pid, std::nullopt) << outside.id.toStdString();
    EXPECT_EQ(outside.exitCode, std::nullopt) << outside.id.toStdString();
  }

  // A folder that cannot be made: the failure is told, nothing thrown.
  write(root.filePath(u"file"_s), "x");
  // The parent is a regular file, so no folder can be created beneath it.
  EXPECT_NE(BackgroundRegistry(root.filePath(u"file/sub"_s)).save({}), std::nullopt);
}

}  // namespace
}  // namespace q7
