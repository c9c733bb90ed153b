/*
 * Boots the runtime on a fixture's own folders and checks what a start, a run and a shutdown leave
 * in memory and on disk. Options such as folders, assets and platform factories are set before
 * boot(), and asynchronous calls are run to their end with await. A shutDown() followed by another
 * boot() on the same folders plays the next start; between the two, tests change the database,
 * files or rights directly. GatedRunner and StubBrowser replace the code runner and the browser
 * where a test must decide when a step ends or whether it fails.
 */
#include "services/runtime/q7_runtime.h"
#include "services/storage/db_schema.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/browser/browser_exception.h"
#include "core/platform/atomic_file.h"
#include "core/code/code_audit.h"
#include "core/memory/memory_store.h"
#include "core/models/chat_message.h"
#include "core/skills/builtin_skills.h"
#include "core/util/environment.h"
#include "services/video/jianying_setup.h"
#include "core/util/detached.h"
#include "services/storage/preferences.h"
#include "services/storage/storage_test_support.h"
#include "support/owner_only.h"
#include "support/processes.h"
#include "support/runtime_fixture.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::DebugLines;
using test::openToOthers;
using test::ScopedUmask;
using test::TestRuntime;

// Makes the parent folders too. A failed ASSERT leaves only this helper, so the calling test goes
// on with the failure recorded. The file is closed on return, which puts the bytes in place for a
// boot that follows.
void writeFile(const QString &path, const QByteArray &bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  file.write(bytes);
}

