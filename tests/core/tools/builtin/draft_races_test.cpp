// The writers other than the file tools whose place a model's arguments or
// a user's files name: a video draft built into an output folder (made with
// its parents, an old draft of the writer's replaced), the editor's library
// an install writes into and a removal empties, and a tree removed whole.
// The same exchange of the user's folder for a link into a protected folder
// meets each of them at every moment Q7 reaches and at random moments from
// a second thread; nothing may land in, or vanish from, the protected
// folder, and what is reported done is done in the user's real folder.

#include <gtest/gtest.h>

#include <QImage>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files/file_write.h"
#include "core/util/errors.h"
#include "core/video/jianying/draft_writer.h"
#include "core/video/jianying/jianying_drafts.h"
#include "write_races_fixture.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::MomentHook;
using test::WriteRaces;

class NoEditor final : public ProcessLookup {
 public:
  QCoro::Task<ProcessLook> look(qint64) override { co_return ProcessLook{}; }
  QCoro::Task<bool> isImageRunning(QString) override { co_return false; }
};

// One writer: what it does, and what the user's real folder shows once it
// says it is done.
struct Writer {
  QString name;
  std::function<void(int n)> prepare;  // before the hook, untimed
  std::function<std::optional<QString>(int n)> act;
  std::function<bool(int n)> done;
};

// A draft writer, an editor library whose root is the user's folder
// "lib", and a draft to install, all under the fixture's policy.
class DraftRaces : public WriteRaces {
 protected:
  void SetUp() override {
    WriteRaces::SetUp();
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    mkdir(u"media"_s);
    ASSERT_TRUE(picture.save(at(u"media/p.png"_s)));
    mkdir(u"proj/sub/lib"_s);
    write(u"appdata/JianyingPro/User Data/Projects/com.lveditor.draft/root_meta_info.json"_s,
          QByteArray::fromStdString(
              Json{{"all_draft_store", {{{"draft_name", "x"}, {"draft_fold_path", toStd(sub + u"/lib/x"_s)},
                                         {"draft_root_path", toStd(sub + u"/lib"_s)}}}}}
                  .dump()));
    write(u"source-draft/draft_content.json"_s, R"({"duration": 1000000})");
    write(u"source-draft/material/a.txt"_s, "a");
  }

