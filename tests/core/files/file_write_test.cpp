// The one write flow every writer of the user's files goes through, on
// real files: the look, the backup of the file checked, the replacement
// with its last look, the landing, the ledger and the pruning.

#include "core/files/file_write.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files/file_context_ledger.h"
#include "services/fs/local_file_backup_store.h"
#include "support/wait.h"
#include "support/test_backups.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

using test::TestBackups;

// Clears the moment hook however the test ends.
struct MomentHook {
  explicit MomentHook(std::function<void(WriteMoment)> hook) { setWriteMomentHook(std::move(hook)); }
  ~MomentHook() { setWriteMomentHook({}); }
};

class FileWrite : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }

  QString at(const QString &relative) const { return dir.path() + u'/' + relative; }
  QString write(const QString &relative, const QByteArray &bytes) const {
    const QString path = at(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    EXPECT_EQ(file.write(bytes), bytes.size());
    return path;
  }
  QString mkdir(const QString &relative) const {
    EXPECT_TRUE(QDir().mkpath(at(relative)));
    return at(relative);
  }
  QString link(const QString &target, const QString &relative) const {
    EXPECT_TRUE(QFile::link(target, at(relative))) << relative.toStdString();
    return at(relative);
  }
  static QByteArray contentOf(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }
  QStringList leftovers() const {
    QStringList found;
    QDirIterator it(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
      if (const QString f = it.next(); f.contains(u".q7tmp-"_s)) found << f;
    return found;
  }
  QStringList backupsMade() const { return QDir(at(u"backups"_s)).entryList(QDir::Files); }
  // Where a write to `path` lands, its folder held, as the flow looks.
  WriteSite siteOf(const QString &path) const {
    const BeforeWrite before = lookBeforeWrite(path, false, *policy);
    EXPECT_FALSE(before.refusal) << path.toStdString();
    return before.site;
  }

  ModelFileWrite requestFor(const QString &path, const QByteArray &bytes) const {
    ModelFileWrite request;
    request.path = path;
    request.bytes = bytes;
    return request;
  }
  ModelFileWritten run(ModelFileWrite request) {
    WriteServices services{policy, backups, ledger, [this](const QString &line) { logged << line; }};
    // A guard against a hang, not a measure: a loaded machine may be slow.
    return test::await(writeModelFile(std::move(request), std::move(services)), 240'000);
  }

  QTemporaryDir dir;
  std::shared_ptr<const FilePolicy> policy =
      std::make_shared<FilePolicy>(QStringList{at(u"protected"_s)}, PathStyle::posix);
  std::shared_ptr<TestBackups> backups = std::make_shared<TestBackups>(at(u"backups"_s));
  std::shared_ptr<FileContextLedger> ledger = std::make_shared<FileContextLedger>();
  QStringList logged;
};

// A link made at the path after the policy judged it must not carry the
// write into the protected folder, whichever step it comes after: the look
// puts the policy's question again, the last look sees the link or the
// swapped folder, and a link that comes later still is replaced by the
// rename, never followed.
TEST_F(FileWrite, ALinkThatAppearsAfterTheCheckIsNeverFollowed) {
  const QString shielded = mkdir(u"protected"_s);
  mkdir(u"work"_s);
  const auto stolen = [&] { return QDir(shielded).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); };

  // Between the policy and the look.
  const QString early = at(u"work/early.txt"_s);
  ASSERT_FALSE(policy->refuseWrite(early));
  link(at(u"protected/early.txt"_s), u"work/early.txt"_s);
  EXPECT_EQ(lookBeforeWrite(early, false, *policy).refusal, pathChangedRefusal(early));

  // Between the look and the rename.
  const QString late = at(u"work/late.txt"_s);
  const BeforeWrite lateLook = lookBeforeWrite(late, false, *policy);
  ASSERT_FALSE(lateLook.refusal);
  link(at(u"protected/late.txt"_s), u"work/late.txt"_s);
  const auto refused =
      replaceFile(lateLook.site, "x", {unchangedSince(late, lateLook.site, lateLook.entry), {}}).failure;
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->reason, pathChangedRefusal(late));
  EXPECT_TRUE(QFileInfo(late).isSymbolicLink());

  // After the last look: the rename replaces the link itself.
  const QString last = at(u"work/last.txt"_s);
  const BeforeWrite lastLook = lookBeforeWrite(last, false, *policy);
  ASSERT_FALSE(lastLook.refusal);
  int looks = 0;
  const auto thenLink = [&](const RenameSite &site) {
    std::optional<QString> answer = unchangedSince(last, lastLook.site, lastLook.entry)(site);
    if (++looks == 2) link(at(u"protected/last.txt"_s), u"work/last.txt"_s);
    return answer;
  };
  EXPECT_FALSE(replaceFile(lastLook.site, "mine", {thenLink, {}}).failure);
  EXPECT_EQ(looks, 2);
  EXPECT_FALSE(QFileInfo(last).isSymbolicLink());
  EXPECT_EQ(contentOf(last), "mine");

  // The folder swapped for a link after the look: nothing is made in it.
  const QString swapped = at(u"swap/new.txt"_s);
  mkdir(u"swap"_s);
  const BeforeWrite swapLook = lookBeforeWrite(swapped, false, *policy);
  ASSERT_FALSE(swapLook.refusal);
  ASSERT_TRUE(QDir().rename(at(u"swap"_s), at(u"swap.old"_s)));
  link(shielded, u"swap"_s);
  const auto moved =
      replaceFile(swapLook.site, "x", {unchangedSince(swapped, swapLook.site, swapLook.entry), {}})
          .failure;
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->reason, pathChangedRefusal(swapped));

  EXPECT_TRUE(stolen().isEmpty()) << stolen().join(u' ').toStdString();
}