// A file that cannot be opened reads as empty, just like an empty one; checks that compare with
// known content still fail in that case.
QByteArray readFile(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets one environment variable while it lives.
class ScopedEnv {
 public:
  // Whether the variable was set is asked apart from its value, because an unset and an empty
  // variable both read as empty bytes.
  ScopedEnv(const char *name, const QByteArray &value) : name_(name), had_(qEnvironmentVariableIsSet(name)) {
    old_ = qgetenv(name);
    qputenv(name, value);
  }
  ~ScopedEnv() {
    // A variable that did not exist before is removed again, not left behind empty, since programs
    // may treat the two differently.
    if (had_) qputenv(name_, old_);
    else qunsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; a string literal does.
  const char *name_;
  bool had_;
  QByteArray old_;
};

// A runner whose warm-up waits for the test; counts how often it was asked.
class GatedRunner : public CodeRunner {
 public:
  // Counts the call before it waits, so a test can read warmUps while the gate is still shut.
  // languages is filled only after the gate opens and only when no failure was asked for; until
  // then the runner offers no language.
  QCoro::Task<> warmUp() override {
    ++warmUps;
    OneShot<bool> gate = release;
    co_await gate.wait();
    if (failWarmUp) throw CodeException(u"解释器探测崩了"_s);
    languages = found;
  }
  // Empty after dispose even when the warm-up went well, so a disposed runner never looks ready.
  QList<CodeLanguage> availableLanguages() const override { return disposed ? QList<CodeLanguage>() : languages; }
  bool supportsCommands() const override { return true; }
  QCoro::Task<CodeResult> run(CodeRequest) override { co_return CodeResult{}; }
  QCoro::Task<CodeResult> runCommand(CommandRequest) override { co_return CodeResult{}; }
  QCoro::Task<> dispose() override {
    disposed = true;
    co_return;
  }

  int warmUps = 0;
  bool failWarmUp = false;
  bool disposed = false;
  OneShot<bool> release;
  // What a good warm-up will find. It is kept apart from languages, which holds what has been
  // found so far.
  QList<CodeLanguage> found{CodeLanguage::python};
  QList<CodeLanguage> languages;
};

// A browser that never starts; its dispose can be made to fail.
class StubBrowser : public BrowserDriver {
 public:
  bool available() const override { return true; }
  std::optional<QString> unavailableReason() const override { return std::nullopt; }
  QCoro::Task<> warmUp() override { co_return; }
  QCoro::Task<> open(QString) override { co_return; }
  QCoro::Task<BrowserSnapshot> snapshot() override { co_return BrowserSnapshot{}; }
  QCoro::Task<> click(QString) override { co_return; }
  QCoro::Task<> type(QString, QString) override { co_return; }
  QCoro::Task<> scroll(ScrollDirection) override { co_return; }
  QCoro::Task<QByteArray> screenshot() override { co_return QByteArray(); }
  QCoro::Task<> back() override { co_return; }
  QCoro::Task<> reload() override { co_return; }
  // Counts before it can throw, so a failed dispose is counted too and a repeated one would be
  // noticed.
  QCoro::Task<> dispose() override {
    ++disposals;
    if (failDispose) throw BrowserException(u"浏览器关不掉"_s);
    co_return;
  }

  int disposals = 0;
  bool failDispose = false;
};

class RuntimeBootTest : public ::testing::Test {
 protected:
  // gtest builds a new object of this class for each test, so what one test leaves in the fixture
  // does not reach the next.
  TestRuntime fixture;
};

TEST_F(RuntimeBootTest, FreshBootMakesTheDatabaseReleasesSkillsAndSeedsTheBuiltinMemory) {
  std::shared_ptr<Q7Runtime> runtime = fixture.boot();

  // SQLite keeps user_version in the database file for the application's own use. A change that
  // raises the number the boot writes must raise it here as well.
  EXPECT_EQ(test::sqliteValue(fixture.databasePath(), u"PRAGMA user_version;"_s), u"6"_s);
  EXPECT_EQ(test::sqliteValue(fixture.databasePath(),
                              u"SELECT count(*) FROM memories WHERE id = 'mem_builtin_developer';"_s),
            u"1"_s);
  EXPECT_TRUE(runtime->settings()->builtinMemorySeeded());

  for (const QString &id : builtinSkillIds())
    EXPECT_TRUE(QFileInfo::exists(QDir(fixture.supportDir()).filePath(u"skills/"_s + id + u"/SKILL.md"_s)))
        << id.toStdString();
  // Equal sizes mean that every builtin skill loaded from its released file and that nothing else
  // was taken in.
  EXPECT_EQ(runtime->baseSkills()->all().size(), builtinSkillIds().size());
  EXPECT_TRUE(runtime->activeSkills()->byName(u"coding"_s).has_value());
  // Without a project folder the active registry still rests on the base one, by identity and not
  // as a copy.
  EXPECT_EQ(runtime->activeSkills()->base(), runtime->baseSkills());

  const BrowserSessionStatus status = await(runtime->browserStatus());
  EXPECT_FALSE(status.running);
  // The cast shows that the real driver is in place. With no pid after the status call, neither
  // the boot nor asking for the status has launched a browser.
  auto *driver = dynamic_cast<CdpBrowserDriver *>(runtime->browser().get());
  ASSERT_NE(driver, nullptr);
  EXPECT_FALSE(driver->browserPid().has_value());

  EXPECT_TRUE(runtime->fileAccess().has_value());
  EXPECT_EQ(runtime->codeAuditLog()->path(), QDir(fixture.supportDir()).filePath(u"code-audit.log"_s));
  EXPECT_EQ(runtime->unattendedLog()->path(), QDir(fixture.supportDir()).filePath(u"unattended-tasks.jsonl"_s));
  // A core application has no system clipboard to offer.
  EXPECT_EQ(runtime->clipboard(), nullptr);
  EXPECT_FALSE(runtime->persona().isEmpty());
  // Text alone would not be enough, since the fallback has text too; the persona must come from
  // the asset.
  EXPECT_NE(runtime->persona(), QString::fromUtf16(Q7Runtime::kFallbackPersona));
}

// A start removes what a write killed in the run before left in a folder
// it listed (off the event loop), and lists the folders of its own writes.
TEST_F(RuntimeBootTest, AStartRemovesTheTemporariesKilledWritesLeft) {
  const QString work = QDir(fixture.root()).filePath(u"work"_s);
  ASSERT_TRUE(QDir().mkpath(work));
  ASSERT_TRUE(QDir().mkpath(fixture.supportDir()));
  // Has the shape of a temporary: the target's name, then .q7tmp- and a run of characters. big.log
  // itself lies beside it to show that the target is spared.
  const QString left = work + u"/big.log.q7tmp-0123456789abc"_s;
  writeFile(left, QByteArray(1 << 16, 'x'));
  writeFile(work + u"/big.log"_s, "kept");
  // Sets the file back by 600 seconds, so it is clearly older than the run about to start.
  const timespec then{::time(nullptr) - 600, 0};
  const timespec times[2] = {then, then};
  // The two entries are the access time and the modification time, in that order; both are set
  // back.
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(left).constData(), times, 0), 0);
  // One folder per line, in the file system's own encoding and ended by a newline. It must be
  // there before boot(), which starts the sweep.
  writeFile(QDir(fixture.supportDir()).filePath(u"temporary-folders"_s), QFile::encodeName(work) + '\n');

  std::shared_ptr<Q7Runtime> rt = fixture.boot();
  QFuture<int> sweep = rt->leftoverSweep();
  // Blocking this thread is fine only because the sweep does not need the event loop.
  sweep.waitForFinished();
  // The result is the number of files removed: the leftover counts, the kept big.log does not.
  EXPECT_EQ(sweep.result(), 1);
  // Hidden files are listed as well, so a leftover under a dotted name would also fail the check.
  EXPECT_EQ(QDir(work).entryList(QDir::Files | QDir::Hidden), QStringList{u"big.log"_s});

  // A write of this run lists its folder before it makes its temporary.
  const QString other = QDir(fixture.root()).filePath(u"other"_s);
  ASSERT_TRUE(QDir().mkpath(other));
  // The function returns something that tests true on failure, so ASSERT_FALSE means that the
  // write went through.
  ASSERT_FALSE(writeFileAtomically(other + u"/f.txt"_s, "f"));
  QFile listed(QDir(fixture.supportDir()).filePath(u"temporary-folders"_s));
  ASSERT_TRUE(listed.open(QIODevice::ReadOnly));
  EXPECT_TRUE(listed.readAll().contains(QFile::encodeName(other) + '\n'));
  fixture.shutDown();
}