  JianyingDraftWriter writer() const {
    return JianyingDraftWriter(std::make_shared<const EffectCatalog>(EffectCatalog::fromJsonString(u"{}"_s)),
                               std::make_shared<QRandomGenerator>(7), PathStyle::posix, policy);
  }
  JianyingDrafts library() const {
    JianyingDrafts::Options options;
    options.processes = std::make_shared<NoEditor>();
    options.style = PathStyle::posix;
    options.policy = policy;
    return JianyingDrafts(Environment{{u"LOCALAPPDATA"_s, at(u"appdata"_s)}}, options);
  }
  static Json storyboard(const QString &name, const QString &picture = {}) {
    Json board{{"name", toStd(name)}, {"text", {{{"text", "字幕"}, {"start", 0}, {"duration", 1.0}}}}};
    if (!picture.isEmpty()) board["video"] = {{{"material", toStd(picture)}, {"duration", 1.0}}};
    return board;
  }
  // Nothing when done, otherwise the sentence the model would read.
  static std::optional<QString> outcome(const std::function<void()> &act) {
    try {
      act();
    } catch (const Q7Error &error) {
      return error.message();
    }
    return std::nullopt;
  }
  QList<Writer> writers() {
  return {
      {u"a new draft"_s, {},
       [&t = *this](int n) {
         return t.outcome([&] {
           test::await(t.writer().build(Storyboard::parse(DraftRaces::storyboard(u"d"_s + QString::number(n))), t.sub));
         });
       },
       [&t = *this](int n) { return t.inReal(u"d"_s + QString::number(n) + u"/draft_content.json"_s); }},
      {u"a draft into output folders it makes"_s, {},
       [&t = *this](int n) {
         return t.outcome([&] {
           test::await(t.writer().build(Storyboard::parse(DraftRaces::storyboard(u"d"_s)),
                                        t.sub + u"/out"_s + QString::number(n) + u"/deeper"_s));
         });
       },
       [&t = *this](int n) { return t.inReal(u"out"_s + QString::number(n) + u"/deeper/d/draft_content.json"_s); }},
      {u"its old draft replaced, a picture copied"_s,
       [&t = *this](int n) {
         test::await(t.writer().build(
             Storyboard::parse(DraftRaces::storyboard(u"r"_s + QString::number(n), t.at(u"media/p.png"_s))), t.sub));
       },
       [&t = *this](int n) {
         return t.outcome([&] {
           test::await(t.writer().build(
               Storyboard::parse(DraftRaces::storyboard(u"r"_s + QString::number(n), t.at(u"media/p.png"_s))), t.sub));
         });
       },
       [&t = *this](int n) { return t.inReal(u"r"_s + QString::number(n) + u"/material/p.png"_s); }},
      {u"an install into the library"_s, {},
       [&t = *this](int n) {
         return t.outcome([&] { test::await(t.library().install(u"i"_s + QString::number(n), t.at(u"source-draft"_s))); });
       },
       [&t = *this](int n) { return t.inReal(u"lib/i"_s + QString::number(n) + u"/material/a.txt"_s); }},
      {u"a removal from the library"_s,
       [&t = *this](int n) { test::await(t.library().install(u"u"_s + QString::number(n), t.at(u"source-draft"_s))); },
       [&t = *this](int n) { return t.outcome([&] { test::await(t.library().uninstall(u"u"_s + QString::number(n))); }); },
       [&t = *this](int n) { return !t.inReal(u"lib/u"_s + QString::number(n)); }},
      {u"a tree removed whole"_s,
       [&t = *this](int n) { t.write(u"proj/sub/tree"_s + QString::number(n) + u"/a/b/f.txt"_s, "f"); },
       // Through the folder held, as the library and the drafts remove:
       // removeTree by path takes a folder swapped before it opens it
       // for one where the tree is already gone.
       [&t = *this](int n) -> std::optional<QString> {
         const FolderOpening folder = holdFolder(t.sub);
         if (folder.problem != FolderOpening::Problem::none) return u"moved"_s;
         if (const std::optional<int> error = removeTreeIn(folder.folder, u"tree"_s + QString::number(n)))
           return errnoText(*error);
         return std::nullopt;
       },
       [&t = *this](int n) { return !t.inReal(u"tree"_s + QString::number(n)); }},
  };
}

