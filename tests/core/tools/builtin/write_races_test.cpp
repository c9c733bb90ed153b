// Another program moving folders while the writing tools work: a folder of
// the user's path exchanged for a link into a protected folder (one
// renameat2 call, so the path never stops existing), at each moment
// between the policy's look and the rename and at random moments from a
// second thread; hard links into the protected folder; folders made where
// a link waits. Nothing may land in the protected folder, and every answer
// says what the disk shows.

#include <gtest/gtest.h>

#include <QDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <thread>
#include <utility>
#include <unistd.h>

#include "core/files/file_write.h"
#include "write_races_fixture.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::MomentHook;
using test::WriteRaces;

// One call of a writing tool on a file in the user's folder, and what the
// disk must then show in that folder (wherever its name now is).
struct Attempt {
  QString tool;
  QString name;  // below proj/sub
  QByteArray content;
  bool createParents = false;
};

// The exchange at exactly each moment between the look and the rename, in
// every writing tool: the call is refused, nothing lands in the protected
// folder, and the user's file is as it was.
TEST_F(WriteRaces, AFolderExchangedAtEachMomentIsNeverWrittenThrough) {
  write(u"proj/sub/old.txt"_s, "v0\n");
  const WriteMoment moments[] = {WriteMoment::looked, WriteMoment::folderHeld, WriteMoment::folderMade,
                                 WriteMoment::temporaryWritten};
  const QString names[] = {u"looked"_s, u"folder held"_s, u"folder made"_s, u"temporary written"_s};
  int n = 0;
  for (qsizetype m = 0; m < qsizetype(std::size(moments)); ++m) {
    const QList<Attempt> attempts = {
        {u"write_file"_s, u"new-"_s + QString::number(++n) + u".txt"_s, "new\n"},
        {u"write_file"_s, u"old.txt"_s, "replaced\n"},
        {u"write_document"_s, u"doc-"_s + QString::number(++n) + u".md"_s, "# doc\n"},
        {u"edit_file"_s, u"old.txt"_s, "v1\n"},
        {u"write_file"_s, u"made-"_s + QString::number(++n) + u"/f.txt"_s, "deep\n", true},
    };
    for (const Attempt &attempt : attempts) {
      SCOPED_TRACE(names[m].toStdString() + ": " + attempt.tool.toStdString() + " " + attempt.name.toStdString());
      if (moments[m] == WriteMoment::folderMade && !attempt.createParents) continue;
      const QByteArray before = inRealFolder(attempt.name);
      const QStringList backupsBefore = QDir(at(u"backups"_s)).entryList(QDir::Files);
      std::atomic<int> swaps = 0;
      ToolResult result;
      {
        const MomentHook hook([&](WriteMoment reached) {
          if (reached == moments[m] && swaps++ == 0) exchange();
        });
        const QString path = sub + u'/' + attempt.name;
        result = attempt.tool == u"edit_file"_s
                     ? run(attempt.tool, {{"path", toStd(path)}, {"old_string", "v0"}, {"new_string", "v1"}})
                     : run(attempt.tool, {{"path", toStd(path)}, {"content", attempt.content.toStdString()},
                                          {"create_parents", attempt.createParents}});
      }
      ASSERT_EQ(swaps, 1) << "the moment never came";
      ASSERT_TRUE(exchanged());
      exchange();
      EXPECT_FALSE(result.ok) << result.content.toStdString();
      EXPECT_EQ(result.content, pathChangedRefusal(sub + u'/' + attempt.name));
      EXPECT_EQ(inRealFolder(attempt.name), before);
      EXPECT_EQ(protectedState(), protectedBefore);
      // A folder that moved before the file was read is refused before
      // anything of it is read: no backup of a file from a place that was
      // not judged. (Once the temporary is written the backup was rightly
      // taken.)
      if (moments[m] != WriteMoment::temporaryWritten)
        EXPECT_EQ(QDir(at(u"backups"_s)).entryList(QDir::Files), backupsBefore);
    }
  }
  EXPECT_EQ(inRealFolder(u"old.txt"_s), "v0\n");
}

