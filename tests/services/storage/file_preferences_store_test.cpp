/*
 * Exercises FilePreferencesStore, mostly through Preferences, against real files in temporary
 * folders. Values go in through awaited set calls, where std::nullopt means success, and the tests
 * then compare the exact bytes of preferences.json or open a second store on the same folder to
 * see what reached the disk. Names carry the prefix "q7." in the file but not in calls to
 * Preferences. Further tests cover unusable files, failed writes, overlapping writes and a writer
 * process killed while it runs.
 */
#include "services/storage/file_preferences_store.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

#include "services/storage/preferences.h"
#include "support/wait.h"
#include "support/paths.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;

// A file that cannot be opened gives the same empty array as an empty file, so only a comparison
// with non-empty bytes also proves that the file exists.
QByteArray readBytes(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT_TRUE needs a void function and returns from this helper alone: the calling test is marked
// failed but runs on. The QFile destructor closes the file, so the bytes are visible to other
// readers once this returns.
void writeBytes(const QString &path, const QByteArray &bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// Files beside the preferences file whose names start with the given text.
QStringList siblings(const QString &folder, const QString &start) {
  // The start text becomes part of a wildcard pattern, so characters such as * or [ in it would
  // not match literally. The result holds bare names, which callers join to the folder themselves.
  return QDir(folder).entryList({start + u'*'}, QDir::Files | QDir::Hidden);
}

// GoogleTest builds a new fixture for each test, so every test starts with an empty folder that
// QTemporaryDir deletes afterwards.
class FilePreferencesStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder.isValid()); }
  QString filePath() const { return folder.filePath(u"preferences.json"_s); }
  // Each call opens a separate store on the same folder, so a second load() in a test sees what
  // was saved to disk rather than the first store's memory.
  std::shared_ptr<Preferences> load() {
    std::shared_ptr<FilePreferencesStore> store = await(FilePreferencesStore::open(folder.path()));
    return std::make_shared<Preferences>(store);
  }

  QTemporaryDir folder;
};

TEST_F(FilePreferencesStoreTest, WritesCompactJsonThatReadsBackByKind) {
  auto preferences = load();
  EXPECT_EQ(await(preferences->set(u"settings.unattended_price"_s, 12.0)), std::nullopt);
  EXPECT_EQ(await(preferences->set(u"settings.auto_approve"_s, true)), std::nullopt);
  EXPECT_EQ(await(preferences->set(u"settings.project_dir"_s, u"D:/项目"_s)), std::nullopt);
  EXPECT_EQ(await(preferences->set(u"settings.browser_auto_domains"_s, QStringList{u"a.com"_s, u"b.org"_s})),
            std::nullopt);
  // A changed value keeps its place.
  EXPECT_EQ(await(preferences->set(u"settings.unattended_price"_s, 2.5)), std::nullopt);

  // Members stand in the order they were first set, not sorted: unattended_price comes before
  // auto_approve and stays there after changing from 12.0 to 2.5.
  EXPECT_EQ(readBytes(filePath()),
            R"({"q7.settings.unattended_price":2.5,"q7.settings.auto_approve":true,)"
            R"("q7.settings.project_dir":"D:/项目","q7.settings.browser_auto_domains":["a.com","b.org"]})");
  // A whole double keeps its fraction in the file, 12.0 and not 12, so it remains a floating-point
  // number in the JSON.
  EXPECT_EQ(await(preferences->set(u"settings.unattended_price"_s, 12.0)), std::nullopt);
  EXPECT_TRUE(readBytes(filePath()).contains(R"("q7.settings.unattended_price":12.0,)"));

  auto reopened = load();
  EXPECT_EQ(reopened->getDouble(u"settings.unattended_price"_s), 12.0);
  EXPECT_EQ(reopened->getBool(u"settings.auto_approve"_s), true);
  EXPECT_EQ(reopened->getString(u"settings.project_dir"_s), u"D:/项目"_s);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(reopened->getStringList(u"settings.browser_auto_domains"_s), (QStringList{u"a.com"_s, u"b.org"_s}));
}