// Another program changes the file after the look, while the old content
// is checked and copied: the last look just before the replacement sees it
// and the write is called off, each change by the one mark it leaves. The
// in-place write of edit_file looks the same way.
TEST_F(FileWrite, AChangeJustBeforeTheReplacementIsNotLost) {
  const auto setTime = [](const QString &path, const FileState &from) {
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(from.modifiedNs / 1'000'000'000), long(from.modifiedNs % 1'000'000'000)}};
    EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
  };
  const struct {
    const char *name;
    std::function<void(const QString &log, const FileState &seen)> change;
    QByteArray left;  // what the file holds afterwards
  } cases[] = {
      {"append",
       [](const QString &log, const FileState &) {
         QFile appender(log);
         EXPECT_TRUE(appender.open(QIODevice::Append));
         appender.write("line 2\n");
       },
       "line 1\nline 2\n"},
      // Only the size tells: the time is put back as it was.
      {"append, then the time set back",
       [setTime](const QString &log, const FileState &seen) {
         QFile appender(log);
         EXPECT_TRUE(appender.open(QIODevice::Append));
         appender.write("line 2\n");
         appender.close();
         setTime(log, seen);
       },
       "line 1\nline 2\n"},
      // Only the inode tells: the same size, the same time.
      {"a same-size file renamed over it",
       [this, setTime](const QString &log, const FileState &seen) {
         const QString other = write(u"other.log"_s, "LINE 1\n");
         setTime(other, seen);
         EXPECT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(log).constData()), 0);
       },
       "LINE 1\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const QString log = write(u"grow.log"_s, "line 1\n");
    const BeforeWrite before = lookBeforeWrite(log, false, *policy);
    ASSERT_FALSE(before.refusal);
    const FileState seen = fileStateOf(log);
    c.change(log, seen);
    const auto failed =
        replaceFile(before.site, "rewritten\n", {unchangedSince(log, before.site, before.entry), {}})
            .failure;
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->changedMeanwhile);
    EXPECT_EQ(failed->reason, changedMeanwhileRefusal(log));
    EXPECT_EQ(contentOf(log), c.left);
    EXPECT_TRUE(leftovers().isEmpty());
    const RenameSite now{before.site.folder->state(), entryStateOf(log), before.site.folder->currentPath()};
    EXPECT_EQ(unchangedSince(log, before.site, before.entry)(now), changedMeanwhileRefusal(log));
    EXPECT_FALSE(unchangedSince(log, before.site, entryStateOf(log))(now));
  }
}

