#include "core/platform/atomic_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

QByteArray readAll(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

TEST(AtomicFile, WritesNewFileAndReplacesOldOneKeepingItsMode) {
  QTemporaryDir dir;
  const QString path = dir.filePath(u"a.json"_s);
  EXPECT_EQ(writeFileAtomically(path, "one"), std::nullopt);
  EXPECT_EQ(readAll(path), "one");

  ::chmod(QFile::encodeName(path).constData(), 0600);
  EXPECT_EQ(writeFileAtomically(path, "two"), std::nullopt);
  EXPECT_EQ(readAll(path), "two");
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{u"a.json"_s});
}

TEST(AtomicFile, MissingFolderFailsWithoutLeavingAnything) {
  QTemporaryDir dir;
  const auto error = writeFileAtomically(dir.filePath(u"no/such/a.json"_s), "x");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, u"所在的文件夹不见了（open: No such file or directory）"_s);
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

// A full disk must fail the write and leave the good original in place and
// no temporary file behind (the tests run as root, so a small tmpfs is real).
TEST(AtomicFile, FullDiskKeepsTheOriginal) {
  QTemporaryDir dir;
  const QString mount = dir.filePath(u"small"_s);
  ASSERT_TRUE(QDir().mkpath(mount));
  const int mounted = QProcess::execute(u"mount"_s, {u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=64k"_s,
                                                     u"tmpfs"_s, mount});
  ASSERT_EQ(mounted, 0) << "mounting a 64 KiB tmpfs needs root";
  const QString path = mount + u"/settings.json"_s;
  const QByteArray original(20 * 1024, 'o');
  ASSERT_EQ(writeFileAtomically(path, original), std::nullopt);

  const auto error = writeFileAtomically(path, QByteArray(200 * 1024, 'n'));
  const QByteArray after = readAll(path);
  const QStringList left = QDir(mount).entryList(QDir::Files);
  QProcess::execute(u"umount"_s, {mount});
  ASSERT_TRUE(error.has_value());
  // What happened, in Chinese; the failed call and the system's words in
  // brackets.
  EXPECT_TRUE(error->startsWith(u"磁盘满了（write:"_s) || error->startsWith(u"磁盘满了（fsync:"_s))
      << error->toStdString();
  EXPECT_EQ(after, original);
  EXPECT_EQ(left, QStringList{u"settings.json"_s});
}

TEST(AtomicFile, TemporaryNamesAreAskedForUntilOneIsFree) {
  QTemporaryDir dir;
  const QString path = dir.filePath(u"a.txt"_s);
  // The first name is taken (by a link, which is never followed).
  ASSERT_TRUE(QFile::link(dir.filePath(u"elsewhere"_s), dir.filePath(u"a.txt.tmp-0"_s)));
  quint64 next = 0;
  QList<quint64> asked;
  AtomicWrite numbered;
  numbered.temporaryNumber = [&] {
    asked << next;
    return next++;
  };
  EXPECT_EQ(writeFileAtomically(path, "x", numbered), std::nullopt);
  EXPECT_EQ(asked, (QList<quint64>{0, 1}));
  EXPECT_EQ(readAll(path), "x");
  EXPECT_FALSE(QFile::exists(dir.filePath(u"elsewhere"_s)));
  EXPECT_FALSE(QFile::exists(dir.filePath(u"a.txt.tmp-1"_s)));
  // The names it makes are the ones the cleanup and the draft writer know.
  for (const QString &name : {u"a.txt.tmp-0"_s, u"a.txt.tmp-3w5e11264sgsf"_s})
    EXPECT_TRUE(isTemporarySiblingOf(name, u"a.txt"_s)) << name.toStdString();
  for (const QString &name : {u"a.txt.tmp-"_s, u"a.txt.tmp-ABC"_s, u"a.txt.tmp-a.b"_s, u"b.txt.tmp-0"_s,
                              u"a.txt.tmp-12345678901234"_s, u".a.txt.tolvane-1.tmp"_s})
    EXPECT_FALSE(isTemporarySiblingOf(name, u"a.txt"_s)) << name.toStdString();
  // A long name is cut in the temporary name as the write cuts it.
  const QString longName = QString(250, u'n');
  EXPECT_TRUE(isTemporarySiblingOf(fitFileName(longName, 18) + u".tmp-z"_s, longName));
}