TEST_F(FilePreferencesStoreTest, ValuesOfAnotherKindReadAsAbsentAndStayInTheFile) {
  writeBytes(filePath(), R"({"q7.a":"text","q7.b":7,"q7.c":["x",1],"q7.d":{"x":1},"q7.e":null})");
  auto preferences = load();
  EXPECT_EQ(preferences->getBool(u"a"_s), std::nullopt);
  EXPECT_EQ(preferences->getDouble(u"a"_s), std::nullopt);
  EXPECT_EQ(preferences->getStringList(u"a"_s), std::nullopt);
  EXPECT_EQ(preferences->getDouble(u"b"_s), 7.0);  // a whole number is still a number
  EXPECT_EQ(preferences->getString(u"b"_s), std::nullopt);
  // One element of the wrong kind spoils the whole list: ["x",1] reads as absent, not as a list
  // holding just "x".
  EXPECT_EQ(preferences->getStringList(u"c"_s), std::nullopt);
  EXPECT_EQ(preferences->getString(u"d"_s), std::nullopt);
  EXPECT_EQ(preferences->getBool(u"e"_s), std::nullopt);

  // Replacing the text under q7.a with a boolean rewrites the file, yet the members that getters
  // reported as absent, even the null, come back unchanged and in order.
  EXPECT_EQ(await(preferences->set(u"a"_s, false)), std::nullopt);
  EXPECT_EQ(readBytes(filePath()), R"({"q7.a":false,"q7.b":7,"q7.c":["x",1],"q7.d":{"x":1},"q7.e":null})");
}

TEST_F(FilePreferencesStoreTest, MembersWithoutThePrefixSurviveUnseen) {
  writeBytes(filePath(), R"({"other.x":1,"q7.settings.theme_mode":"dark","plain":[true]})");
  std::shared_ptr<FilePreferencesStore> store = await(FilePreferencesStore::open(folder.path()));
  // readAll leaves out members without the prefix but keeps the full stored name of the others.
  EXPECT_EQ(dumpJson(store->readAll()), R"({"q7.settings.theme_mode":"dark"})");
  Preferences preferences(store);
  EXPECT_EQ(preferences.getString(u"settings.theme_mode"_s), u"dark"_s);
  // Preferences adds the prefix, so this looks for q7.other.x and does not reach the bare other.x,
  // although that holds a number.
  EXPECT_EQ(preferences.getDouble(u"other.x"_s), std::nullopt);

  EXPECT_EQ(await(preferences.set(u"settings.theme_mode"_s, u"light"_s)), std::nullopt);
  EXPECT_EQ(readBytes(filePath()), R"({"other.x":1,"q7.settings.theme_mode":"light","plain":[true]})");
}

TEST_F(FilePreferencesStoreTest, NonFiniteNumbersAreWrittenAsZero) {
  auto preferences = load();
  // JSON has no notation for NaN or infinity. The value held in memory becomes 0.0 as well, so a
  // reader gets the same answer before and after a restart.
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(await(preferences->set(u"price"_s, bad)), std::nullopt);
    EXPECT_EQ(preferences->getDouble(u"price"_s), 0.0);
    EXPECT_EQ(readBytes(filePath()), R"({"q7.price":0.0})");
  }
}

// An unusable file loads as empty and is set aside, whole, as the store
// opens; the notice names the file it was moved to, and the first write
// puts a fresh file in its place.
TEST_F(FilePreferencesStoreTest, UnreadableFilesAreMovedAsideAtOpeningAndTheNoticeNamesThem) {
  struct Case {
    const char *name;
    QByteArray bytes;
    QString reason;
  };
  // Each reason is the exact phrase expected in the notice. Valid JSON whose top level is not an
  // object is told apart from text that does not parse, and an empty file counts as the latter.
  const Case cases[] = {
      {"broken JSON", R"({"q7.settings.provider_id":"kimi",)", u"不是有效的 JSON"_s},
      {"an array", R"(["q7.settings.provider_id"])", u"内容不是一个 JSON 对象"_s},
      {"a number", "42", u"内容不是一个 JSON 对象"_s},
      {"bad UTF-8", "{\"q7.settings.project_dir\":\"\xff\xfe\"}", u"不是有效的 UTF-8 文本"_s},
      {"empty", "", u"不是有效的 JSON"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A folder per case keeps the count of set-aside files at one; the shared fixture folder would
    // collect them across cases.
    QTemporaryDir dir;
    const QString path = dir.filePath(u"preferences.json"_s);
    writeBytes(path, c.bytes);

    std::shared_ptr<FilePreferencesStore> store = await(FilePreferencesStore::open(dir.path()));
    EXPECT_EQ(dumpJson(store->readAll()), "{}");
    EXPECT_FALSE(QFileInfo::exists(path));
    const QStringList aside = siblings(dir.path(), u"preferences.json.unreadable-"_s);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readBytes(dir.filePath(aside[0])), c.bytes);
    // Once the bad file has been moved away nothing unreadable is left in place, so this is empty
    // while loadProblem still carries the notice for the user.
    EXPECT_FALSE(store->unreadableReason());
    ASSERT_TRUE(store->loadProblem());
    EXPECT_EQ(*store->loadProblem(), u"设置文件 "_s + path + u" 读不出来（"_s + c.reason +
                                         u"），这次从默认设置开始。原来的文件没有删：启动时已改名为 "_s +
                                         dir.filePath(aside[0]) + u"，留在同一个文件夹里。"_s);

    Preferences preferences(store);
    EXPECT_EQ(await(preferences.set(u"settings.auto_approve"_s, true)), std::nullopt);
    EXPECT_EQ(readBytes(path), R"({"q7.settings.auto_approve":true})");
    // Still one: the first write created a new file without setting anything else aside.
    EXPECT_EQ(siblings(dir.path(), u"preferences.json.unreadable-"_s).size(), 1);
  }
}