// The folder held moved aside the moment it was opened, a fresh folder
// of the user's put at its path: nothing the policy would refuse, yet the
// folder held is no longer the one judged. The call is refused before
// the file is read: its fingerprint is not compared, no backup is taken of
// a file from a place that was not judged, nothing is written.
TEST_F(WriteRaces, AFolderMovedAsideOnceHeldIsRefusedBeforeItIsRead) {
  write(u"proj/sub/old.txt"_s, "v0\n");
  const QString aside = at(u"proj/aside"_s);
  for (const QString &tool : {u"write_file"_s, u"edit_file"_s}) {
    SCOPED_TRACE(tool.toStdString());
    const QString path = sub + u"/old.txt"_s;
    const QStringList backupsBefore = QDir(at(u"backups"_s)).entryList(QDir::Files);
    std::atomic<int> moves = 0;
    ToolResult result;
    {
      const MomentHook hook([&](WriteMoment reached) {
        if (reached != WriteMoment::folderHeld || moves++ != 0) return;
        ASSERT_EQ(::rename(QFile::encodeName(sub).constData(), QFile::encodeName(aside).constData()), 0);
        ASSERT_EQ(::mkdir(QFile::encodeName(sub).constData(), 0755), 0);
      });
      result = tool == u"edit_file"_s
                   ? run(tool, {{"path", toStd(path)}, {"old_string", "v0"}, {"new_string", "v1"}})
                   : run(tool, {{"path", toStd(path)}, {"content", "replaced\n"}});
    }
    ASSERT_EQ(moves, 1) << "the moment never came";
    ASSERT_EQ(::rmdir(QFile::encodeName(sub).constData()), 0) << "something was made in the fresh folder";
    ASSERT_EQ(::rename(QFile::encodeName(aside).constData(), QFile::encodeName(sub).constData()), 0);
    EXPECT_EQ(result, ToolResult::failure(pathChangedRefusal(path)));
    EXPECT_EQ(QDir(at(u"backups"_s)).entryList(QDir::Files), backupsBefore);
    EXPECT_EQ(inRealFolder(u"old.txt"_s), "v0\n");
  }
}

// The exchange in the instant between the last look and the rename: the
// file lands in the folder that was judged (now under the other name), the
// protected folder gets nothing, and the answer, the file card and the
// session's ledger all name where the file really is, not the path given.
TEST_F(WriteRaces, AnExchangeJustBeforeTheRenameIsToldWhereTheFileWent) {
  write(u"proj/sub/old.txt"_s, "v0\n");
  const QList<Attempt> attempts = {
      {u"write_file"_s, u"late.txt"_s, "new\n"},
      {u"write_document"_s, u"late.md"_s, "# doc\n"},
      {u"edit_file"_s, u"old.txt"_s, "v1\n"},
  };
  for (const Attempt &attempt : attempts) {
    SCOPED_TRACE(attempt.tool.toStdString());
    const QString path = sub + u'/' + attempt.name;
    std::atomic<int> swaps = 0;
    ToolResult result;
    {
      const MomentHook hook([&](WriteMoment reached) {
        if (reached == WriteMoment::renaming && swaps++ == 0) exchange();
      });
      result = attempt.tool == u"edit_file"_s
                   ? run(attempt.tool, {{"path", toStd(path)}, {"old_string", "v0"}, {"new_string", "v1"}})
                   : run(attempt.tool, {{"path", toStd(path)}, {"content", attempt.content.toStdString()}});
    }
    ASSERT_EQ(swaps, 1);
    ASSERT_TRUE(exchanged());
    // The user's real folder now answers to the bait's name.
    const QString actual = bait + u'/' + attempt.name;
    exchange();
    EXPECT_TRUE(result.ok) << result.content.toStdString();
    EXPECT_TRUE(result.content.contains(u"`"_s + actual + u"`"_s)) << result.content.toStdString();
    EXPECT_TRUE(result.content.contains(u"被别的程序换掉了"_s)) << result.content.toStdString();
    EXPECT_EQ(result.data.value_or(Json::object()).value("path", ""), toStd(actual));
    if (attempt.tool != u"write_document"_s) EXPECT_EQ(inRealFolder(attempt.name), attempt.content);
    else EXPECT_NE(inRealFolder(attempt.name), "<missing>");
    EXPECT_EQ(protectedState(), protectedBefore);
  }

  // Without a swap the answer names the path given, with no note: also
  // when the path is a link to a file in another folder, or passes through
  // a link to a folder, both there when the call was judged.
  write(u"elsewhere/target.txt"_s, "t");
  const QString viaFileLink = link(at(u"elsewhere/target.txt"_s), u"proj/sub/to-target.txt"_s);
  const QString viaFolderLink = link(at(u"elsewhere"_s), u"proj/sub/to-elsewhere"_s) + u"/x.txt"_s;
  for (const QString &path : {sub + u"/calm.txt"_s, viaFileLink, viaFolderLink}) {
    const ToolResult plain = run(u"write_file"_s, {{"path", toStd(path)}, {"content", "c"}});
    EXPECT_TRUE(plain.ok) << plain.content.toStdString();
    EXPECT_FALSE(plain.content.contains(u"换掉了"_s)) << plain.content.toStdString();
    EXPECT_EQ(plain.data.value_or(Json::object()).value("path", ""), toStd(path));
  }
  QFile target(at(u"elsewhere/target.txt"_s));
  ASSERT_TRUE(target.open(QIODevice::ReadOnly));
  EXPECT_EQ(target.readAll(), "c");
}

