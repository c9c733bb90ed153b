#include "services/fs/leftover_temporaries.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files/file_policy.h"
#include "core/platform/atomic_file.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

class LeftoverTemporaries : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  void TearDown() override { setTemporaryFolderNote({}); }

  QString at(const QString &relative) const { return dir.filePath(relative); }
  // A file `age` seconds old.
  QString file(const QString &relative, int age, const QByteArray &bytes = "left") const {
    const QString path = at(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();
    const timespec then{::time(nullptr) - age, 0};
    const timespec times[2] = {then, then};
    EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    return path;
  }
  QStringList namesIn(const QString &relative) const {
    return QDir(at(relative)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  }

  QTemporaryDir dir;
  std::shared_ptr<const FilePolicy> policy = std::make_shared<FilePolicy>(FilePolicy::standard({}, PathStyle::posix));
};

// A start removes what killed writes left, in the folders writes listed,
// and nothing else: only names of exactly the temporary form, regular
// files, five minutes old, locked by no live writer; never anything below
// the folder, and never through a folder that became a link.
TEST_F(LeftoverTemporaries, AStartRemovesOnlyWhatKilledWritesLeftWhereWritesWere) {
  const int old = 10 * 60;
  const QString digits = u"0123456789abc"_s;
  const struct {
    QString name;
    int age;
    bool removed;
  } rows[] = {
      {u"big.log.q7tmp-"_s + digits, old, true},                 // a killed write's
      {u"report.docx.q7tmp-zzzzzzzzzzzzz"_s, old, true},          // of another file: any file's
      {u"young.txt.q7tmp-"_s + digits, 60, false},                // a live write's, or one a moment ago
      {u"report.txt.tmp-old"_s, old, false},                     // a name a person gave
      {u"short.q7tmp-0123"_s, old, false},                       // not 13 digits
      {u"upper.q7tmp-0123456789ABC"_s, old, false},              // not base 36 as written
      {u".q7tmp-"_s + digits, old, false},                       // no file before the mark
      {u"plain.txt"_s, old, false},
  };
  for (const auto &row : rows) file(u"work/"_s + row.name, row.age);
  // A stale one a live writer of another process holds, one below the
  // folder, and a link with the form.
  const QString held = file(u"work/held.bin.q7tmp-"_s + digits, old);
  const int lock = ::open(QFile::encodeName(held).constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  file(u"work/deeper/inner.txt.q7tmp-"_s + digits, old);
  ASSERT_TRUE(QFile::link(at(u"work/plain.txt"_s), at(u"work/linked.q7tmp-"_s + digits)));
  // A listed folder since swapped for a link to one that holds a leftover.
  file(u"other/victim.txt.q7tmp-"_s + digits, old);
  QDir().mkpath(at(u"swapped"_s));

  auto list = std::make_shared<TemporaryFolderList>(at(u"data/temporary-folders"_s), policy);
  QDir().mkpath(at(u"data"_s));
  list->install();
  noteTemporaryFolder(at(u"work"_s));
  noteTemporaryFolder(at(u"swapped"_s));
  noteTemporaryFolder(at(u"work"_s));  // once is enough
  ASSERT_TRUE(QDir(at(u"swapped"_s)).removeRecursively());
  ASSERT_TRUE(QFile::link(at(u"other"_s), at(u"swapped"_s)));

  // The next start: a list read from the file, as after a kill.
  auto next = std::make_shared<TemporaryFolderList>(list->listFile(), policy);
  EXPECT_EQ(next->sweep(), 2);
  QStringList expected;
  for (const auto &row : rows)
    if (!row.removed) expected << row.name;
  expected << u"deeper"_s << QFileInfo(held).fileName() << u"linked.q7tmp-"_s + digits;
  expected.sort();
  EXPECT_EQ(namesIn(u"work"_s), expected);
  EXPECT_EQ(namesIn(u"other"_s), QStringList{u"victim.txt.q7tmp-"_s + digits});
  EXPECT_EQ(namesIn(u"work/deeper"_s), QStringList{u"inner.txt.q7tmp-"_s + digits});
  ::close(lock);

  // The folder still holding leftovers stays listed; the swapped one, and
  // those with nothing left, go. Unlocked now and old, the held one goes
  // at the start after.
  auto third = std::make_shared<TemporaryFolderList>(list->listFile(), policy);
  EXPECT_EQ(third->sweep(), 1);
  EXPECT_FALSE(namesIn(u"work"_s).contains(QFileInfo(held).fileName()));
  QFile listed(list->listFile());
  ASSERT_TRUE(listed.open(QIODevice::ReadOnly));
  const QByteArray lines = listed.readAll();
  EXPECT_TRUE(lines.contains(QFile::encodeName(at(u"work"_s)) + '\n')) << lines.toStdString();
  EXPECT_FALSE(lines.contains("swapped")) << lines.toStdString();
}

// Every atomic write lists its folder before it makes its temporary, a
// folder with a line break in its name included.
TEST_F(LeftoverTemporaries, EveryWriteListsItsFolderFirst) {
  auto list = std::make_shared<TemporaryFolderList>(at(u"temporary-folders"_s), policy);
  list->install();
  const QString odd = at(u"two\nlines"_s);
  ASSERT_TRUE(QDir().mkpath(odd));
  ASSERT_FALSE(writeFileAtomically(odd + u"/a.txt"_s, "a"));
  ASSERT_FALSE(writeFileAtomically(odd + u"/b.txt"_s, "b"));
  QFile listed(list->listFile());
  ASSERT_TRUE(listed.open(QIODevice::ReadOnly));
  EXPECT_EQ(listed.readAll(), QFile::encodeName(odd).toPercentEncoding("/") + '\n');
  // A list gone stops nothing: writes go on untold.
  list.reset();
  EXPECT_FALSE(writeFileAtomically(at(u"c.txt"_s), "c"));
}

// The list lives where the model's write_file may write it: a list that
// names a folder the write policy protects (a canary standing for /etc)
// removes nothing there, however well its files fit the temporary form,
// and that folder is no longer listed; an allowed folder beside it is
// swept as before.
TEST_F(LeftoverTemporaries, AListNamingAProtectedFolderRemovesNothingThere) {
  const int old = 10 * 60;
  const QString canary = file(u"etc/canary/app.conf.q7tmp-0000000000001"_s, old);
  const QString mine = file(u"work/notes.txt.q7tmp-0000000000001"_s, old);
  const auto guarded = std::make_shared<FilePolicy>(QStringList{at(u"etc"_s)}, PathStyle::posix);
  QDir().mkpath(at(u"data"_s));
  const QString listFile = at(u"data/temporary-folders"_s);
  QFile written(listFile);
  ASSERT_TRUE(written.open(QIODevice::WriteOnly));
  written.write(QFile::encodeName(at(u"etc/canary"_s)) + '\n' + QFile::encodeName(at(u"etc"_s)) + '\n' +
                QFile::encodeName(at(u"work"_s)) + '\n');
  written.close();

  auto list = std::make_shared<TemporaryFolderList>(listFile, guarded);
  EXPECT_EQ(list->sweep(), 1);
  EXPECT_TRUE(QFileInfo::exists(canary));
  EXPECT_FALSE(QFileInfo::exists(mine));
  QFile listed(listFile);
  ASSERT_TRUE(listed.open(QIODevice::ReadOnly));
  EXPECT_FALSE(listed.readAll().contains("etc")) << listFile.toStdString();
}

}  // namespace
}  // namespace q7