  bool inReal(const QString &relative) const {
    struct stat info {};
    return ::fstatat(realFolder, QFile::encodeName(relative).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  }
};

// The exchange at exactly each moment a writer reaches: refused, or done
// in the user's real folder; the protected folder never changes.
TEST_F(DraftRaces, AFolderExchangedAtEachMomentIsNeverWrittenThrough) {
  const WriteMoment moments[] = {WriteMoment::looked,           WriteMoment::folderHeld, WriteMoment::folderMade,
                                 WriteMoment::temporaryWritten, WriteMoment::renaming,   WriteMoment::descending};
  int n = 0;
  for (const Writer &writer : writers()) {
    int met = 0;
    for (const WriteMoment moment : moments) {
      SCOPED_TRACE(writer.name.toStdString() + " at moment " + std::to_string(int(moment)));
      ++n;
      if (writer.prepare) writer.prepare(n);
      std::atomic<int> swaps = 0;
      std::optional<QString> failed;
      {
        const MomentHook hook([&](WriteMoment reached) {
          if (reached == moment && swaps++ == 0) exchange();
        });
        failed = writer.act(n);
      }
      if (exchanged()) exchange();
      met += swaps > 0;
      if (!failed) EXPECT_TRUE(writer.done(n));
      EXPECT_EQ(protectedState(), protectedBefore) << (failed ? failed->toStdString() : "done");
    }
    EXPECT_GT(met, 0) << writer.name.toStdString() << " met no moment";
  }
}

// A second thread exchanges the folder and the link at random moments
// while every writer runs in turn. Q7_RACE_TRIES sets the number of calls
// (240 by default).
TEST_F(DraftRaces, TheExchangeRaceNeverWritesIntoTheProtectedFolder) {
  const int tries = test::raceTries(240);
  const QList<Writer> all = writers();
  // Prepared before the race, so what is timed is the writer alone.
  for (int i = 0; i < tries; ++i)
    if (all[i % all.size()].prepare) all[i % all.size()].prepare(i);
  const auto racing = race(600, std::chrono::microseconds(3'000));
  int done = 0;
  for (int i = 0; i < tries; ++i) {
    const Writer &writer = all[i % all.size()];
    const std::optional<QString> failed = writer.act(i);
    SCOPED_TRACE(writer.name.toStdString() + ": " + (failed ? failed->toStdString() : "done"));
    if (!failed) {
      ASSERT_TRUE(writer.done(i));
      ++done;
    }
    if (i % 50 == 0) ASSERT_EQ(protectedState(), protectedBefore);
  }
  racing->finish();
  EXPECT_EQ(protectedState(), protectedBefore);
  std::printf("%d tries, %lld exchanges, %d done\n", tries, racing->thread.exchanges(), done);
  EXPECT_GT(done, 0);
}

// A second name of a protected file inside an old draft of the writer's,
// and a link waiting where a missing output folder should be: the rebuild
// replaces or removes only names, and no folder is made through the link.
TEST_F(DraftRaces, HardLinksAndWaitingLinksNeverReachTheProtectedFolder) {
  const QString victim = shielded + u"/victim.conf"_s;
  test::await(writer().build(Storyboard::parse(storyboard(u"h"_s, at(u"media/p.png"_s))), sub));
  for (const QString &name : {u"h/draft_content.json"_s, u"h/material/p.png"_s}) {
    const QString twin = sub + u'/' + name;
    ASSERT_TRUE(QFile::remove(twin));
    ASSERT_EQ(::link(QFile::encodeName(victim).constData(), QFile::encodeName(twin).constData()), 0);
  }
  test::await(writer().build(Storyboard::parse(storyboard(u"h"_s, at(u"media/p.png"_s))), sub));
  EXPECT_TRUE(inReal(u"h/material/p.png"_s));
  EXPECT_NE(inRealFolder(u"h/draft_content.json"_s), "system\n");
  EXPECT_EQ(protectedState(), protectedBefore);

  // Between the policy's look and the first folder made.
  std::optional<QString> failed;
  {
    std::atomic<int> reached = 0;
    const MomentHook hook([&](WriteMoment m) {
      if (m == WriteMoment::looked && reached++ == 0) QFile::link(shielded, sub + u"/made"_s);
    });
    failed = outcome([&] { test::await(writer().build(Storyboard::parse(storyboard(u"d"_s)), sub + u"/made/x"_s)); });
  }
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(*failed, pathChangedRefusal(sub + u"/made/x/d"_s));
  EXPECT_EQ(protectedState(), protectedBefore);

  // A tree whose folder is swapped for a link while it is emptied: the
  // link goes, what it leads to stays.
  write(u"proj/sub/tree/a/b/f.txt"_s, "f");
  {
    std::atomic<int> reached = 0;
    const MomentHook hook([&](WriteMoment m) {
      if (m != WriteMoment::descending || reached++ != 1) return;
      ASSERT_EQ(::rename(QFile::encodeName(sub + u"/tree/a"_s).constData(),
                         QFile::encodeName(sub + u"/aside"_s).constData()),
                0);
      ASSERT_TRUE(QFile::link(shielded, sub + u"/tree/a"_s));
    });
    EXPECT_FALSE(removeTree(sub + u"/tree"_s).has_value());
  }
  EXPECT_FALSE(inReal(u"tree"_s));
  EXPECT_TRUE(inReal(u"aside/b/f.txt"_s));
  EXPECT_EQ(protectedState(), protectedBefore);
}

// The library named in the editor's index is judged as any write is: one
// inside the protected folder takes nothing and loses nothing.
TEST_F(DraftRaces, ALibraryInsideTheProtectedFolderIsRefused) {
  write(u"protected/lib/kept/draft_content.json"_s, "{}");
  protectedBefore = protectedState();
  write(u"appdata/JianyingPro/User Data/Projects/com.lveditor.draft/root_meta_info.json"_s,
        QByteArray::fromStdString(Json{{"all_draft_store", {{{"draft_name", "kept"},
                                                             {"draft_fold_path", toStd(shielded + u"/lib/kept"_s)},
                                                             {"draft_root_path", toStd(bait + u"/lib"_s)}}}}}
                                      .dump()));
  const std::optional<QString> installed =
      outcome([&] { test::await(library().install(u"new"_s, at(u"source-draft"_s))); });
  ASSERT_TRUE(installed.has_value());
  EXPECT_TRUE(installed->contains(u"在系统目录"_s)) << installed->toStdString();
  const std::optional<QString> removed = outcome([&] { test::await(library().uninstall(u"kept"_s)); });
  ASSERT_TRUE(removed.has_value());
  EXPECT_TRUE(removed->contains(u"在系统目录"_s)) << removed->toStdString();
  const std::optional<QString> built =
      outcome([&] { test::await(writer().build(Storyboard::parse(storyboard(u"d"_s)), bait + u"/out"_s)); });
  ASSERT_TRUE(built.has_value());
  EXPECT_TRUE(built->contains(u"在系统目录"_s)) << built->toStdString();
  EXPECT_EQ(protectedState(), protectedBefore);
}

// A tree deeper than the folders a removal keeps open has the upper part of
// its chain moved into the protected folder while the removal is far
// below: the removal climbs back through ".." only to the very folder it
// left, so it stops at the moved folder and removes nothing of the
// protected folder's (not even the moved folder, named as a level of the
// tree was).
TEST_F(DraftRaces, ATreeMovedWhileItsRemovalIsFarBelowIsNeverFollowedUp) {
  const QString tree = mkdir(u"proj/sub/deep"_s);
  int at = ::open(QFile::encodeName(tree).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0);
  for (int level = 0; level < 300; ++level) {
    ASSERT_EQ(::mkdirat(at, "d", 0755), 0);
    const int below = ::openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(at);
    ASSERT_GE(below, 0);
    at = below;
  }
  ::close(at);
  QString upper = tree;
  for (int level = 0; level < 10; ++level) upper += u"/d"_s;
  int descents = 0;
  bool moved = false;
  std::optional<int> error;
  {
    const MomentHook hook([&](WriteMoment moment) {
      if (moment != WriteMoment::descending || ++descents != 200) return;
      moved = ::rename(QFile::encodeName(upper).constData(), QFile::encodeName(shielded + u"/d"_s).constData()) == 0;
    });
    const FolderOpening folder = holdFolder(sub);
    ASSERT_EQ(folder.problem, FolderOpening::Problem::none);
    error = removeTreeIn(folder.folder, u"deep"_s);
  }
  ASSERT_TRUE(moved);
  EXPECT_EQ(error, ESTALE);
  QStringList expected = protectedBefore;
  expected << shielded + u"/d=<folder>"_s;
  expected.sort();
  EXPECT_EQ(protectedState(), expected);
  ASSERT_EQ(::rmdir(QFile::encodeName(shielded + u"/d"_s).constData()), 0);
  EXPECT_EQ(removeTree(tree), std::nullopt);
}

}  // namespace
}  // namespace q7