// The race itself: a second thread exchanges the folder and the link as
// fast as it can while the tools write new files, replace and edit one,
// and make folders. Each answer is checked against the user's real folder
// (held by what it is, so its moves do not matter): written means the
// bytes are there, refused means they are not. Q7_RACE_TRIES sets the
// number of calls (2,000 by default; the full race is 20,000).
TEST_F(WriteRaces, TheExchangeRaceNeverWritesIntoTheProtectedFolder) {
  const int tries = test::raceTries(2'000);
  write(u"proj/sub/edited.txt"_s, "v0\n");
  // Exchanges up to a call's length apart. A failed assertion returns
  // early: the thread stops and the folder is put back either way.
  const auto racing = race(20'000, std::chrono::microseconds(2'000));
  QHash<QString, int> outcomes;
  int edits = 0;
  for (int i = 0; i < tries; ++i) {
    const QString number = QString::number(i);
    Attempt attempt{u"write_file"_s, u"new-"_s + number + u".txt"_s, "n" + number.toUtf8()};
    if (i % 8 == 1) attempt = {u"write_file"_s, u"dir-"_s + number + u"/f.txt"_s, "d" + number.toUtf8(), true};
    if (i % 8 == 2) attempt = {u"write_document"_s, u"doc-"_s + number + u".txt"_s, "t" + number.toUtf8()};
    if (i % 8 == 3) attempt = {u"edit_file"_s, u"edited.txt"_s, {}};
    const QString path = sub + u'/' + attempt.name;
    const QByteArray before = inRealFolder(attempt.name);
    const ToolResult result =
        attempt.tool == u"edit_file"_s
            ? run(attempt.tool, {{"path", toStd(path)},
                                 {"old_string", "v" + std::to_string(edits)},
                                 {"new_string", "v" + std::to_string(edits + 1)}})
            : run(attempt.tool, {{"path", toStd(path)}, {"content", attempt.content.toStdString()},
                                 {"create_parents", attempt.createParents}});
    SCOPED_TRACE(attempt.tool.toStdString() + " " + attempt.name.toStdString() + ": " + result.content.toStdString());
    const QByteArray after = inRealFolder(attempt.name);
    if (attempt.tool == u"edit_file"_s) {
      const QByteArray expected = "v" + QByteArray::number(result.ok ? edits + 1 : edits) + "\n";
      ASSERT_EQ(after, expected);
      if (result.ok) ++edits;
    } else if (result.ok) {
      ASSERT_EQ(after, attempt.content);
    } else {
      ASSERT_EQ(after, before);
    }
    if (!result.ok && result.content.contains(u"指纹对不上"_s)) {
      // An earlier edit landed while its folder was away and was noted
      // under the place it went: the path given is stale to the session
      // until it is read again, as the answer then told the model.
      ASSERT_GT(outcomes.value(u"written elsewhere"_s), 0);
      ++outcomes[u"refused until read again"_s];
      while (!run(u"read_file"_s, {{"path", toStd(path)}}).ok) std::this_thread::yield();
    } else if (!result.ok) {
      const bool judged = result.content.contains(u"在系统目录"_s);
      ASSERT_TRUE(judged || result.content == pathChangedRefusal(path));
      ++outcomes[judged ? u"refused by the policy"_s : u"refused as moved"_s];
    } else {
      ++outcomes[result.content.contains(u"被别的程序换掉了"_s) ? u"written elsewhere"_s : u"written"_s];
    }
    if (i % 500 == 0) ASSERT_EQ(protectedState(), protectedBefore);
  }
  racing->finish();
  EXPECT_EQ(protectedState(), protectedBefore);
  std::printf("%d tries, %lld exchanges:", tries, racing->thread.exchanges());
  for (auto it = outcomes.cbegin(); it != outcomes.cend(); ++it) std::printf(" %s %d;", qPrintable(it.key()), it.value());
  std::printf("\n");
  EXPECT_GT(outcomes.value(u"written"_s), 0);
  EXPECT_GT(tries - outcomes.value(u"written"_s), 0);
}