TEST_F(FilePreferencesStoreTest, AFailedWriteKeepsTheValueAndTheNextGoodWriteSavesEverything) {
  const QString inner = folder.filePath(u"data"_s);
  // A regular file where the folder should be: root cannot write there either.
  writeBytes(inner, "not a folder");
  // Opening succeeds even though the folder path is a regular file; the trouble shows up at the
  // first write.
  std::shared_ptr<FilePreferencesStore> store = await(FilePreferencesStore::open(inner));
  Preferences preferences(store);

  const std::optional<QString> error = await(preferences.set(u"settings.project_dir"_s, u"/p"_s));
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->contains(store->filePath())) << error->toStdString();
  // The value stays readable in memory although saving it failed, and that is what lets a later
  // write include it.
  EXPECT_EQ(preferences.getString(u"settings.project_dir"_s), u"/p"_s);

  // With the blocking file gone the next write has to create the folder itself. It saves the whole
  // set of values, so project_dir from the failed attempt lands together with auto_approve.
  ASSERT_TRUE(QFile::remove(inner));
  EXPECT_EQ(await(preferences.set(u"settings.auto_approve"_s, true)), std::nullopt);
  EXPECT_EQ(readBytes(store->filePath()), R"({"q7.settings.project_dir":"/p","q7.settings.auto_approve":true})");
}

TEST_F(FilePreferencesStoreTest, WritesStartedTogetherAllLandAndTheLastOneWins) {
  auto preferences = load();
  // QCoro tasks start running when they are created, so all 100 writes are under way before the
  // first is awaited. The key "last" is set 50 times, from 0 to 49, and must end as 49, the value
  // set last.
  std::vector<QCoro::Task<std::optional<QString>>> writes;
  for (int n = 0; n < 50; ++n) {
    writes.push_back(preferences->set(u"key."_s + QString::number(n), double(n)));
    writes.push_back(preferences->set(u"last"_s, double(n)));
  }
  for (auto &write : writes) EXPECT_EQ(await(std::move(write)), std::nullopt);

  auto reopened = load();
  for (int n = 0; n < 50; ++n) EXPECT_EQ(reopened->getDouble(u"key."_s + QString::number(n)), double(n)) << n;
  EXPECT_EQ(reopened->getDouble(u"last"_s), 49.0);
}

// A writer killed at any moment leaves the old file or the new one, never a
// piece of either.
TEST_F(FilePreferencesStoreTest, AWriterKilledMidWriteLeavesAFileThatParses) {
  // The rounds share one folder, so each writer after the first starts from the file its killed
  // predecessor left behind.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    QProcess writer;
    writer.start(test::helperProgram(u"settings_writer_host"_s), {folder.path()});
    ASSERT_TRUE(writer.waitForStarted(10'000));
    ASSERT_TRUE(writer.waitForReadyRead(30'000)) << writer.readAllStandardError().toStdString();
    ASSERT_EQ(writer.readLine().trimmed(), "ready");
    // The upper bound is exclusive, so the pause is 1 to 19,999 microseconds, which spreads the
    // kills over different points of the writer's work. SIGKILL cannot be caught, so the writer
    // gets no chance to finish or tidy up.
    QThread::usleep(QRandomGenerator::global()->bounded(1, 20'000));
    ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
    // Waiting for the process to end makes sure nothing is still changing the file when it is read
    // below.
    ASSERT_TRUE(writer.waitForFinished(10'000));

    const std::optional<Json> parsed = parseJson(QByteArrayView(readBytes(filePath())));
    ASSERT_TRUE(parsed && parsed->is_object());
    // Must hold in the first round too, where the folder began empty, so the writer needs a
    // complete file in place by the time it prints "ready".
    EXPECT_TRUE(parsed->contains("q7.settings.project_dir"));
    // The next run finds its preferences, not an unreadable file.
    std::shared_ptr<FilePreferencesStore> store = await(FilePreferencesStore::open(folder.path()));
    EXPECT_FALSE(store->unreadableReason());
  }
}

}  // namespace
}  // namespace q7