// A folder that refuses the rename (a file mounted on its own, a folder not
// ours) gets the content written in place: same inode, nothing left over,
// and the answer says so. A file with a second name is never written so.
TEST_F(FileWrite, ARefusedRenameFallsBackToAnInPlaceWrite) {
  const QString file = write(u"mounted.conf"_s, "old content\n");
  const FileState before = fileStateOf(file);
  const auto busy = [](int, const char *, const char *) {
    errno = EBUSY;
    return -1;
  };
  const WriteOutcome done = replaceFile(siteOf(file), "new\n", {{}, busy});
  EXPECT_FALSE(done.failure);
  EXPECT_TRUE(done.inPlace);
  EXPECT_EQ(contentOf(file), "new\n");
  EXPECT_EQ(fileStateOf(file).inode, before.inode);
  EXPECT_TRUE(leftovers().isEmpty());

  const auto crossDevice = [](int, const char *, const char *) {
    errno = ENOENT;
    return -1;
  };
  const auto failed = replaceFile(siteOf(file), "newer\n", {{}, crossDevice}).failure;
  ASSERT_TRUE(failed);  // a failure no in-place write would mend
  EXPECT_EQ(contentOf(file), "new\n");

  // The protected file's second name, in a folder that refuses the rename.
  const QString victim = write(u"protected/victim.conf"_s, "system\n");
  const QString twin = at(u"twin.conf"_s);
  ASSERT_EQ(::link(QFile::encodeName(victim).constData(), QFile::encodeName(twin).constData()), 0);
  const auto linked = replaceFile(siteOf(twin), "stolen\n", {{}, busy}).failure;
  ASSERT_TRUE(linked);
  EXPECT_TRUE(linked->hardLinked);
  EXPECT_FALSE(linked->partial);
  EXPECT_EQ(contentOf(victim), "system\n");
}


TEST_F(FileWrite, AtomicWriteNamesItsTemporarySiblingAndFollowsLinks) {
  const QString file = write(u"w/plain.txt"_s, "old");
  // The one temporary name every atomic write uses, so one cleanup knows
  // what a killed write left.
  QStringList seenAtRename;
  const auto lastLook = [&](const RenameSite &) -> std::optional<QString> {
    seenAtRename = QDir(at(u"w"_s)).entryList(QDir::Files | QDir::Hidden | QDir::System);
    return std::nullopt;
  };
  EXPECT_FALSE(replaceFile(siteOf(file), "new", {lastLook, {}}).failure);
  EXPECT_EQ(contentOf(file), "new");
  ASSERT_EQ(seenAtRename.size(), 2) << seenAtRename.join(u' ').toStdString();
  seenAtRename.removeOne(u"plain.txt"_s);
  EXPECT_TRUE(isTemporarySiblingOf(seenAtRename.first(), u"plain.txt"_s)) << seenAtRename.first().toStdString();
  // A link under a temporary name is neither followed nor removed.
  const QString decoy = link(at(u"elsewhere"_s), u"w/plain.txt.q7tmp-0000000000000"_s);
  EXPECT_FALSE(writeAtomically(file, "newer"));
  EXPECT_EQ(contentOf(file), "newer");
  EXPECT_TRUE(QFileInfo(decoy).isSymbolicLink());
  EXPECT_FALSE(QFileInfo::exists(at(u"elsewhere"_s)));
  const QString dangling = link(at(u"w/target.txt"_s), u"w/dangling"_s);
  EXPECT_FALSE(writeAtomically(dangling, "made"));
  EXPECT_EQ(contentOf(at(u"w/target.txt"_s)), "made");
  EXPECT_TRUE(QFileInfo(dangling).isSymbolicLink());
  EXPECT_TRUE(writeAtomically(at(u"w/no/such/folder.txt"_s), "x").has_value());
}

// The file checked is the file copied: a name swapped for a link after the
// write looked at it (to a secret the read policy would refuse, or any
// other file) never puts the link's target into the backup store, whether
// the write brings its bytes or shapes them from the old file.
TEST_F(FileWrite, TheBackupHoldsTheFileCheckedNeverWhereALinkNowLeads) {
  const QString secret = write(u"elsewhere/secret.txt"_s, "SECRET=1\n");
  int n = 0;
  for (const bool shaped : {false, true}) {
    SCOPED_TRACE(shaped ? "shaped" : "whole");
    const QString file = write(u"mine-"_s + QString::number(++n) + u".txt"_s, "mine\n");
    const QStringList before = QDir(at(u"backups"_s)).entryList(QDir::Files);
    backups->beforeCopy = [&] {
      ASSERT_TRUE(QFile::rename(file, file + u".moved"_s));
      ASSERT_TRUE(QFile::link(secret, file));
    };
    ModelFileWrite request = requestFor(file, "new\n");
    if (shaped) {
      request.existingOnly = true;
      request.shape = [](const OldFile *old) { return NewContent{{}, old->file.readAll().replace("mine", "ours"), {}}; };
    }
    const ModelFileWritten result = run(std::move(request));
    backups->beforeCopy = nullptr;
    // The link at the name is seen before the rename: nothing is written.
    EXPECT_EQ(result.refusal, pathChangedRefusal(file));
    QStringList made = QDir(at(u"backups"_s)).entryList(QDir::Files);
    for (const QString &old : before) made.removeOne(old);
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(contentOf(at(u"backups/"_s + made.first())), "mine\n");
    EXPECT_EQ(contentOf(secret), "SECRET=1\n");
    EXPECT_EQ(contentOf(file + u".moved"_s), "mine\n");
  }
}