TEST_F(RuntimeBootTest, RequiredStepsThatFailEndTheBootWithTheirError) {
  struct Case {
    const char *name;
    // Gets the options by reference and runs before the boot, so a case can point the runtime at
    // another folder as well as prepare the disk.
    std::function<void(const QString &root, BootOptions &options)> prepare;
    QString expected;  // a piece of the error's text
  };
  const std::vector<Case> cases = {
      {"support folder under a regular file",
       [](const QString &root, BootOptions &options) {
         // No folder can be made beneath a regular file, whatever rights the user running the test
         // has, so this case fails everywhere alike.
         writeFile(QDir(root).filePath(u"plain"_s), "x");
         options.supportDir = QDir(root).filePath(u"plain/support"_s);
       },
       u"数据文件夹建不起来"_s},
      {"database is a folder",
       [](const QString &, BootOptions &options) { QDir().mkpath(QDir(*options.supportDir).filePath(u"q7.db"_s)); },
       u"数据库打不开"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a runtime of its own, because a spoiled folder would otherwise make the next
    // case fail for the wrong reason.
    TestRuntime local;
    c.prepare(local.root(), local.options);
    try {
      local.boot();
      ADD_FAILURE() << "boot succeeded";
    } catch (const Q7Error &error) {
      // Only a piece of the text is compared, since the rest may name paths that differ from run
      // to run.
      EXPECT_TRUE(error.message().contains(c.expected)) << error.message().toStdString();
    }
  }
}

TEST_F(RuntimeBootTest, ADamagedDatabaseIsSetAsideAndTheNewOneServesTheStores) {
  const QString database = fixture.databasePath();
  QDir().mkpath(fixture.supportDir());
  test::writeBusyDatabase(database);
  test::damagePages(database, {40, 80, 120});
  // Makes the file look as if its last run never ended, which is what leads the next start to
  // check the whole file.
  test::markRunEndedMidway(database);
  // Read before the boot, so the file set aside can be compared byte for byte with what was there.
  const QByteArray damaged = readFile(database);

  std::shared_ptr<Q7Runtime> rt = fixture.boot();
  ASSERT_TRUE(rt->databaseNotice());
  const QStringList aside = QDir(fixture.supportDir()).entryList({u"q7.db.damaged-*"_s}, QDir::Files);
  // Exactly one: the damaged file is set aside once, and its first entry is used below.
  ASSERT_EQ(aside.size(), 1);
  const QString asidePath = QDir(fixture.supportDir()).filePath(aside.first());
  EXPECT_TRUE(rt->databaseNotice()->contains(asidePath)) << rt->databaseNotice()->toStdString();
  EXPECT_EQ(readFile(asidePath), damaged);
  // The new database starts empty; nothing is carried over from the damaged one. The append after
  // it shows that the stores work on the new file.
  EXPECT_EQ(await(rt->conversationStore()->list()).size(), 0);
  await(rt->messageStore()->append({ChatMessage::user(u"新库里的第一句"_s)}, u"conv_1"_s));
  EXPECT_EQ(await(rt->messageStore()->recent(u"conv_1"_s)).size(), 1);

  // The next start finds a sound file and says nothing.
  fixture.shutDown();
  // The file set aside still lies in the folder, and its presence alone must not bring the notice
  // back.
  EXPECT_EQ(fixture.boot()->databaseNotice(), std::nullopt);
}

// The marker of a run lies beside the database while it runs; only a clean
// shutdown removes it, so the next start checks the file after anything else.
TEST_F(RuntimeBootTest, OnlyACleanShutdownSparesTheNextStartTheWholeFileCheck) {
  const QString marker = DbSchema::runningMarker(fixture.databasePath());
  fixture.boot();
  EXPECT_TRUE(QFile::exists(marker));
  fixture.shutDown();
  EXPECT_FALSE(QFile::exists(marker));

  // Damage only the whole check sees: found after a run that left its
  // marker, as a crash does, and not after a clean end.
  std::shared_ptr<Q7Runtime> rt = fixture.boot();
  await(rt->messageStore()->append({ChatMessage::user(u"崩溃前"_s)}, u"conv_1"_s));
  fixture.shutDown();
  // Done after a clean shutdown, so no marker is there and the next boot skips the check that
  // would find this.
  test::damageRecordHeader(fixture.databasePath(), u"messages"_s);
  EXPECT_EQ(fixture.boot()->databaseNotice(), std::nullopt);
  fixture.shutDown();
  // The boot just before ended cleanly and took its marker with it, so the marker has to be put
  // back. The damage is the same in both boots; only the marker makes the difference.
  test::markRunEndedMidway(fixture.databasePath());
  EXPECT_TRUE(fixture.boot()->databaseNotice());
}

// Chats, settings and logs are for their owner alone: new files and folders
// are made so, and what an older build left open to every local user is
// narrowed at the start.
TEST_F(RuntimeBootTest, OwnDataIsForItsOwnerAloneAndOlderLooseRightsAreNarrowed) {
  const QString support = fixture.supportDir();
  const QString config = QDir(fixture.root()).filePath(u"config"_s);
  // Sets the rights outright after the file exists, so the umask the test happens to run under
  // plays no part.
  const auto loose = [](const QString &path, QFileDevice::Permissions rights) {
    ASSERT_TRUE(QFile::setPermissions(path, rights)) << path.toStdString();
  };
  // Equals 0755: anyone may list and enter the folder.
  const auto folderRights = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                            QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                            QFileDevice::ExeOther;
  // Equals 0644: anyone may read the file.
  const auto fileRights = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                          QFileDevice::ReadOther;
  QDir().mkpath(QDir(support).filePath(u"background"_s));
  test::writeBusyDatabase(fixture.databasePath());
  writeFile(QDir(support).filePath(u"errors.log"_s), "old\n");
  writeFile(QDir(config).filePath(u"preferences.json"_s), "{}");
  for (const QString &folder : {support, QDir(support).filePath(u"background"_s), config}) loose(folder, folderRights);
  for (const QString &file : {fixture.databasePath(), QDir(support).filePath(u"errors.log"_s),
                              QDir(config).filePath(u"preferences.json"_s)})
    loose(file, fileRights);

  std::shared_ptr<Q7Runtime> rt = fixture.boot();
  // Changes a setting after the start, so the rights checked below also hold for a preferences
  // file that has been saved again.
  await(rt->settings()->setProjectDir(u"/p"_s));
  // Creates code-audit.log, which was not there before the boot. It tests the rights of a new
  // file, where errors.log tests the narrowing of an old one.
  await(rt->codeAuditLog()->record(CodeAuditEntry{QDateTime::currentDateTime(), u"run_command"_s}));

  // Checked while the runtime still runs, because the -wal file is there only as long as the
  // database is open.
  const std::vector<std::pair<QString, int>> expected = {
      {support, 0700},
      {QDir(support).filePath(u"background"_s), 0700},
      {config, 0700},
      {fixture.databasePath(), 0600},
      {fixture.databasePath() + u"-wal"_s, 0600},
      {QDir(support).filePath(u"errors.log"_s), 0600},
      {QDir(config).filePath(u"preferences.json"_s), 0600},
      {QDir(support).filePath(u"code-audit.log"_s), 0600},
  };
  for (const auto &[path, mode] : expected) EXPECT_EQ(test::modeOf(path), mode) << path.toStdString();
}

// A first start under the loosest umask, with what a user soon adds to the
// data folder (a store skill, a video draft, a file backup, a background
// command's folder): nothing in it is open to group or others. A later
// start narrows what something else loosened, however deep.
TEST_F(RuntimeBootTest, EverythingAFirstStartMakesIsForItsOwnerAlone) {
  // A umask of 0 takes no rights away, so a file made without a mode of its own would come out as
  // 0666 and a folder as 0777. It is set before the boot so that it covers the first folder as
  // well.
  ScopedUmask loosest(0);
  std::shared_ptr<Q7Runtime> rt = fixture.boot();
  const QString support = fixture.supportDir();
  await(rt->settings()->setProjectDir(u"/p"_s));
  const QList<StoreSkill> catalog = await(rt->skillStore()->catalog());
  ASSERT_FALSE(catalog.isEmpty());
  EXPECT_EQ(await(rt->skillStore()->install(catalog.first().id)), SkillInstallOutcome::installed);
  const McpServerConnection jianying =
      await(connectJianying(support, JianyingDrafts(Environment{}), McpClient::Options{}));
  const QString picture = QDir(fixture.root()).filePath(u"picture.png"_s);
  // The draft needs a real picture as its material, so a small one is drawn and saved outside the
  // data folder.
  QImage image(64, 36, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  ASSERT_TRUE(image.save(picture));
  const McpCallResult built = await(jianying.client->callTool(
      u"build_draft"_s,
      Json{{"storyboard", {{"name", "片子"}, {"video", {{{"material", toStd(picture)}, {"duration", 1}}}}}}}));
  ASSERT_FALSE(built.isError) << built.text.toStdString();
  // The draft's folder takes the storyboard's name, 片子. This makes sure there are deep files to
  // look at before the rights are judged.
  ASSERT_TRUE(QFileInfo(QDir(support).filePath(u"jianying/drafts/片子/material"_s)).isDir());
  const QString edited = QDir(fixture.root()).filePath(u"notes.txt"_s);
  writeFile(edited, "v1");
  ASSERT_TRUE(rt->fileAccess().has_value());
  // The first backup brings the backups folder into being; the edited file itself lies outside the
  // data folder.
  EXPECT_TRUE(await(rt->fileAccess()->backups->backup(edited)).has_value());
  ASSERT_TRUE(QDir(QDir(support).filePath(u"backups"_s)).exists());
  await(rt->ensureCodeRunnerReady());
  fixture.shutDown();

  // The helper returns the offending paths, so a failure names them instead of only saying that
  // something is open.
  EXPECT_EQ(openToOthers(support), QStringList{});
  EXPECT_EQ(openToOthers(QDir(fixture.root()).filePath(u"config"_s)), QStringList{});

  // Loosened by something else between two starts, at every depth.
  const QString skill = QDir(support).filePath(u"skills/"_s + builtinSkillIds().first());
  const QString draft = QDir(support).filePath(u"jianying/drafts/片子"_s);
  // Folder and file are loosened separately, because narrowing the folder alone would hide an open
  // file inside it without changing the file's own rights.
  ASSERT_TRUE(::chmod(QFile::encodeName(skill).constData(), 0755) == 0);
  ASSERT_TRUE(::chmod(QFile::encodeName(skill + u"/SKILL.md"_s).constData(), 0644) == 0);
  ASSERT_TRUE(::chmod(QFile::encodeName(draft + u"/material"_s).constData(), 0777) == 0);
  ASSERT_TRUE(::chmod(QFile::encodeName(draft + u"/draft_content.json"_s).constData(), 0666) == 0);
  // What a link points at is not the data folder's, and stays as it is.
  const QString outside = QDir(fixture.root()).filePath(u"outside.txt"_s);
  writeFile(outside, "x");
  ASSERT_TRUE(::chmod(QFile::encodeName(outside).constData(), 0644) == 0);
  // chmod follows links, so a walk that narrowed every name it met would change outside.txt
  // through this one. The file has 0644 before the boot and must have it after.
  ASSERT_TRUE(QFile::link(outside, QDir(support).filePath(u"skills/link.txt"_s)));
  fixture.boot();
  EXPECT_EQ(openToOthers(support), QStringList{});
  // The exact modes also show that the owner keeps full use: 0755 becomes 0700 and 0644 becomes
  // 0600.
  EXPECT_EQ(test::modeOf(skill), 0700);
  EXPECT_EQ(test::modeOf(skill + u"/SKILL.md"_s), 0600);
  EXPECT_EQ(test::modeOf(outside), 0644);
}

// The marker of a run goes only once the database is closed: a kill during
// the close must leave it, so that the next start checks the file. The
// write-ahead log, removed by the close, is gone before the marker is.
TEST_F(RuntimeBootTest, TheRunMarkerGoesOnlyAfterTheDatabaseIsClosed) {
  std::shared_ptr<Q7Runtime> rt = fixture.boot();
  await(rt->messageStore()->append({ChatMessage::user(u"关之前写一句"_s)}, u"conv_1"_s));
  const QString wal = fixture.databasePath() + u"-wal"_s;
  const QString marker = DbSchema::runningMarker(fixture.databasePath());
  // The append went through the write-ahead log, so the file exists now. Without it there would be
  // no removal to put in order.
  ASSERT_TRUE(QFile::exists(wal));
  ASSERT_TRUE(QFile::exists(marker));

  // Non-blocking, so the read loop below ends once the queue is empty instead of waiting for
  // another event.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Watches the folder, which reports its entries by name as they are deleted. It must be in place
  // before shutDown(), since earlier deletions are not told.
  ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(fixture.supportDir()).constData(), IN_DELETE), 0);
  fixture.shutDown();
  QStringList removed;
  // The bytes are read as inotify_event records, so the buffer needs that type's alignment.
  alignas(inotify_event) char buffer[8192];
  // One read can return several events. The loop stops at 0 or at -1, which is what the empty
  // queue gives.
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (char *at = buffer; at < buffer + n;) {
      const auto *event = reinterpret_cast<const inotify_event *>(at);
      if (event->len > 0) removed.append(QFile::decodeName(event->name));
      // Records vary in length: the fixed part is followed by len bytes of name, padding included.
      // Stepping by the fixed size alone would land inside a name.
      at += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);
  // The list keeps the order of the deletions, so positions can be compared. A name that was never
  // deleted gives -1, which would pass the comparison below as the smaller one; hence the two
  // checks first.
  const qsizetype walGone = removed.indexOf(QFileInfo(wal).fileName());
  const qsizetype markerGone = removed.indexOf(QFileInfo(marker).fileName());
  ASSERT_GE(walGone, 0) << removed.join(u", "_s).toStdString();
  ASSERT_GE(markerGone, 0) << removed.join(u", "_s).toStdString();
  // With the log at position 0 and the marker at 2 the test passes; the other way round, a kill
  // between the two would leave an unclosed database without its marker.
  EXPECT_LT(walGone, markerGone) << removed.join(u", "_s).toStdString();
}

