/*
 * Checks two ways of writing a file. The atomic one prepares a temporary file and swaps it in, so
 * a failure leaves the old content as it was; the in-place one rewrites an existing file and keeps
 * its inode. Both return nullopt on success, or a text that starts with the step that failed.
 */
#include "services/fs/atomic_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

// The marker keeps a file that cannot be opened distinct from an empty one in comparisons.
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
  // The replacement is a new file, so its mode has to be carried over from the old one; otherwise
  // a private 0600 file could become readable by others.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{u"a.json"_s});
}

TEST(AtomicFile, MissingFolderFailsWithoutLeavingAnything) {
  QTemporaryDir dir;
  // Missing parent folders are not created, so the write already fails at the open step.
  const auto error = writeFileAtomically(dir.filePath(u"no/such/a.json"_s), "x");
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->startsWith(u"open:"_s)) << error->toStdString();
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
  // 20 KiB fits on the 64 KiB disk, while the 200 KiB replacement cannot.
  const QByteArray original(20 * 1024, 'o');
  ASSERT_EQ(writeFileAtomically(path, original), std::nullopt);

  const auto error = writeFileAtomically(path, QByteArray(200 * 1024, 'n'));
  const QByteArray after = readAll(path);
  const QStringList left = QDir(mount).entryList(QDir::Files);
  // Unmount before the assertions: a failed ASSERT returns at once and would leave the tmpfs
  // mounted inside the temporary folder.
  QProcess::execute(u"umount"_s, {mount});
  ASSERT_TRUE(error.has_value());
  // A full disk may show up while writing or only when the data is flushed, so either step is
  // accepted.
  EXPECT_TRUE(error->startsWith(u"write:"_s) || error->startsWith(u"fsync:"_s))
      << error->toStdString();
  EXPECT_EQ(after, original);
  EXPECT_EQ(left, QStringList{u"settings.json"_s});
}

TEST(AtomicFile, TemporaryNamesAreAskedForUntilOneIsFree) {
  QTemporaryDir dir;
  const QString path = dir.filePath(u"a.txt"_s);
  // The first name is taken (by a link, which is never followed).
  ASSERT_TRUE(QFile::link(dir.filePath(u"elsewhere"_s), dir.filePath(u".a.txt.0.tmp"_s)));
  QList<int> asked;
  // Gets the attempt number, starting at 0, and records it. Name 0 is occupied, so exactly 0 and 1
  // are expected.
  const auto named = [&](int attempt) {
    asked << attempt;
    return dir.filePath(u".a.txt.%1.tmp"_s.arg(attempt));
  };
  EXPECT_EQ(writeFileAtomically(path, "x", named), std::nullopt);
  EXPECT_EQ(asked, (QList<int>{0, 1}));
  EXPECT_EQ(readAll(path), "x");
  // The link's target does not exist. Writing through the link would have created it.
  EXPECT_FALSE(QFile::exists(dir.filePath(u"elsewhere"_s)));
  EXPECT_FALSE(QFile::exists(dir.filePath(u".a.txt.1.tmp"_s)));
}

TEST(AtomicFile, InPlaceKeepsTheInodeAndNeverCreates) {
  QTemporaryDir dir;
  const QString path = dir.filePath(u"a.txt"_s);
  const QString twin = dir.filePath(u"twin.txt"_s);
  ASSERT_EQ(writeFileAtomically(path, "a long old content"), std::nullopt);
  // A hard link gives the same inode a second name. Rewriting in place shows through both, whereas
  // a swap would leave the twin with the old text. The new content is shorter, so a leftover tail
  // would be noticed too.
  ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(twin).constData()), 0);
  EXPECT_EQ(writeFileInPlace(path, "new"), std::nullopt);
  EXPECT_EQ(readAll(path), "new");
  EXPECT_EQ(readAll(twin), "new");
  const auto missing = writeFileInPlace(dir.filePath(u"none.txt"_s), "x");
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->startsWith(u"open:"_s));
  EXPECT_FALSE(QFile::exists(dir.filePath(u"none.txt"_s)));
}

}  // namespace
}  // namespace q7