// One call does the whole write: a new file is made, an old one is backed
// up first and replaced, each write is noted in the ledger after it
// succeeded, and old backups are pruned after a backup was taken.
TEST_F(FileWrite, OneCallLooksBacksUpReplacesNotesAndPrunes) {
  const QString made = at(u"made.txt"_s);
  const ModelFileWritten first = run(requestFor(made, "one\n"));
  ASSERT_FALSE(first.refusal) << first.refusal->toStdString();
  EXPECT_FALSE(first.existed);
  EXPECT_FALSE(first.backup);
  EXPECT_EQ(first.landing.path, made);
  EXPECT_TRUE(first.landing.note.isEmpty());
  EXPECT_EQ(first.bytes, 4);
  EXPECT_EQ(contentOf(made), "one\n");
  EXPECT_EQ(ledger->recordFor(made)->hash, fileFingerprint("one\n", 4));
  EXPECT_EQ(ledger->recordFor(made)->op, FileLedgerOp::write);
  EXPECT_EQ(backups->prunes, 0);

  const ModelFileWritten second = run(requestFor(made, "two\n"));
  ASSERT_FALSE(second.refusal) << second.refusal->toStdString();
  EXPECT_TRUE(second.existed);
  ASSERT_TRUE(second.backup);
  EXPECT_EQ(contentOf(second.backup->path), "one\n");
  EXPECT_EQ(contentOf(made), "two\n");
  EXPECT_EQ(ledger->recordFor(made)->hash, fileFingerprint("two\n", 4));
  EXPECT_EQ(backups->prunes, 1);

  // A change since the session's last look is refused before any copy.
  ledger->noteRead(made, 3, fileFingerprint("old", 3));
  EXPECT_EQ(run(requestFor(made, "three\n")).refusal, wholeFileWords().changedSinceSeen(made));
  EXPECT_EQ(contentOf(made), "two\n");
  EXPECT_EQ(backups->copies, 1);

  // The content may be shaped from the old file, on the worker, or made
  // after the look; a refusal from either writes nothing.
  ledger->noteRead(made, 4, fileFingerprint("two\n", 4));
  ModelFileWrite shaped = requestFor(made, {});
  shaped.shape = [](const OldFile *old) {
    EXPECT_TRUE(old);
    return NewContent{{}, old->file.readAll() + "more\n", {}};
  };
  EXPECT_FALSE(run(std::move(shaped)).refusal);
  EXPECT_EQ(contentOf(made), "two\nmore\n");
  ModelFileWrite refused = requestFor(made, {});
  refused.make = []() -> QCoro::Task<NewContent> { co_return NewContent{u"不写了"_s, {}, {}}; };
  EXPECT_EQ(run(std::move(refused)).refusal, u"不写了"_s);
  EXPECT_EQ(contentOf(made), "two\nmore\n");

  // A writer of existing files only says so in its own words.
  ModelFileWrite missing = requestFor(at(u"gone.txt"_s), "x");
  missing.existingOnly = true;
  missing.words.missingFile = [](const QString &path) { return u"没有 "_s + path; };
  EXPECT_EQ(run(std::move(missing)).refusal, u"没有 "_s + at(u"gone.txt"_s));
  EXPECT_FALSE(QFileInfo::exists(at(u"gone.txt"_s)));
  EXPECT_TRUE(leftovers().isEmpty());
}

