#include "services/fs/local_file_backup_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/stat.h>

#include "support/owner_only.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

qint64 localMicros(int y, int mo, int d, int h, int mi, int s, int ms) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime).toMSecsSinceEpoch() * 1000;
}

void writeFile(const QString &path, const QByteArray &bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

QByteArray readFile(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(BackupNames, PartsOfTheName) {
  EXPECT_EQ(backupPathHash(QString()), u"811c9dc5"_s);
  EXPECT_EQ(backupPathHash(u"abc"_s), u"1a47e90b"_s);
  EXPECT_EQ(backupPathHash(u"C:\\A.TXT"_s), backupPathHash(u"c:\\a.txt"_s));
  EXPECT_NE(backupPathHash(u"/a/x.txt"_s), backupPathHash(u"/b/x.txt"_s));

  const std::vector<std::pair<QString, QString>> names = {
      {u"/home/u/季度 报告(终).docx"_s, u"季度_报告_终_.docx"_s},
      {u"C:\\data\\report_v2.txt"_s, u"report_v2.txt"_s},
      {u"/tmp/😀.md"_s, u"__.md"_s},
      {u"/tmp/dir/"_s, u"file"_s},
      {u"/tmp/"_s + QString(70, u'a'), QString(60, u'a')},
  };
  for (const auto &[path, base] : names) EXPECT_EQ(backupBaseName(path), base) << path.toStdString();

  const QDateTime time(QDate(2026, 3, 14), QTime(9, 15, 2, 7), Qt::LocalTime);
  EXPECT_EQ(backupStamp(time), u"20260314-091502-007"_s);
  EXPECT_EQ(backupFileName(u"C:\\data\\report_v2.txt"_s, time),
            u"report_v2.txt.20260314-091502-007."_s + backupPathHash(u"C:\\data\\report_v2.txt"_s) + u".bak"_s);
}

class BackupStoreTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  ManualClock clock{localMicros(2026, 3, 14, 9, 15, 2, 7)};
  QString backups = dir.filePath(u"data/backups"_s);
  LocalFileBackupStore store{backups, LocalFileBackupStore::kDefaultKeep, &clock};
};

TEST_F(BackupStoreTest, CopiesAnExistingFileAndNothingElse) {
  // The copies are the user's alone, whatever the umask.
  test::ScopedUmask loosest(0);
  EXPECT_FALSE(test::await(store.backup(dir.filePath(u"missing.txt"_s))));
  EXPECT_FALSE(test::await(store.backup(dir.path())));
  EXPECT_FALSE(QDir(backups).exists());

  const QString source = dir.filePath(u"季度 报告(终).docx"_s);
  writeFile(source, "v1");
  const auto copy = test::await(store.backup(source));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->path, QDir(backups).filePath(backupFileName(source, clock.nowLocal())));
  EXPECT_TRUE(QFileInfo(copy->path).fileName().startsWith(u"季度_报告_终_.docx.20260314-091502-007."_s));
  EXPECT_EQ(readFile(copy->path), "v1");
  EXPECT_EQ(test::openToOthers(QFileInfo(backups).absolutePath()), QStringList{});

  // Same file, same millisecond: the later copy goes beside the earlier
  // one, never over it.
  writeFile(source, "v2");
  const auto second = test::await(store.backup(source));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->path, copy->path.chopped(4) + u"-2.bak"_s);
  EXPECT_EQ(readFile(copy->path), "v1");
  EXPECT_EQ(readFile(second->path), "v2");
  writeFile(source, "v3");
  EXPECT_EQ(test::await(store.backup(source))->path, copy->path.chopped(4) + u"-3.bak"_s);
  clock.advance(1);
  EXPECT_NE(test::await(store.backup(source))->path, copy->path);
  EXPECT_EQ(QDir(backups).entryList(QDir::Files).size(), 4);
}

// A sparse file is copied as a sparse file: its holes take no disk in the
// copy either, and the copy has the whole length and the same bytes.
TEST_F(BackupStoreTest, CopiesSparseFilesSparsely) {
  const QString source = dir.filePath(u"disk.img"_s);
  {
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("head");
    file.seek(qint64(1) << 31);  // 2 GiB further on
    file.write("tail");
  }
  const auto copy = test::await(store.backup(source));
  ASSERT_TRUE(copy);
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(copy->path).constData(), &info), 0);
  EXPECT_EQ(info.st_size, (qint64(1) << 31) + 4);
  EXPECT_LT(qint64(info.st_blocks) * 512, 1024 * 1024);
  QFile copied(copy->path);
  ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
  EXPECT_EQ(copied.read(4), "head");
  copied.seek(qint64(1) << 31);
  EXPECT_EQ(copied.read(8), "tail");
  copied.seek(1 << 20);
  EXPECT_EQ(copied.read(4), QByteArray(4, '\0'));
}

// A FIFO in the file's place is nothing to back up, and never waited on.
TEST_F(BackupStoreTest, AFifoIsNothingToCopy) {
  const QString pipe = dir.filePath(u"pipe"_s);
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  EXPECT_FALSE(test::await(store.backup(pipe)));
}

TEST_F(BackupStoreTest, AFailedCopyReachesTheCaller) {
  writeFile(dir.filePath(u"blocker"_s), "a file where the folder should be");
  LocalFileBackupStore blocked(dir.filePath(u"blocker/backups"_s), 200, &clock);
  const QString source = dir.filePath(u"a.txt"_s);
  writeFile(source, "x");
  EXPECT_THROW(test::await(blocked.backup(source)), FileBackupException);
}