// A second name of a protected file in the user's folder: every tool
// replaces the name it was given and leaves the protected file alone.
TEST_F(WriteRaces, AHardLinkNeverCarriesAWriteIntoTheProtectedFile) {
  const QString victim = shielded + u"/victim.conf"_s;
  const QString twin = sub + u"/h.conf"_s;
  ASSERT_EQ(::link(QFile::encodeName(victim).constData(), QFile::encodeName(twin).constData()), 0);
  EXPECT_TRUE(run(u"edit_file"_s, {{"path", toStd(twin)}, {"old_string", "system"}, {"new_string", "mine"}}).ok);
  EXPECT_EQ(inRealFolder(u"h.conf"_s), "mine\n");
  EXPECT_EQ(protectedState(), protectedBefore);

  const QString second = sub + u"/h2.conf"_s;
  ASSERT_EQ(::link(QFile::encodeName(victim).constData(), QFile::encodeName(second).constData()), 0);
  EXPECT_TRUE(run(u"write_file"_s, {{"path", toStd(second)}, {"content", "mine too\n"}}).ok);
  EXPECT_EQ(inRealFolder(u"h2.conf"_s), "mine too\n");
  EXPECT_EQ(protectedState(), protectedBefore);
}

// A link waiting where a missing folder should be, put there after the
// policy looked or right after the folder above was made: create_parents
// never makes a folder through it. A path whose missing part is deeper than
// the policy follows is refused, not passed unjudged.
TEST_F(WriteRaces, MissingFoldersAreNeverMadeThroughALink) {
  for (const WriteMoment moment : {WriteMoment::looked, WriteMoment::folderMade}) {
    const QString trap = sub + (moment == WriteMoment::looked ? u"/a"_s : u"/b/c"_s);
    const QString path = sub + (moment == WriteMoment::looked ? u"/a/x/f.txt"_s : u"/b/c/d/f.txt"_s);
    ToolResult result;
    {
      std::atomic<int> reached = 0;
      const MomentHook hook([&](WriteMoment m) {
        if (m == moment && reached++ == 0) QFile::link(shielded, trap);
      });
      result = run(u"write_file"_s, {{"path", toStd(path)}, {"content", "x"}, {"create_parents", true}});
    }
    EXPECT_EQ(result, ToolResult::failure(pathChangedRefusal(path)));
    EXPECT_TRUE(QFileInfo(trap).isSymbolicLink());
    EXPECT_EQ(protectedState(), protectedBefore);
  }

  mkdir(u"deep"_s);
  const QString through = link(shielded, u"deep/L"_s);
  QString path = through;
  for (int i = 0; i < 70; ++i) path += u"/d"_s + QString::number(i);
  path += u"/f.txt"_s;
  const ToolResult deep = run(u"write_file"_s, {{"path", toStd(path)}, {"content", "x"}, {"create_parents", true}});
  EXPECT_EQ(deep, ToolResult::failure(unresolvableRefusal(path, Unresolvable::tooDeep)));
  EXPECT_EQ(protectedState(), protectedBefore);
}

}  // namespace
}  // namespace q7