TEST(AtomicFile, InPlaceKeepsTheInodeAndNeverCreates) {
  QTemporaryDir dir;
  const QString path = dir.filePath(u"a.txt"_s);
  const QString twin = dir.filePath(u"twin.txt"_s);
  ASSERT_EQ(writeFileAtomically(path, "a long old content"), std::nullopt);
  ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(twin).constData()), 0);
  EXPECT_EQ(writeFileInPlace(path, "new"), std::nullopt);
  EXPECT_EQ(readAll(path), "new");
  EXPECT_EQ(readAll(twin), "new");
  const auto missing = writeFileInPlace(dir.filePath(u"none.txt"_s), "x");
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->reason.startsWith(u"open:"_s));
  EXPECT_FALSE(missing->touched);
  EXPECT_FALSE(QFile::exists(dir.filePath(u"none.txt"_s)));
  // A FIFO in the file's place is refused at once, not waited on.
  const QString pipe = dir.filePath(u"pipe"_s);
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  const auto fifo = writeFileInPlace(pipe, "x");
  ASSERT_TRUE(fifo.has_value());
  EXPECT_FALSE(fifo->touched);
}

// Names up to the file system's limit are written: the temporary sibling's
// name is cut so that it fits too.
TEST(AtomicFile, LongNamesFitTheirTemporarySiblings) {
  QTemporaryDir dir;
  for (const QString &name : {QString(255, u'a'), QString(85, u'文'), QString(254, u'b') + u'x',
                              QString(127, u'c') + u"😀"_s.repeated(1)}) {
    ASSERT_LE(QFile::encodeName(name).size(), NAME_MAX);
    const QString path = dir.filePath(name);
    EXPECT_EQ(writeFileAtomically(path, "x"), std::nullopt) << name.size();
    EXPECT_EQ(readAll(path), "x");
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 4);
  // A cut never splits a character.
  EXPECT_EQ(fitFileName(QString(100, u'文'), 10), QString(81, u'文'));
  EXPECT_EQ(fitFileName(u"short.txt"_s, 20), u"short.txt"_s);
}

// A writer killed mid-write leaves "‹name›.tmp-‹random›"; the next write of
// the same file removes it once it is minutes old and nobody holds it, and
// leaves alone what is fresh, held by a live writer, or someone else's.
TEST(AtomicFile, TheNextWriteRemovesStaleTemporarySiblings) {
  QTemporaryDir dir;
  const QString path = dir.filePath(u"state.json"_s);
  const auto make = [&](const QString &name, int ageSeconds) {
    const QString file = dir.filePath(name);
    QFile out(file);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("half");
    out.close();
    const timespec old[2] = {{::time(nullptr) - ageSeconds, 0}, {::time(nullptr) - ageSeconds, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), old, 0), 0);
    return file;
  };
  const QString stale = make(u"state.json.tmp-3w5e11264sgsf"_s, 600);
  const QString fresh = make(u"state.json.tmp-abc123"_s, 5);
  const QString held = make(u"state.json.tmp-held9"_s, 600);
  const QString others = make(u"other.json.tmp-3w5e11264sgsf"_s, 600);
  const QString notOurs = make(u"state.json.tmp-ABC"_s, 600);
  // A live writer, in this process or another, holds its temporary file locked.
  const int holder = ::open(QFile::encodeName(held).constData(), O_RDONLY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  EXPECT_EQ(writeFileAtomically(path, "new"), std::nullopt);
  ::close(holder);
  EXPECT_FALSE(QFile::exists(stale));
  for (const QString &kept : {fresh, held, others, notOurs}) EXPECT_TRUE(QFile::exists(kept)) << kept.toStdString();
  EXPECT_EQ(readAll(path), "new");
}

// The last look can still call a write off, and a rename the folder refuses
// surfaces as the failure of that step, with nothing left behind.
TEST(AtomicFile, LastLookAndRenameFailures) {
  QTemporaryDir dir;
  const QString path = dir.filePath(u"a.txt"_s);
  ASSERT_EQ(writeFileAtomically(path, "old"), std::nullopt);
  AtomicWrite changed;
  changed.lastLook = [](const RenameSite &) { return std::optional<QString>(u"changed"_s); };
  auto failed = writeFileAtomically(path, "new", changed);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->step, AtomicWriteFailure::Step::lastLook);
  EXPECT_EQ(readAll(path), "old");

  AtomicWrite busy;
  busy.rename = [](int, const char *, const char *) {
    errno = EBUSY;
    return -1;
  };
  failed = writeFileAtomically(path, "new", busy);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->step, AtomicWriteFailure::Step::rename);
  EXPECT_EQ(failed->error, EBUSY);
  EXPECT_EQ(readAll(path), "old");
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"a.txt"_s});
}

}  // namespace
}  // namespace q7
