#include "core/platform/atomic_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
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
  ASSERT_TRUE(QFile::link(dir.filePath(u"elsewhere"_s), dir.filePath(u"a.txt.q7tmp-0000000000000"_s)));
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
  EXPECT_FALSE(QFile::exists(dir.filePath(u"a.txt.q7tmp-0000000000001"_s)));
  // The names it makes are the ones the cleanup and the draft writer know:
  // our mark and exactly thirteen digits, nothing a person names a file.
  for (const QString &name : {u"a.txt.q7tmp-0000000000000"_s, u"a.txt.q7tmp-3w5e11264sgsf"_s})
    EXPECT_TRUE(isTemporarySiblingOf(name, u"a.txt"_s)) << name.toStdString();
  for (const QString &name : {u"a.txt.q7tmp-"_s, u"a.txt.q7tmp-0"_s, u"a.txt.q7tmp-3W5E11264SGSF"_s,
                              u"a.txt.q7tmp-3w5e11264sgs.f"_s, u"b.txt.q7tmp-3w5e11264sgsf"_s,
                              u"a.txt.q7tmp-3w5e11264sgsf0"_s, u"a.txt.tmp-3w5e11264sgsf"_s, u"a.txt.tmp-0"_s,
                              u"a.txt.tmp-backup"_s, u"a.txt.tmp-2024"_s, u"a.txt.tmp-old"_s})
    EXPECT_FALSE(isTemporarySiblingOf(name, u"a.txt"_s)) << name.toStdString();
  // A long name is cut in the temporary name as the write cuts it.
  const QString longName = QString(250, u'n');
  EXPECT_TRUE(isTemporarySiblingOf(fitFileName(longName, 20) + u".q7tmp-zzzzzzzzzzzzz"_s, longName));
}

HeldFolder held(const QString &folder) {
  FolderOpening opening = holdFolder(folder);
  EXPECT_EQ(opening.problem, FolderOpening::Problem::none) << folder.toStdString();
  return std::move(opening.folder);
}

FileState stateOf(const QString &path) {
  struct stat info {};
  EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
  FileState state;
  state.device = info.st_dev;
  state.inode = info.st_ino;
  return state;
}

// The last resort of a file that cannot be replaced writes that very file
// and nothing else: never a file a link at the name leads to, never a file
// with a second name, never one that took its place, never a new one.
TEST(AtomicFile, InPlaceWritesOnlyTheFileItWasShown) {
  QTemporaryDir dir;
  const HeldFolder folder = held(dir.path());
  const QString path = dir.filePath(u"a.txt"_s);
  ASSERT_EQ(writeFileAtomically(path, "a long old content"), std::nullopt);
  const FileState before = stateOf(path);
  EXPECT_EQ(writeFileInPlace(folder, u"a.txt"_s, "new", before), std::nullopt);
  EXPECT_EQ(readAll(path), "new");
  EXPECT_EQ(stateOf(path).inode, before.inode);

  // A link at the name to another file: refused even when told to expect
  // the linked file itself, which is what a look that follows links sees.
  const QString victim = dir.filePath(u"victim.txt"_s);
  ASSERT_EQ(writeFileAtomically(victim, "victim's own\n"), std::nullopt);
  ASSERT_TRUE(QFile::link(victim, dir.filePath(u"link.txt"_s)));
  const auto linked = writeFileInPlace(folder, u"link.txt"_s, "stolen", stateOf(victim));
  ASSERT_TRUE(linked.has_value());
  EXPECT_TRUE(linked->reason.endsWith(u"（open: Too many levels of symbolic links）"_s)) << linked->reason.toStdString();
  EXPECT_FALSE(linked->touched);
  EXPECT_EQ(readAll(victim), "victim's own\n");

  // A second name: refused, both names keep the old bytes.
  const QString twin = dir.filePath(u"twin.txt"_s);
  ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(twin).constData()), 0);
  const auto hard = writeFileInPlace(folder, u"a.txt"_s, "through", stateOf(path));
  ASSERT_TRUE(hard.has_value());
  EXPECT_TRUE(hard->hardLinked);
  EXPECT_FALSE(hard->touched);
  EXPECT_EQ(readAll(twin), "new");
  ASSERT_EQ(::unlink(QFile::encodeName(twin).constData()), 0);

  // Another file in its place.
  const auto other = writeFileInPlace(folder, u"a.txt"_s, "x", stateOf(victim));
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->touched);
  EXPECT_EQ(readAll(path), "new");

  const auto missing = writeFileInPlace(folder, u"none.txt"_s, "x", before);
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->touched);
  EXPECT_FALSE(QFile::exists(dir.filePath(u"none.txt"_s)));
  // A FIFO in the file's place is refused at once, not waited on.
  ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(u"pipe"_s)).constData(), 0600), 0);
  const auto fifo = writeFileInPlace(folder, u"pipe"_s, "x", stateOf(dir.filePath(u"pipe"_s)));
  ASSERT_TRUE(fifo.has_value());
  EXPECT_FALSE(fifo->touched);
}