// The copy must not stop the event loop: the task is still waiting when the
// call returns (a copy on the loop would be done by then), and a timer on
// the loop fires before the copy of a large file is in.
TEST_F(BackupStoreTest, CopiesOffTheEventLoop) {
  const QString source = dir.filePath(u"large.bin"_s);
  writeFile(source, QByteArray(64 * 1024 * 1024, 'x'));
  bool turned = false;
  QTimer::singleShot(0, [&] { turned = true; });
  auto copying = store.backup(source);
  EXPECT_FALSE(copying.isReady());
  EXPECT_FALSE(turned);
  const auto copy = test::await(copying);
  ASSERT_TRUE(copy);
  EXPECT_TRUE(turned);
  EXPECT_EQ(QFileInfo(copy->path).size(), 64 * 1024 * 1024);
}

TEST_F(BackupStoreTest, PruneDeletesTheOldestStampsBeyondTheLimit) {
  EXPECT_EQ(test::await(store.prune()), 0);  // no folder yet
  ASSERT_TRUE(QDir().mkpath(backups + u"/sub.bak"_s));
  writeFile(backups + u"/notes.txt"_s, "keep");
  writeFile(backups + u"/UPPER.BAK"_s, "keep");
  // 200 copies: base names run against the stamp order, so only the stamp
  // can decide which are oldest.
  for (int i = 0; i < 200; ++i) {
    const QDateTime time = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::LocalTime).addSecs(60 * (i + 10));
    writeFile(QDir(backups).filePath(backupFileName(u"/x/"_s + QChar(u'z' - i % 26) + u".txt"_s, time)), "c");
  }
  EXPECT_EQ(test::await(store.prune()), 0);

  const QDateTime early(QDate(2026, 1, 1), QTime(0, 1), Qt::LocalTime);
  const QStringList oldest = {backupFileName(u"/x/zzz.txt"_s, early),
                              backupFileName(u"/x/yyy.txt"_s, early.addSecs(60)),
                              backupFileName(u"/x/aaa.txt"_s, early.addSecs(120))};
  for (const QString &name : oldest) writeFile(QDir(backups).filePath(name), "old");
  EXPECT_EQ(test::await(store.prune()), 3);
  for (const QString &name : oldest) EXPECT_FALSE(QFile::exists(QDir(backups).filePath(name))) << name.toStdString();
  EXPECT_EQ(QDir(backups).entryList({u"*.bak"_s}, QDir::Files | QDir::CaseSensitive).size(), 200);
  EXPECT_TRUE(QFile::exists(backups + u"/notes.txt"_s));
  EXPECT_TRUE(QFile::exists(backups + u"/UPPER.BAK"_s));
  EXPECT_TRUE(QDir(backups + u"/sub.bak"_s).exists());
}

// The local clock goes back an hour (the end of daylight saving time)
// among more backups than are kept: every copy just made is still there
// after the prune that follows it, with its content, and what goes is the
// oldest made, whatever the stamps say. Copies made before by others are
// older than all of these.
TEST_F(BackupStoreTest, TheCopyJustMadeOutlivesAClockThatWentBack) {
  ASSERT_TRUE(QDir().mkpath(backups));
  // Another program's copy, stamped in the future by a clock set wrong.
  const QString foreign = QDir(backups).filePath(backupFileName(u"/x/other.txt"_s, clock.nowLocal().addDays(30)));
  writeFile(foreign, "other");
  const QString source = dir.filePath(u"notes.txt"_s);
  QStringList made;
  for (int i = 0; i < 250; ++i) {
    SCOPED_TRACE(i);
    if (i == 120) clock.setMicros(clock.nowMicros() - 3'600'000'000LL);
    clock.advance(1000);
    const QByteArray content = "version " + QByteArray::number(i);
    writeFile(source, content);
    const auto copy = test::await(store.backup(source));
    ASSERT_TRUE(copy);
    test::await(store.prune());
    ASSERT_EQ(readFile(copy->path), content);
    made << copy->path;
  }
  // The newest made are the ones kept.
  QStringList kept = QDir(backups).entryList({u"*.bak"_s}, QDir::Files);
  QStringList newest;
  for (const QString &path : made.last(LocalFileBackupStore::kDefaultKeep)) newest << QFileInfo(path).fileName();
  kept.sort();
  newest.sort();
  EXPECT_EQ(kept, newest);
  EXPECT_FALSE(QFile::exists(foreign));
}

TEST_F(BackupStoreTest, CopiesWithoutAStampAgeByTheirFileTime) {
  LocalFileBackupStore small(backups, 2, &clock);
  ASSERT_TRUE(QDir().mkpath(backups));
  const QDateTime now = QDateTime::currentDateTime();
  writeFile(QDir(backups).filePath(backupFileName(u"/a"_s, now.addDays(-2))), "");
  writeFile(QDir(backups).filePath(backupFileName(u"/b"_s, now.addDays(1))), "");
  writeFile(backups + u"/foreign.bak"_s, "");  // modified now: between the two
  EXPECT_EQ(test::await(small.prune()), 1);
  EXPECT_FALSE(QFile::exists(QDir(backups).filePath(backupFileName(u"/a"_s, now.addDays(-2)))));
  EXPECT_TRUE(QFile::exists(backups + u"/foreign.bak"_s));
}

}  // namespace
}  // namespace q7