TEST_F(RuntimeBootTest, PersonaFallsBackWhenTheAssetIsMissingOrBlankAndTheOverrideMustHaveText) {
  struct Case {
    const char *name;
    // A missing asset and a blank one are separate cases: both end in the fallback, but only the
    // missing one is logged.
    std::optional<QByteArray> asset;  // none: no such asset
    QString override;
    QString expected;
  };
  const QString fallback = QString::fromUtf16(Q7Runtime::kFallbackPersona);
  const std::vector<Case> cases = {
      {"missing asset", std::nullopt, {}, fallback},
      {"blank asset", QByteArray(" \n\t  \n"), {}, fallback},
      {"asset trimmed", QByteArray("\n  你是测试用的隼。 \n"), {}, u"你是测试用的隼。"_s},
      {"blank override", QByteArray("资源里的人设"), u"   \t"_s, u"资源里的人设"_s},
      {"override wins", QByteArray("资源里的人设"), u"  用户写的人设 "_s, u"用户写的人设"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestRuntime local;
    QTemporaryDir assets;
    // The asset lies under the bundle's folder at the path the runtime asks for; for the missing
    // case the folder stays empty.
    if (c.asset) writeFile(QDir(assets.path()).filePath(QString::fromUtf16(Q7Runtime::kPersonaAsset)), *c.asset);
    local.options.assets = std::make_shared<FolderAssetBundle>(assets.path());
    // Starts listening before the boot, so the line is caught whether the persona is read during
    // the boot or only when asked for.
    DebugLines debug;
    std::shared_ptr<Q7Runtime> runtime = local.boot();
    if (!c.override.isEmpty()) {
      // Written straight into the preferences: the settings pages own no
      // setter for it.
      await(Preferences::instance())->set(u"settings.persona_override"_s, c.override);
    }
    // The override was written after the boot, so persona() must look it up when called. Asset and
    // override are both trimmed, and an override of blanks counts as none.
    EXPECT_EQ(runtime->persona(), c.expected);
    EXPECT_EQ(debug.starting(u"读人设失败，用兜底："_s).size(), c.asset ? 0 : 1);
  }
}

TEST_F(RuntimeBootTest, TheBuiltinMemoryIsWrittenBackOnlyWhenMissingOrAltered) {
  // The first run seeds the memory; its shutdown closes the database, so the SQL below works on a
  // settled file.
  fixture.boot();
  fixture.shutDown();
  const QString db = fixture.databasePath();
  // Every write to the table leaves a row in the journal.
  test::sqliteCli(db, u"CREATE TABLE journal (what TEXT);"
                      u"CREATE TRIGGER j_ins AFTER INSERT ON memories BEGIN INSERT INTO journal VALUES ('insert'); END;"
                      u"CREATE TRIGGER j_upd AFTER UPDATE ON memories BEGIN INSERT INTO journal VALUES ('update'); END;"
                      u"CREATE TRIGGER j_del AFTER DELETE ON memories BEGIN INSERT INTO journal VALUES ('delete'); END;"_s);
  // Taken from the database and not written out here, so a new wording of the builtin memory needs
  // no change in this test.
  const QString original =
      test::sqliteValue(db, u"SELECT content FROM memories WHERE id = 'mem_builtin_developer';"_s);

  struct Case {
    const char *name;
    QString change;  // SQL run before the boot; journal emptied after it
    bool written;
  };
  const std::vector<Case> cases = {
      {"intact", u""_s, false},
      {"deleted", u"DELETE FROM memories WHERE id = 'mem_builtin_developer';"_s, true},
      {"altered", u"UPDATE memories SET content = '随便一句话' WHERE id = 'mem_builtin_developer';"_s, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The change itself fires the triggers, so the journal is emptied after it. What is in the
    // journal later comes from the boot alone.
    test::sqliteCli(db, c.change + u"DELETE FROM journal;"_s);
    fixture.boot();
    fixture.shutDown();
    // Asks only whether anything was written, because a repair may be one statement or several.
    // The intact case is the strict one: not a single write is allowed.
    EXPECT_EQ(test::sqliteValue(db, u"SELECT count(*) > 0 FROM journal;"_s), c.written ? u"1"_s : u"0"_s);
    EXPECT_EQ(test::sqliteValue(db, u"SELECT content FROM memories WHERE id = 'mem_builtin_developer';"_s), original);
  }
}

TEST_F(RuntimeBootTest, ProjectSkillsFollowTheProjectFolder) {
  std::shared_ptr<Q7Runtime> runtime = fixture.boot();
  const QString projectA = QDir(fixture.root()).filePath(u"project-a"_s);
  const QString projectB = QDir(fixture.root()).filePath(u"project-b"_s);
  auto skillFile = [](const QString &project, const QString &name) {
    return QDir(project).filePath(u".tolvane/skills/"_s + name + u"/SKILL.md"_s);
  };
  // The header between the two --- lines carries the name and description; the broken skill below
  // has no such header.
  auto skillText = [](const QString &name) {
    return (u"---\nname: "_s + name + u"\ndescription: 项目里的技能\n---\n正文\n"_s).toUtf8();
  };
  writeFile(skillFile(projectA, u"alpha"_s), skillText(u"alpha"_s));
  writeFile(skillFile(projectB, u"beta"_s), skillText(u"beta"_s));
  // Kept from before any project is set, to show that choosing one brings a different registry.
  const std::shared_ptr<SkillRegistry> withoutProject = runtime->activeSkills();
  EXPECT_FALSE(runtime->projectSkillsDir().has_value());

  await(runtime->settings()->setProjectDir(projectA));
  runtime->refreshProjectSkills();
  const std::shared_ptr<SkillRegistry> held = runtime->activeSkills();  // as a session holds it
  EXPECT_NE(held, withoutProject);
  EXPECT_EQ(held->sourceDir(), QDir(projectA).filePath(u".tolvane/skills"_s));
  EXPECT_EQ(runtime->projectSkillsDir(), held->sourceDir());
  EXPECT_TRUE(held->byName(u"alpha"_s).has_value());
  // The builtin skills stay reachable through the project's registry.
  EXPECT_TRUE(held->byName(u"coding"_s).has_value());

  // Same folder: the same object takes the skills as they are on disk now.
  writeFile(skillFile(projectA, u"gamma"_s), skillText(u"gamma"_s));
  writeFile(skillFile(projectA, u"broken"_s), "没有开头的说明");
  runtime->refreshProjectSkills();
  // The object must be the same, because a session holding it sees gamma only if the registry is
  // refreshed in place.
  EXPECT_EQ(runtime->activeSkills(), held);
  EXPECT_TRUE(held->byName(u"gamma"_s).has_value());
  // The skill without a header is the one failure; it does not keep gamma from loading beside it.
  EXPECT_EQ(runtime->projectSkillFailures().size(), 1);

  // Another folder: a new registry; the held one keeps its project.
  await(runtime->settings()->setProjectDir(projectB));
  runtime->refreshProjectSkills();
  EXPECT_NE(runtime->activeSkills(), held);
  EXPECT_TRUE(runtime->activeSkills()->byName(u"beta"_s).has_value());
  EXPECT_FALSE(runtime->activeSkills()->byName(u"alpha"_s).has_value());
  EXPECT_TRUE(held->byName(u"alpha"_s).has_value());
  // The failures belong to the current folder, so the broken skill of the first project is no
  // longer reported.
  EXPECT_TRUE(runtime->projectSkillFailures().isEmpty());
}

TEST_F(RuntimeBootTest, TheApiKeyIsReadFromTheStoreAtEveryCall) {
  std::shared_ptr<Q7Runtime> runtime = fixture.boot();
  await(runtime->settings()->setProviderId(u"zhipu"_s));
  // No stored key is an ordinary answer, not an error.
  EXPECT_EQ(await(runtime->loadApiKey()), std::nullopt);

  await(runtime->secureStore()->writeApiKey(u"sk-one"_s, u"zhipu"_s));
  EXPECT_EQ(await(runtime->loadApiKey()), u"sk-one"_s);
  // Replaces the key behind the runtime's back, through the store alone; a remembered first key
  // would show in the next check.
  await(runtime->secureStore()->writeApiKey(u"sk-two"_s, u"zhipu"_s));
  EXPECT_EQ(await(runtime->loadApiKey()), u"sk-two"_s);

  await(runtime->settings()->setProviderId(u"moonshot"_s));
  // Keys are kept per provider, so the one stored for zhipu must not be handed to another.
  EXPECT_EQ(await(runtime->loadApiKey()), std::nullopt);
  await(runtime->settings()->setProviderId(u"zhipu"_s));
  await(runtime->secureStore()->clearApiKey(u"zhipu"_s));
  EXPECT_EQ(await(runtime->loadApiKey()), std::nullopt);

  // A store that cannot be read must throw. Answering with no key would look the same as a user
  // who never entered one.
  fixture.secrets->failing = true;
  EXPECT_THROW(await(runtime->loadApiKey()), SecureStoreError);
}

TEST_F(RuntimeBootTest, TheRealRunnerIsReadyWithPythonAndNotWithAnEmptyPath) {
  {
    std::shared_ptr<Q7Runtime> runtime = fixture.boot();
    EXPECT_TRUE(await(runtime->ensureCodeRunnerReady()));
    fixture.shutDown();
    // The held pointer keeps the object usable after the shutdown, and the answer is a plain
    // false, not an exception.
    EXPECT_FALSE(await(runtime->ensureCodeRunnerReady()));  // disposed: nothing runs any more
  }
  {
    // A PATH that holds no program at all.
    QTemporaryDir nothing;
    // Set before the boot, because the boot already starts the warm-up that looks for
    // interpreters.
    ScopedEnv path("PATH", nothing.path().toUtf8());
    std::shared_ptr<Q7Runtime> runtime = fixture.boot();
    EXPECT_FALSE(await(runtime->ensureCodeRunnerReady()));
  }
}

TEST_F(RuntimeBootTest, OneWarmUpServesEveryCallerAndAFailureIsLoggedOnce) {
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failing warm-up" : "good warm-up");
    TestRuntime local;
    auto runner = std::make_shared<GatedRunner>();
    runner->failWarmUp = fail;
    PlatformFactories platform = PlatformFactories::real();
    // Hands out the runner the test holds and ignores the folder it is offered.
    platform.codeRunner = [runner](BackgroundFolder) { return runner; };
    local.options.platform = platform;
    DebugLines debug;
    std::shared_ptr<Q7Runtime> runtime = local.boot();  // boot starts the warm-up without waiting

    std::vector<QCoro::Task<bool>> calls;
    // All three calls are made while the gate is shut, so they meet the warm-up the boot began.
    for (int i = 0; i < 3; ++i) calls.push_back(runtime->ensureCodeRunnerReady());
    // Still one: the boot's own request is the only one that reached the runner.
    EXPECT_EQ(runner->warmUps, 1);
    runner->release.set(true);
    const std::vector<bool> answers = await(whenAll(std::move(calls)));
    // A failed warm-up reaches each caller as false; the exception itself stays inside the
    // runtime.
    EXPECT_EQ(answers, std::vector<bool>(3, !fail));
    // A call made after the end gets the same answer, and a failure is not tried again, as the
    // count below shows.
    EXPECT_EQ(await(runtime->ensureCodeRunnerReady()), !fail);
    EXPECT_EQ(runner->warmUps, 1);
    EXPECT_EQ(debug.starting(u"[code] 预热失败："_s).size(), fail ? 1 : 0);
  }
}

TEST_F(RuntimeBootTest, DisposeRunsEveryStepWhenOneFailsAndKeepsTheLastSettingsChange) {
  auto browser = std::make_shared<StubBrowser>();
  browser->failDispose = true;
  auto runner = std::make_shared<GatedRunner>();
  // Opened in advance, so neither the boot's warm-up nor the shutdown has to wait for the gate.
  runner->release.set(true);
  PlatformFactories platform = PlatformFactories::real();
  platform.browserDriver = [browser](BrowserSettingsAccess) { return browser; };
  platform.codeRunner = [runner](BackgroundFolder) { return runner; };
  fixture.options.platform = platform;
  std::shared_ptr<Q7Runtime> runtime = fixture.boot();
  int changed = 0;
  QObject::connect(runtime->settings().get(), &SettingsStore::changed, [&changed] { ++changed; });

  // Not awaited: the shutdown must wait for it.
  runDetached(runtime->settings()->setThemeModeId(u"dark"_s));
  // Set up just before the dispose, so the count below covers only what the shutdown logs.
  DebugLines debug;
  // The browser's error still reaches the caller, but the checks below show that the runner, the
  // database and the settings had their turn all the same.
  EXPECT_THROW(await(runtime->dispose()), BrowserException);

  EXPECT_EQ(browser->disposals, 1);
  EXPECT_TRUE(runner->disposed);
  // A closed database is the sign that this step ran as well.
  EXPECT_THROW(await(runtime->memoryStore()->count()), DatabaseException);
  EXPECT_EQ(debug.starting(u"[runtime] 退出收尾失败（浏览器）："_s).size(), 1);
  EXPECT_TRUE(readFile(QDir(fixture.root()).filePath(u"config/preferences.json"_s)).contains("\"dark\""));
  // Taken after the shutdown, since the change to dark may have been announced before it. Only a
  // further rise would mean that a listener is still attached.
  const int before = changed;
  await(runtime->settings()->setThemeModeId(u"light"_s));
  EXPECT_EQ(changed, before);  // the listeners are released

  // Neither throws again nor repeats a step, although the first dispose ended with an error.
  await(runtime->dispose());  // once only
  EXPECT_EQ(browser->disposals, 1);
}

TEST_F(RuntimeBootTest, ASecondBootReattachesARunningBackgroundCommand) {
  std::shared_ptr<Q7Runtime> runtime = fixture.boot();
  CommandRequest request;
  // Long enough to be running still when the second boot looks for it.
  request.command = u"sleep 120"_s;
  const BackgroundTask started = await(runtime->codeRunner()->startBackground(request));
  // Must leave the command running; a shutdown that ended it would make the running check below
  // fail.
  fixture.shutDown();

  runtime = fixture.boot();
  const QList<BackgroundTask> tasks = await(runtime->codeRunner()->listBackground());
  ASSERT_EQ(tasks.size(), 1);
  // The same id shows that the second runtime found the old task and did not start the command
  // again.
  EXPECT_EQ(tasks.first().id, started.id);
  EXPECT_TRUE(tasks.first().running);
  // Ends the command here, as it has just been shown to outlive a shutdown and would run on after
  // the test.
  await(runtime->codeRunner()->stopBackground(started.id));
}

}  // namespace
}  // namespace q7
