/*
 * Checks how script files are named, written and thinned out, using real files in temporary
 * folders. A manual clock fixes the time, so the names, which are built from it, can be compared
 * letter by letter. Writing must take a fresh name each time, and pruning must touch nothing but
 * the scripts themselves.
 */
#include "services/code/script_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/code/code_exception.h"
#include "core/util/clock.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

// The placeholder tells a missing file from an empty one.
QByteArray readAll(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

TEST(ScriptFiles, NameCarriesLocalTimeAndMicroseconds) {
  // 2026-12-13 20:47:15.123456 in Shanghai.
  ManualClock clock(1'797'166'035'123'456LL);
  ScopedClock scoped(clock);
  // The digits are the local time down to the millisecond, so the expected name needs a test run
  // in UTC+8. The letters after them are the whole microsecond count in base 36: 1797166035123456
  // gives hp1iofuz9c.
  EXPECT_EQ(scriptFileName(u".cmd"_s), u"q7_20261213204715123_hp1iofuz9c.cmd"_s);
}

TEST(ScriptFiles, WritesExclusivelyAndNeverThroughAPlantedName) {
  ManualClock clock(1'797'166'035'123'456LL);
  ScopedClock scoped(clock);
  QTemporaryDir folder;
  QTemporaryDir outside;
  const QString victim = outside.filePath(u"victim.txt"_s);
  QFile victimFile(victim);
  ASSERT_TRUE(victimFile.open(QIODevice::WriteOnly));
  victimFile.write("untouched");
  victimFile.close();

  const QString first = writeScriptFile(folder.path(), u".py"_s, u"print('一')\r\n"_s);
  EXPECT_EQ(QFileInfo(first).fileName(), u"q7_20261213204715123_hp1iofuz9c.py"_s);
  // The text is stored as UTF-8 with its line ends unchanged: 一 becomes three bytes and CR LF
  // stays CR LF.
  EXPECT_EQ(readAll(first), "print('\xe4\xb8\x80')\r\n");

  // Same microsecond: the next free name, not the first file again.
  const QString second = writeScriptFile(folder.path(), u".py"_s, u"second"_s);
  EXPECT_EQ(QFileInfo(second).fileName(), u"q7_20261213204715123_hp1iofuz9c_1.py"_s);
  EXPECT_EQ(readAll(first), "print('\xe4\xb8\x80')\r\n");

  // A link waits under the name that would be next. Opening it for writing would overwrite the
  // file it points to, so it must count as taken and the number goes on to 3.
  ASSERT_TRUE(QFile::link(victim, folder.filePath(u"q7_20261213204715123_hp1iofuz9c_2.py"_s)));
  const QString third = writeScriptFile(folder.path(), u".py"_s, u"third"_s);
  EXPECT_EQ(QFileInfo(third).fileName(), u"q7_20261213204715123_hp1iofuz9c_3.py"_s);
  EXPECT_EQ(readAll(victim), "untouched");
  EXPECT_EQ(readAll(third), "third");

  EXPECT_THROW(writeScriptFile(folder.filePath(u"missing"_s), u".py"_s, u"x"_s), CodeException);
}

TEST(ScriptFiles, PruneKeepsTheNewestScriptsOnly) {
  QTemporaryDir folder;
  const QDateTime base = QDateTime::fromSecsSinceEpoch(1'700'000'000);
  // An assertion that fails in here ends the lambda, not the test around it.
  auto make = [&](const QString &name, int age) {
    QFile file(folder.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.flush();  // a later flush would stamp the time again
    ASSERT_TRUE(file.setFileTime(base.addSecs(-age), QFileDevice::FileModificationTime));
  };
  // Each file is one second older than the one before, so number 200 is the oldest of the 201 and
  // the one to go.
  for (int i = 0; i < 201; ++i) make(u"q7_%1.sh"_s.arg(i, 3, 10, QChar(u'0')), i);
  // Both are older than all the scripts but lack the lower-case q7_ prefix, so they are neither
  // counted nor deleted.
  make(u"notes.txt"_s, 1000);
  make(u"Q7_upper.sh"_s, 1000);

  EXPECT_EQ(pruneScripts(folder.path(), 200), std::nullopt);
  const QStringList left = QDir(folder.path()).entryList({u"q7_*"_s}, QDir::Files | QDir::CaseSensitive);
  EXPECT_EQ(left.size(), 200);
  EXPECT_FALSE(left.contains(u"q7_200.sh"_s));  // the oldest
  EXPECT_TRUE(QFile::exists(folder.filePath(u"notes.txt"_s)));
  EXPECT_TRUE(QFile::exists(folder.filePath(u"Q7_upper.sh"_s)));

  // A folder that can't be pruned is reported by the returned value, not by an exception.
  EXPECT_TRUE(pruneScripts(folder.filePath(u"missing"_s), 200).has_value());
}

}  // namespace
}  // namespace q7