// A backup that fails leaves the file untouched and unnoted; a prune that
// fails is logged and the write stands; old copies beyond those kept are
// trimmed and counted.
TEST_F(FileWrite, BackupsGuardEveryChange) {
  const QString file = write(u"guarded.txt"_s, "keep me\n");
  backups->failBackup = true;
  EXPECT_EQ(run(requestFor(file, "x")).refusal,
            u"要覆盖 `"_s + file + u"`，但备份失败（磁盘满了），所以没动它。告诉用户这件事，让他自己决定。"_s);
  EXPECT_EQ(contentOf(file), "keep me\n");
  EXPECT_FALSE(ledger->recordFor(file));

  backups->failBackup = false;
  backups->failPrune = true;
  EXPECT_FALSE(run(requestFor(file, "new\n")).refusal);
  EXPECT_EQ(contentOf(file), "new\n");
  EXPECT_EQ(logged, QStringList{u"备份清理失败：删不掉"_s});

  backups = std::make_shared<TestBackups>(at(u"few"_s), 1);
  EXPECT_EQ(run(requestFor(file, "a")).pruned, 0);
  QThread::msleep(5);  // copies are named by the millisecond
  EXPECT_EQ(run(requestFor(file, "b")).pruned, 1);
}

// The file opened is the entry looked at: a second name of a protected
// file renamed over the name between the look and the open is never
// fingerprinted or copied into the backups, and nothing is written.
TEST_F(FileWrite, TheFileOpenedIsTheEntryLookedAt) {
  const QString secret = write(u"protected/secret.conf"_s, "SECRET=1\n");
  const QString file = write(u"work/mine.txt"_s, "mine\n");
  const QString twin = at(u"work/twin"_s);
  int swaps = 0;
  const MomentHook hook([&](WriteMoment moment) {
    if (moment != WriteMoment::entryLooked || swaps++ != 0) return;
    EXPECT_EQ(::link(QFile::encodeName(secret).constData(), QFile::encodeName(twin).constData()), 0);
    EXPECT_EQ(::rename(QFile::encodeName(twin).constData(), QFile::encodeName(file).constData()), 0);
  });
  EXPECT_EQ(run(requestFor(file, "new\n")).refusal, changedMeanwhileRefusal(file));
  EXPECT_EQ(swaps, 1);
  EXPECT_EQ(backups->copies, 0);
  EXPECT_TRUE(backupsMade().isEmpty()) << backupsMade().join(u' ').toStdString();
  EXPECT_EQ(contentOf(secret), "SECRET=1\n");
  EXPECT_EQ(contentOf(file), "SECRET=1\n");
}

