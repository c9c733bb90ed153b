/*
 * Checks the helpers that tell whether another browser holds a profile folder, and those that
 * create and delete such folders. The lock tests first parse the text of a lock link, then plant
 * real lock entries in a temporary folder and ask for the verdict, with the host name and the
 * process look-up passed in. The folder tests work on the real file system and judge by what is
 * left on disk.
 */
#include "services/browser/browser_profile.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/platform/process_spawner.h"
#include "support/owner_only.h"
#include "support/wait.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

TEST(SingletonLockTarget, HostAndPid) {
  // The last hyphen divides host from process number, so "my-build-host-77" gives "my-build-host"
  // and 77. A missing host, a missing number, trailing letters and the number 0 all give no owner.
  const struct {
    QString target;
    std::optional<SingletonLockOwner> owner;
  } cases[] = {
      {u"box-1234"_s, SingletonLockOwner{u"box"_s, 1234}},
      {u"my-build-host-77"_s, SingletonLockOwner{u"my-build-host"_s, 77}},
      {u"box-"_s, std::nullopt},
      {u"-12"_s, std::nullopt},
      {u"box-12a"_s, std::nullopt},
      {u"box-0"_s, std::nullopt},
      {u"box"_s, std::nullopt},
      {QString(), std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.target.toStdString());
    EXPECT_EQ(parseSingletonLockTarget(c.target), c.owner);
  }
}

// Runs a program that ends at once and waits for its exit, so the number returned belonged to a
// real process that is now gone.
QCoro::Task<qint64> deadPid() {
  SpawnRequest request;
  request.program = u"true"_s;
  auto child = defaultProcessSpawner()->start(request);
  co_await child->exited().wait();
  co_return child->pid();
}

TEST(ProfileLock, HeldOrFree) {
  // An invented name, passed to the check as the local host, so the result does not depend on the
  // machine.
  const QString here = u"thishost"_s;
  const qint64 live = QCoreApplication::applicationPid();
  const qint64 dead = test::await(deadPid());
  // A lock link frees the folder only if it names this host and a dead process. The live number
  // under another host's name still counts as held, as does a link or file that names no owner.
  const struct {
    const char *name;
    std::function<void(const QDir &)> plant;
    bool held;
    bool lockFileLeft;
  } cases[] = {
      {"nothing", [](const QDir &) {}, false, false},
      {"live process here", [&](const QDir &d) { QFile::link(here + u'-' + QString::number(live), d.filePath(u"SingletonLock"_s)); }, true, false},
      {"dead process here", [&](const QDir &d) { QFile::link(here + u'-' + QString::number(dead), d.filePath(u"SingletonLock"_s)); }, false, false},
      {"another host", [&](const QDir &d) { QFile::link(u"otherhost-"_s + QString::number(live), d.filePath(u"SingletonLock"_s)); }, true, false},
      {"a link of no known form", [](const QDir &d) { QFile::link(u"garbage"_s, d.filePath(u"SingletonLock"_s)); }, true, false},
      {"a plain file", [](const QDir &d) {
         QFile f(d.filePath(u"SingletonLock"_s));
         f.open(QIODevice::WriteOnly);
       }, true, false},
      {"a lockfile that opens is stale", [](const QDir &d) {
         // Nobody keeps this file open once the lambda returns, so the check can open it, takes it
         // as stale and removes it. The next row plants a folder instead, which cannot be opened
         // as a file, so it counts as held and stays.
         QFile f(d.filePath(u"lockfile"_s));
         f.open(QIODevice::WriteOnly);
       }, false, false},
      {"a lockfile that cannot be opened", [](const QDir &d) { d.mkdir(u"lockfile"_s); }, true, true},
      {"a dead lock and a stale lockfile", [&](const QDir &d) {
         QFile::link(here + u'-' + QString::number(dead), d.filePath(u"SingletonLock"_s));
         QFile f(d.filePath(u"lockfile"_s));
         f.open(QIODevice::WriteOnly);
       }, false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir folder;
    c.plant(QDir(folder.path()));
    EXPECT_EQ(test::await(profileHeldByAnotherBrowser(folder.path(), defaultProcessLookup(), here)), c.held);
    EXPECT_EQ(QFileInfo::exists(folder.filePath(u"lockfile"_s)), c.lockFileLeft);
  }
}

TEST(FreshFolder, NeverAnEntryThatIsThere) {
  QTemporaryDir base;
  QDir dir(base.path());
  // With a umask of 0 the system masks no permission bits, so a folder closed to others must have
  // been made that way on purpose.
  test::ScopedUmask loosest(0);
  const NewFolder first = makeFreshFolder(base.path(), u"tolvane-browser-"_s, 1700);
  EXPECT_EQ(first.path, dir.filePath(u"tolvane-browser-1700"_s));
  EXPECT_TRUE(first.failure.isEmpty());
  EXPECT_EQ(test::openToOthers(first.path), QStringList{});

  // Taken by the first, by a planted link and by a planted file.
  QFile::link(u"/tmp"_s, dir.filePath(u"tolvane-browser-1700-1"_s));
  QFile planted(dir.filePath(u"tolvane-browser-1700-2"_s));
  ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
  planted.close();
  // The same number again: 1700 is taken, 1700-1 is a link and 1700-2 a file, so 1700-3 is made.
  // The link counts as taken although it leads to a usable folder.
  const NewFolder next = makeFreshFolder(base.path(), u"tolvane-browser-"_s, 1700);
  EXPECT_EQ(next.path, dir.filePath(u"tolvane-browser-1700-3"_s));
  EXPECT_TRUE(QFileInfo(next.path).isDir());

  // A missing parent is not created; the result is an empty path and a sentence with the reason.
  const NewFolder nowhere = makeFreshFolder(dir.filePath(u"missing"_s), u"tolvane-browser-"_s, 1);
  EXPECT_TRUE(nowhere.path.isEmpty());
  EXPECT_TRUE(nowhere.failure.startsWith(u"浏览器的临时 profile 建不起来："_s));
}

TEST(FreshFolder, RemovalLeavesLinkedFoldersAlone) {
  QTemporaryDir base;
  QTemporaryDir outside;
  QFile kept(outside.filePath(u"keep.txt"_s));
  ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
  kept.close();
  QDir dir(base.path());
  dir.mkpath(u"profile/Default"_s);
  // The link sits inside the tree to be deleted. Removal must delete the link itself and not
  // follow it, or keep.txt would be lost.
  QFile::link(outside.path(), dir.filePath(u"profile/Default/linked"_s));
  EXPECT_TRUE(removeFolderTree(dir.filePath(u"profile"_s)));
  EXPECT_FALSE(dir.exists(u"profile"_s));
  EXPECT_TRUE(QFile::exists(outside.filePath(u"keep.txt"_s)));
  // A tree that was never there counts as removed.
  EXPECT_TRUE(removeFolderTree(dir.filePath(u"never-there"_s)));
}

}  // namespace
}  // namespace q7