// A folder is held by opening it one name at a time, never through a link;
// a folder made below it is made inside what is held.
TEST(AtomicFile, FoldersAreHeldWithoutFollowingLinks) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir().mkpath(dir.filePath(u"real/inner"_s)));
  ASSERT_TRUE(QFile::link(dir.filePath(u"real"_s), dir.filePath(u"link"_s)));
  ASSERT_EQ(writeFileAtomically(dir.filePath(u"file.txt"_s), "x"), std::nullopt);

  const FolderOpening real = holdFolder(dir.filePath(u"real/inner"_s));
  ASSERT_EQ(real.problem, FolderOpening::Problem::none);
  EXPECT_EQ(real.folder.currentPath(), QFileInfo(dir.filePath(u"real/inner"_s)).canonicalFilePath());
  EXPECT_EQ(holdFolder(dir.filePath(u"link"_s)).problem, FolderOpening::Problem::link);
  EXPECT_EQ(holdFolder(dir.filePath(u"link/inner"_s)).problem, FolderOpening::Problem::link);
  EXPECT_EQ(holdFolder(dir.filePath(u"file.txt"_s)).problem, FolderOpening::Problem::notFolder);
  EXPECT_EQ(holdFolder(dir.filePath(u"file.txt/x"_s)).problem, FolderOpening::Problem::notFolder);

  FolderOpening missing = holdFolder(dir.filePath(u"real/new/deeper"_s));
  ASSERT_EQ(missing.problem, FolderOpening::Problem::missing);
  EXPECT_EQ(missing.missing, (QStringList{u"new"_s, u"deeper"_s}));
  EXPECT_EQ(missing.folder.currentPath(), QFileInfo(dir.filePath(u"real"_s)).canonicalFilePath());
  FolderOpening made = makeFolderIn(missing.folder, u"new"_s);
  ASSERT_EQ(made.problem, FolderOpening::Problem::none);
  EXPECT_TRUE(QFileInfo(dir.filePath(u"real/new"_s)).isDir());
  // Made already is held as it is; a link where a folder should be is not.
  EXPECT_EQ(makeFolderIn(missing.folder, u"new"_s).problem, FolderOpening::Problem::none);
  ASSERT_TRUE(QFile::link(dir.path(), dir.filePath(u"real/trap"_s)));
  EXPECT_EQ(makeFolderIn(missing.folder, u"trap"_s).problem, FolderOpening::Problem::link);
  EXPECT_EQ(makeFolderIn(missing.folder, u".."_s).problem, FolderOpening::Problem::failed);
}

// A replaced file keeps its owner and group where the system lets the
// writer keep them (root may; the tests run as root).
TEST(AtomicFile, AReplacedFileKeepsItsOwner) {
  ASSERT_EQ(::geteuid(), 0u) << "only root may give a file to another owner: the suite runs as root";
  QTemporaryDir dir;
  const QString path = dir.filePath(u"theirs.txt"_s);
  ASSERT_EQ(writeFileAtomically(path, "old"), std::nullopt);
  ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 04750), 0);
  ASSERT_EQ(writeFileAtomically(path, "new"), std::nullopt);
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65534u);
  EXPECT_EQ(info.st_mode & 07777, 04750u);
  EXPECT_EQ(readAll(path), "new");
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

// A writer killed mid-write leaves "‹name›.q7tmp-‹random›"; the next write of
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
  const QString stale = make(u"state.json.q7tmp-3w5e11264sgsf"_s, 600);
  const QString fresh = make(u"state.json.q7tmp-0000000abc123"_s, 5);
  const QString held = make(u"state.json.q7tmp-00000000held9"_s, 600);
  const QString others = make(u"other.json.q7tmp-3w5e11264sgsf"_s, 600);
  // Names people give their own files, however old.
  QStringList theirs;
  for (const QString &name : {u"state.json.tmp-backup"_s, u"state.json.tmp-2024"_s, u"state.json.tmp-old"_s,
                              u"state.json.tmp-3w5e11264sgsf"_s, u"state.json.q7tmp-ABC"_s, u"state.json.q7tmp-old"_s})
    theirs << make(name, 3600);
  // A live writer, in this process or another, holds its temporary file locked.
  const int holder = ::open(QFile::encodeName(held).constData(), O_RDONLY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  EXPECT_EQ(writeFileAtomically(path, "new"), std::nullopt);
  ::close(holder);
  EXPECT_FALSE(QFile::exists(stale));
  for (const QString &kept : QStringList{fresh, held, others} + theirs)
    EXPECT_TRUE(QFile::exists(kept)) << kept.toStdString();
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