// A new name that shows as something other than what it is: white space
// or a character that shows as nothing at either end is refused with the
// blank name's sentence (and the visible name to use instead), a control
// character, a line break or a direction override anywhere with its own;
// invisible characters inside a name, and ordinary names of any script,
// are written.
TEST_F(FileWrite, ANewNameMustBeTheNameTheUserSees) {
  enum class Look { written, blank, control, direction };
  const auto refusal = [](const QString &path, const QString &name, Look look, const QString &visible) {
    QString text = u"`"_s + path + u"` 里要新建的名字 `"_s + name + u'`';
    text += look == Look::control     ? u" 带换行、制表符之类的控制字符"_s
            : look == Look::direction ? u" 带改变文字方向的控制字符（会把后面的字倒过来显示）"_s
                                      : u" 开头或结尾有空白字符"_s;
    text += u"，这种名字在文件管理器里看不出来，我不新建。路径按原样使用，不会替你去掉空白"_s;
    if (!visible.isEmpty()) text += u"；要的是 `"_s + visible + u"` 的话，把多余的空白删掉再来"_s;
    return text + u"。"_s;
  };
  const struct {
    QString name;
    Look look;
    QString visible;  // what a blank name's refusal offers instead
  } cases[] = {
      {u"report.txt\u200B"_s, Look::blank, u"report.txt"_s},        // zero-width space
      {u"\uFEFFreport.txt"_s, Look::blank, u"report.txt"_s},        // byte order mark
      {u"report.txt\u00A0"_s, Look::blank, u"report.txt"_s},        // no-break space
      {u"report.txt\u200E"_s, Look::blank, u"report.txt"_s},        // left-to-right mark
      {u"\u200Freport.txt"_s, Look::blank, u"report.txt"_s},        // right-to-left mark
      {u"report.txt\u00AD"_s, Look::blank, u"report.txt"_s},        // soft hyphen
      {u"report.txt\u2060"_s, Look::blank, u"report.txt"_s},        // word joiner
      {u"report.txt\U000E0001"_s, Look::blank, u"report.txt"_s},   // a tag, beyond the first plane
      {u"trail.txt\u3164"_s, Look::blank, u"trail.txt"_s},          // Hangul filler
      {u"\u115Ftrail.txt"_s, Look::blank, u"trail.txt"_s},          // Hangul choseong filler
      {u"trail.txt\u1160"_s, Look::blank, u"trail.txt"_s},          // Hangul jungseong filler
      {u"trail.txt\uFFA0"_s, Look::blank, u"trail.txt"_s},          // half-width Hangul filler
      {u"trail.txt\u2800"_s, Look::blank, u"trail.txt"_s},          // braille blank
      {u"\u034Ftrail.txt"_s, Look::blank, u"trail.txt"_s},          // combining grapheme joiner
      {u"trail.txt\u17B4"_s, Look::blank, u"trail.txt"_s},          // Khmer inherent vowel
      {u"trail.txt\uFE0F"_s, Look::blank, u"trail.txt"_s},          // a variation selector with nothing to vary
      {u"trail.txt\U000E0100"_s, Look::blank, u"trail.txt"_s},     // a supplementary one
      {u"\uFE0Etrail.txt"_s, Look::blank, u"trail.txt"_s},          // one at the start
      {u"trail.txt\uFFFC"_s, Look::blank, u"trail.txt"_s},          // object replacement
      {u"trail.txt\u200D"_s, Look::blank, u"trail.txt"_s},          // a joiner joining nothing
      {u"\u3000\u200B"_s, Look::blank, QString()},                 // nothing visible at all
      {u"report.txt\u0085"_s, Look::control, QString()},            // next line, a control
      {u"re\u0085port.txt"_s, Look::control, QString()},            // the same inside
      {u"re\u009Bport.txt"_s, Look::control, QString()},            // a control sequence introducer
      {u"two\u2028lines.txt"_s, Look::control, QString()},          // line separator
      {u"two\u2029parts.txt"_s, Look::control, QString()},          // paragraph separator
      {u"invoice\u202Etxt.exe"_s, Look::direction, QString()},      // shows as "invoiceexe.txt"
      {u"report\u202E.txt\u202C"_s, Look::direction, QString()},   // an override closed at the end
      {u"\u2066report.txt"_s, Look::direction, QString()},          // an isolate
      {u"a\u2067b\u2069.txt"_s, Look::direction, QString()},       // one closed inside
      {u"re\u200Bport.txt"_s, Look::written, QString()},            // inside: a name as named
      {u"报告\U0001F600.txt"_s, Look::written, QString()},
      {u"心\uFE0F"_s, Look::written, QString()},                    // a variation selector is no blank
      {u"葛\U000E0100"_s, Look::written, QString()},               // an ideographic variant
      {u"笔记❤\uFE0F"_s, Look::written, QString()},                  // an emoji's own selector
      {u"家\U0001F468\u200D\U0001F469\u200D\U0001F467"_s, Look::written, QString()},
      {u"旗\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"_s, Look::written, QString()},
      {u"第1️⃣章.md"_s, Look::written, QString()},
      {u"季度报告（终稿）.docx"_s, Look::written, QString()},
      {u"résumé café naïve.txt"_s, Look::written, QString()},
      {u"cafe\u0301"_s, Look::written, QString()},                   // a combining accent at the end
      {u"Ελληνικά и кириллица.txt"_s, Look::written, QString()},
      {u"한국어 파일.txt"_s, Look::written, QString()},
      {u"עברית.txt"_s, Look::written, QString()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    const QString path = at(c.name);
    const ModelFileWritten result = run(requestFor(path, "x"));
    if (c.look == Look::written) {
      EXPECT_FALSE(result.refusal) << result.refusal->toStdString();
      EXPECT_EQ(contentOf(path), "x");
    } else {
      EXPECT_EQ(result.refusal, refusal(path, c.name, c.look, c.visible));
      EXPECT_FALSE(QFileInfo::exists(path));
    }
  }
  // Folders made on the way are judged alike.
  ModelFileWrite deep = requestFor(at(u"new\u200B/a.txt"_s), "x");
  deep.createParents = true;
  EXPECT_EQ(run(std::move(deep)).refusal,
            refusal(at(u"new\u200B/a.txt"_s), u"new\u200B"_s, Look::blank, u"new"_s));
  EXPECT_FALSE(QFileInfo::exists(at(u"new\u200B"_s)));
}

}  // namespace
}  // namespace q7
