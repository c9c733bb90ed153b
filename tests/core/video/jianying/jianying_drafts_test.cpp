/*
 * Runs JianyingDrafts against throwaway editor libraries on the real disk, and checks the index
 * bytes, the folders left in the draft root and the exact sentence of each refusal. Library lays
 * out the folders and hands out a new JianyingDrafts per call, so what one call leaves for the
 * next is on disk. failure turns an InstallException into text that can be compared. Later tests
 * damage drafts, kill an install, or use a process-wide hook to change files between two steps of
 * a write; the hook must be cleared before its captured locals go.
 */
#include "core/video/jianying/jianying_drafts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "media_fixtures.h"
#include "core/files/file_write.h"
#include "core/platform/folder_lock.h"
#include "core/platform/held_folder.h"
#include "support/paths.h"
#include "support/outside_programs.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// Answers whether the editor runs as told.
class StubProcesses final : public ProcessLookup {
 public:
  bool running = false;
  QCoro::Task<ProcessLook> look(qint64) override { co_return ProcessLook{}; }
  QCoro::Task<bool> isImageRunning(QString imageName) override {
    // Recorded so that a test can check both which image name was asked for and that a refusal
    // came before any question.
    asked.append(imageName);
    co_return running;
  }
  QStringList asked;
};

// An editor library written from the format's description: LOCALAPPDATA
// with the index and the settings file, and a draft root beside it, or the
// index's own folder as the root (where the editor keeps its drafts unless
// told otherwise).
class Library {
 public:
  enum class Root { beside, indexFolder };
  // Makes the folders but neither the index nor the settings file, as their absence is a case of
  // its own. The checks are EXPECT because gtest's ASSERT returns from the function, which a
  // constructor doesn't allow.
  explicit Library(Root where = Root::beside) : where_(where) {
    EXPECT_TRUE(QDir().mkpath(indexFolder()));
    EXPECT_TRUE(QDir().mkpath(root()));
  }
  QString localAppData() const { return dir_.path() + u"/Local"_s; }
  QString indexFolder() const { return localAppData() + u"/JianyingPro/User Data/Projects/com.lveditor.draft"_s; }
  QString indexPath() const { return indexFolder() + u"/root_meta_info.json"_s; }
  QString settingsPath() const { return localAppData() + u"/JianyingPro/User Data/Config/globalSetting"_s; }
  // With indexFolder the index, its backup and the install's temporary folders share one directory
  // with the drafts, so rootEntries shows all of them at once.
  QString root() const { return where_ == Root::indexFolder ? indexFolder() : dir_.path() + u"/草稿库"_s; }
  // Everything in the root, hidden entries too.
  QStringList rootEntries() const {
    // System brings in FIFOs, devices and broken links, which the other filters would silently
    // leave out.
    return QDir(root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  }
  QString scratch() const { return dir_.path() + u"/work"_s; }

  // Indented by two, while an install writes four, so the test's own index can't pass for one the
  // install wrote.
  void writeIndex(const Json &index) const { writeIndexBytes(QByteArray::fromStdString(index.dump(2))); }
  void writeIndexBytes(const QByteArray &bytes) const { test::writeBytes(indexPath(), bytes); }
  Json readIndex() const { return Json::parse(test::readBytes(indexPath()).toStdString()); }
  void writeSettings(const QString &text) const {
    EXPECT_TRUE(QDir().mkpath(QFileInfo(settingsPath()).path()));
    test::writeBytes(settingsPath(), text.toUtf8());
  }

  JianyingDrafts drafts(JianyingDrafts::CopyDirectory copy = {}) const {
    JianyingDrafts::Options options;
    options.processes = processes;
    // A bare pointer into this library, so the library has to outlive the JianyingDrafts made
    // here.
    options.clock = clock.get();
    options.copyDirectory = std::move(copy);
    return JianyingDrafts(Environment{{u"LOCALAPPDATA"_s, localAppData()}}, options);
  }

  // A draft folder with a content file whose material lies inside it.
  QString makeDraft(const QString &name, qint64 duration = 4200000) const {
    const QString folder = scratch() + u'/' + name;
    EXPECT_TRUE(QDir().mkpath(folder + u"/material"_s));
    test::writeBytes(folder + u"/material/a.mp4"_s, "video");
    // The video path is absolute and inside the draft, so an install has to rewrite it. The text
    // holds the folder's name in the middle of a sentence and must stay as it is. The speed of 1.0
    // shows whether a real number keeps its decimal, and the duration reappears as tm_duration in
    // the index entry.
    const Json content{{"duration", duration},
                       {"materials",
                        {{"videos", {{{"path", toStd(folder + u"/material/a.mp4"_s)}, {"material_name", "a.mp4"}}}},
                         {"texts", {{{"content", toStd(u"{\"text\":\"这个"_s + name + u"很好\"}"_s)}}}}}},
                       {"speed", 1.0}};
    test::writeBytes(folder + u"/draft_content.json"_s, QByteArray::fromStdString(content.dump()));
    return folder;
  }

  std::shared_ptr<StubProcesses> processes = std::make_shared<StubProcesses>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(1'734'000'000'123'456LL);

 private:
  Root where_;
  QTemporaryDir dir_;
};

Json entry(const QString &name, const QString &root, Json extra = Json::object()) {
  Json e{{"draft_name", toStd(name)}, {"draft_fold_path", toStd(root + u'/' + name)},
         {"draft_root_path", toStd(root)}};
  // Values in extra replace the three basic ones under the same key; new keys follow after them.
  for (auto it = extra.begin(); it != extra.end(); ++it) e[it.key()] = it.value();
  return e;
}

// Only InstallException is turned into text; anything else escapes and fails the test. The marker
// for success lets a test compare a single string whether it expects a refusal or not.
QString failure(const std::function<void()> &call) {
  try {
    call();
  } catch (const InstallException &e) {
    return e.message();
  }
  return u"(no failure)"_s;
}

// What Python writes for the same document: the editor's own writer.
QByteArray pythonIndent4(const QString &path) {
  // Parses the given file and prints it again, so comparing the output with the file's own bytes
  // checks indentation, key order, number form and unescaped Chinese text together. It needs
  // Python at this path.
  QProcess python;
  python.start(test::outsideProgram(u"/usr/bin/python3"_s),
               {u"-c"_s, u"import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1], encoding='utf-8')), "
                         u"indent=4, ensure_ascii=False))"_s,
                path});
  EXPECT_TRUE(python.waitForFinished(30000));
  EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  return python.readAllStandardOutput();
}

TEST(JianyingDrafts, PathsFollowTheEnvironmentAndTheStyle) {
  // The style is an option, so the backslash form can be checked on a system whose own paths use
  // slashes.
  JianyingDrafts::Options windows;
  windows.style = PathStyle::windows;
  const JianyingDrafts onWindows(Environment{{u"LOCALAPPDATA"_s, u"C:\\Users\\u\\AppData\\Local"_s}}, windows);
  EXPECT_EQ(onWindows.indexFile(),
            u"C:\\Users\\u\\AppData\\Local\\JianyingPro\\User Data\\Projects\\com.lveditor.draft\\root_meta_info.json"_s);
  EXPECT_EQ(onWindows.settingsFile(), u"C:\\Users\\u\\AppData\\Local\\JianyingPro\\User Data\\Config\\globalSetting"_s);
  const JianyingDrafts here(Environment{{u"LOCALAPPDATA"_s, u"/home/u/.local"_s}});
  EXPECT_EQ(here.indexFile(), u"/home/u/.local/JianyingPro/User Data/Projects/com.lveditor.draft/root_meta_info.json"_s);
  // A variable that is missing and one that is empty count the same: no paths, no root, and an
  // empty list rather than an error.
  for (const Environment &none : {Environment{}, Environment{{u"LOCALAPPDATA"_s, QString()}}}) {
    const JianyingDrafts drafts(none);
    EXPECT_EQ(drafts.indexFile(), std::nullopt);
    EXPECT_EQ(drafts.settingsFile(), std::nullopt);
    EXPECT_EQ(test::await(drafts.root()), std::nullopt);
    EXPECT_TRUE(test::await(drafts.list()).isEmpty());
  }
}

TEST(JianyingDrafts, TheRootComesFromTheIndexOrTheSettings) {
  struct Case {
    const char *what;
    std::optional<Json> index;
    std::optional<QString> settings;
    std::optional<QString> root;
  };
  // In the first case 5 is no object, "" is empty and the C: path is not absolute here, so
  // "/r/one" wins over both "/r/two" and the settings. In a settings value the surrounding spaces
  // go, a blank one is passed over, and each doubled backslash in the file becomes one. These
  // roots need not exist for root() to give them.
  const Case cases[] = {
      {"first non-empty absolute root of the index",
       Json{{"all_draft_store",
             {5, {{"draft_root_path", ""}}, {{"draft_root_path", "C:\\Users\\u\\drafts"}}, {{"draft_root_path", "/r/one"}},
              {{"draft_root_path", "/r/two"}}}}},
       u"currentCustomDraftPath=/from/settings"_s, u"/r/one"_s},
      {"an index without roots falls to the settings", Json{{"all_draft_store", Json::array()}},
       u"other=1\r\ncurrentCustomDraftPath=   \r\ncurrentCustomDraftPath=/data\\\\drafts\\\\mine\r\n"_s,
       u"/data\\drafts\\mine"_s},
      {"a Windows root means nothing here", std::nullopt, u"currentCustomDraftPath=C:\\\\Users\\\\u\\\\drafts"_s,
       std::nullopt},
      {"nothing at all", std::nullopt, std::nullopt, std::nullopt},
      {"an index that is no object", Json::array({1}), u"currentCustomDraftPath= /s "_s, u"/s"_s},
  };
  for (const Case &c : cases) {
    Library library;
    if (c.index) library.writeIndex(*c.index);
    if (c.settings) library.writeSettings(*c.settings);
    EXPECT_EQ(test::await(library.drafts().root()), c.root) << c.what;
  }
  Library garbled;
  // Cut off in the middle, so it doesn't parse; the root must then come from the settings, as with
  // an index that names none.
  garbled.writeIndexBytes("{\"all_draft_store\": [");
  garbled.writeSettings(u"currentCustomDraftPath=/s"_s);
  EXPECT_EQ(test::await(garbled.drafts().root()), u"/s"_s);
}

TEST(JianyingDrafts, ListsTheThirtySmallestNames) {
  Library library;
  Json store = Json::array();
  // Written from d39 down to d00, so ascending order in the result can only come from sorting.
  for (int i = 39; i >= 0; --i) {
    store.push_back(entry(u"d"_s + QString::number(i).rightJustified(2, u'0'), library.root(),
                          {{"tm_duration", i * 1000000.7}}));
  }
  // An entry without draft_fold_path is not listed at all, while a missing or null tm_duration
  // only reads as 0.
  store.push_back({{"draft_name", "a-no-folder"}});
  store.push_back({{"draft_name", "B"}, {"draft_fold_path", "/x/B"}});
  store.push_back({{"draft_name", "a-null"}, {"draft_fold_path", "/x"}, {"tm_duration", nullptr}});
  library.writeIndex({{"all_draft_store", store}});
  const QList<DraftEntry> list = test::await(library.drafts().list());
  // 42 entries qualify: forty d-names, "B" and "a-null". The first two places go to those two, so
  // the thirtieth is d27.
  ASSERT_EQ(list.size(), 30);
  EXPECT_EQ(list[0], (DraftEntry{u"B"_s, 0}));  // code units: capitals first
  EXPECT_EQ(list[1], (DraftEntry{u"a-null"_s, 0}));
  EXPECT_EQ(list[2], (DraftEntry{u"d00"_s, 0}));
  // 1 * 1000000.7 is cut to 1000000, not rounded up.
  EXPECT_EQ(list[3], (DraftEntry{u"d01"_s, 1000000}));
  EXPECT_EQ(list[29].draftName, u"d27"_s);

  // A duration of the wrong type fails the whole list, and the message names the entry it was
  // found in.
  library.writeIndex({{"all_draft_store", {entry(u"x"_s, library.root(), {{"tm_duration", "long"}})}}});
  EXPECT_EQ(failure([&] { test::await(library.drafts().list()); }), u"zu的草稿索引里「x」的 tm_duration 不是数字。"_s);
}

TEST(JianyingDrafts, InstallAddsAnEntryFromTheFirstOneAndKeepsTheRest) {
  Library library;
  // The first entry serves as the pattern for the new one. zz_unknown must be carried over though
  // the installer knows nothing of it, while the old id, cover and duration must be replaced.
  const Json first = entry(u"旧片"_s, library.root(),
                           {{"zz_unknown", {{"kept", true}}}, {"draft_cover", "cover.jpg"}, {"tm_duration", 5},
                            {"cloud_draft_sync", true}, {"draft_id", "OLD"}});
  const Json second = entry(u"别的"_s, library.root(), {{"tm_duration", 7}});
  // The 42 is no entry, yet it has to keep its place in the list and counts among the four entries
  // reported below. The keys around the list show that the rest of the document is kept in order.
  library.writeIndex({{"root_extra", "kept"}, {"all_draft_store", {first, 42, second}}, {"z_after", 1.0}});
  // Not the mode a new file would normally get, so it shows whether the replacement takes over the
  // old file's permissions.
  QFile::setPermissions(library.indexPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
  const QFile::Permissions mode = QFile::permissions(library.indexPath());
  const QByteArray before = test::readBytes(library.indexPath());
  const QString draft = library.makeDraft(u"片子"_s);

  const InstallResult result = test::await(library.drafts().install(u"新片"_s, draft));
  EXPECT_EQ(result.draftName, u"新片"_s);
  EXPECT_EQ(result.draftRoot, library.root());
  EXPECT_EQ(result.indexEntries, 4);
  EXPECT_EQ(result.rewrittenPaths, 1);
  EXPECT_EQ(library.processes->asked, QStringList{u"JianyingPro.exe"_s});

  // The index is the editor's format, as Python writes it, mode kept.
  EXPECT_EQ(test::readBytes(library.indexPath()), pythonIndent4(library.indexPath()));
  EXPECT_EQ(QFile::permissions(library.indexPath()), mode);
  EXPECT_EQ(test::readBytes(library.indexPath() + u".q7bak"_s), before);
  const Json index = library.readIndex();
  // Cut to 30 characters, enough to show that root_extra still comes before the list.
  EXPECT_EQ(index.dump().substr(0, 30), R"({"root_extra":"kept","all_draf)");
  EXPECT_EQ(index["z_after"].dump(), "1.0");
  const Json &store = index["all_draft_store"];
  EXPECT_EQ(store[0], first);
  EXPECT_EQ(store[1], 42);
  EXPECT_EQ(store[2], second);

  // Built in the order of precedence: the fallback fields, then the first entry over them, then
  // the values that belong to this install. Setting a key that exists keeps its position, so
  // comparing the dumps checks the order of the keys as well as their values. The clock stands
  // still, so the id and the times can be worked out here.
  Json expected = JianyingDrafts::fallbackEntry();
  for (auto it = first.begin(); it != first.end(); ++it) expected[it.key()] = it.value();
  const QString installed = library.root() + u"/新片"_s;
  expected["draft_id"] = toStd(JianyingDrafts::upperUuid(library.clock->nowMicros(), library.clock->nowMillis()));
  expected["draft_name"] = "新片";
  expected["draft_fold_path"] = toStd(installed);
  expected["draft_root_path"] = toStd(library.root());
  expected["draft_json_file"] = toStd(installed + u"/draft_content.json"_s);
  expected["draft_cover"] = "";
  expected["tm_draft_create"] = library.clock->nowMicros();
  expected["tm_draft_modified"] = library.clock->nowMicros();
  expected["tm_draft_removed"] = 0;
  expected["tm_duration"] = 4200000;
  EXPECT_EQ(store[3].dump(2), expected.dump(2));

  // The copy's material points into the library; the subtitle naming the
  // folder's own name is left alone.
  const Json content = Json::parse(test::readBytes(installed + u"/draft_content.json"_s).toStdString());
  EXPECT_EQ(content["materials"]["videos"][0]["path"], toStd(installed + u"/material/a.mp4"_s));
  EXPECT_EQ(content["materials"]["texts"][0]["content"], "{\"text\":\"这个片子很好\"}");
  EXPECT_EQ(content["speed"].dump(), "1.0");
  EXPECT_EQ(test::readBytes(installed + u"/material/a.mp4"_s), "video");
  EXPECT_TRUE(QFileInfo::exists(draft + u"/material/a.mp4"_s));
  // Nothing but the draft is left in the root, so the install's temporary folder is gone too.
  EXPECT_EQ(QDir(library.root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{u"新片"_s});
}

TEST(JianyingDrafts, TheFallbackEntryAndTheDraftId) {
  Library library;
  // With an empty list there is no first entry to copy fields from, so the new one is built from
  // the fallback alone. No entry names a root either, which is why the settings have to.
  library.writeIndex({{"all_draft_store", Json::array()}});
  library.writeSettings(u"currentCustomDraftPath="_s + library.root());
  test::await(library.drafts().install(u"第一"_s, library.makeDraft(u"a"_s)));
  const Json made = library.readIndex()["all_draft_store"][0];
  QStringList keys;
  for (auto it = made.begin(); it != made.end(); ++it) keys.append(fromStd(it.key()));
  // Compared as one string because the order counts too: first the fallback's keys, then those
  // that each install sets.
  EXPECT_EQ(keys.join(u','),
            u"cloud_draft_cover,cloud_draft_sync,draft_cloud_last_action_download,draft_cloud_purchase_info,"
            "draft_cloud_template_id,draft_cloud_tutorial_info,draft_cloud_videocut_purchase_info,draft_is_ai_shorts,"
            "draft_is_cloud_temp_draft,draft_is_infinite_canvas_draft,draft_is_invisible,draft_is_pippit_draft,"
            "draft_is_web_article_video,draft_new_version,draft_web_article_video_enter_from,pippit_avatar_url,"
            "pippit_extra_info,pippit_id,pippit_user_name,streaming_edit_draft_ready,tm_draft_cloud_completed,"
            "tm_draft_cloud_entry_id,tm_draft_cloud_modified,tm_draft_cloud_parent_entry_id,tm_draft_cloud_space_id,"
            "tm_draft_cloud_user_id,draft_type,draft_timeline_materials_size,tm_duration,draft_id,draft_name,"
            "draft_fold_path,draft_root_path,draft_json_file,draft_cover,tm_draft_create,tm_draft_modified,"
            "tm_draft_removed"_s);
  EXPECT_EQ(made["tm_draft_cloud_entry_id"], -1);
  EXPECT_EQ(made["streaming_edit_draft_ready"], true);

  // Hex 62910560c4240 (µs) and 193ba743c7b (ms), joined b a b a, the last 32 kept.
  EXPECT_EQ(JianyingDrafts::upperUuid(1734000000123456LL, 1734000000123LL), u"560C4240-193B-A743-C7B6-2910560C4240"_s);
  // Small numbers still fill 32 digits with zeros. The two fives, one from each copy of the pair,
  // stand 13 places apart.
  EXPECT_EQ(JianyingDrafts::upperUuid(5, 0), u"00000000-0000-0000-0050-000000000005"_s);
}

TEST(JianyingDrafts, ReinstallingANameReplacesItsFolderAndEntry) {
  Library library;
  library.writeIndex({{"all_draft_store", {entry(u"别的"_s, library.root()), entry(u"片子"_s, library.root())}}});
  const QString draft = library.makeDraft(u"片子"_s);
  test::await(library.drafts().install(u"片子"_s, draft));
  // One file only in the installed folder and another only in the source: after the second install
  // the first must be gone and the second there, which tells replacing from merging.
  test::writeBytes(library.root() + u"/片子/leftover.txt"_s, "old");
  test::writeBytes(draft + u"/extra.txt"_s, "new");
  // Moves the time on, so the entry checked below can only be the one from the second install.
  library.clock->advance(1000);
  const InstallResult again = test::await(library.drafts().install(u"片子"_s, draft));
  EXPECT_EQ(again.indexEntries, 2);
  const Json store = library.readIndex()["all_draft_store"];
  ASSERT_EQ(store.size(), 2u);
  EXPECT_EQ(store[0]["draft_name"], "别的");
  EXPECT_EQ(store[1]["draft_name"], "片子");
  EXPECT_EQ(store[1]["tm_draft_create"], library.clock->nowMicros());
  EXPECT_FALSE(QFileInfo::exists(library.root() + u"/片子/leftover.txt"_s));
  EXPECT_EQ(test::readBytes(library.root() + u"/片子/extra.txt"_s), "new");
  EXPECT_EQ(QDir(library.root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{u"片子"_s});

  // Installing the installed folder onto itself keeps it whole.
  const InstallResult self = test::await(library.drafts().install(u"片子"_s, library.root() + u"/片子/"_s));
  // Source and target are the same folder here, so its material has to survive the replacement of
  // the folder it is read from. Its paths already point into the library, so none is rewritten.
  EXPECT_EQ(self.rewrittenPaths, 0);
  EXPECT_EQ(test::readBytes(library.root() + u"/片子/material/a.mp4"_s), "video");
  EXPECT_EQ(library.readIndex()["all_draft_store"].size(), 2u);
}

TEST(JianyingDrafts, RefusalsTouchNothing) {
  // setUp prepares the library, then folder gives the path to install from. The temporary
  // directory is known only at run time, so messages hold "(scratch)" in its place until the loop
  // fills it in.
  struct Case {
    const char *what;
    std::function<void(Library &)> setUp;
    QString name;
    std::function<QString(const Library &)> folder;
    QString message;
  };
  const auto aDraft = [](const Library &l) { return l.makeDraft(u"片子"_s); };
  const auto withIndex = [](Library &l) { l.writeIndex({{"all_draft_store", {entry(u"在"_s, l.root())}}}); };
  const QString badName = u"」不能当文件夹名：不能是空的、「.」或「..」，也不能带 / \\ : 这些字符。"_s;
  const Case cases[] = {
      {"no index", [](Library &) {}, u"x"_s, aDraft,
       u"找不到zu的草稿索引。请先启动一次zu再关掉——它退出时才会建这个文件。"_s},
      {"the editor runs", [&](Library &l) { withIndex(l); l.processes->running = true; }, u"x"_s, aDraft,
       u"zu还开着。先关掉它再装——它退出时会重写草稿索引，把刚装进去的冲掉。"_s},
      {"no root", [](Library &l) { l.writeIndex({{"all_draft_store", Json::array()}}); }, u"x"_s, aDraft,
       u"读不出zu的草稿库路径。在zu里随便存一次草稿，或者先在设置里改一下草稿位置。"_s},
      {"no draft folder", withIndex, u"x"_s, [](const Library &l) { return l.scratch() + u"/无"_s; },
       u"草稿目录不存在："_s + u"(scratch)/无"_s},
      {"no content file", withIndex, u"x"_s,
       [](const Library &l) {
         QDir().mkpath(l.scratch() + u"/空"_s);
         return l.scratch() + u"/空"_s;
       },
       u"(scratch)/空 里没有 draft_content.json，这不是一份草稿"_s},
      {"root inside the draft", [](Library &l) { l.writeIndex({{"all_draft_store", {entry(u"在"_s, l.scratch() + u"/片子/lib"_s)}}}); },
       u"x"_s, aDraft, u"草稿文件夹和剪映草稿目录互相包含，没法安装。"_s},
      {"draft inside the target", withIndex, u"在"_s,
       [](const Library &l) {
         // The target would be the parent of the source, so replacing the target would take away
         // the very folder being installed. The case before it is the reverse: the library lies
         // inside the draft, and a copy would run into itself.
         QDir().mkpath(l.root() + u"/在/sub"_s);
         test::writeBytes(l.root() + u"/在/sub/draft_content.json"_s, "{}");
         return l.root() + u"/在/sub"_s;
       },
       u"草稿文件夹和剪映草稿目录互相包含，没法安装。"_s},
  };
  for (const Case &c : cases) {
    Library library;
    c.setUp(library);
    const QString folder = c.folder(library);
    // Empty bytes stand for a library without an index, where there is nothing to compare
    // afterwards.
    const QByteArray index = QFileInfo::exists(library.indexPath()) ? test::readBytes(library.indexPath()) : QByteArray();
    QString message = c.message;
    message.replace(u"(scratch)"_s, library.scratch());
    EXPECT_EQ(failure([&] { test::await(library.drafts().install(c.name, folder)); }), message) << c.what;
    EXPECT_FALSE(QFileInfo::exists(library.indexPath() + u".q7bak"_s)) << c.what;
    if (!index.isEmpty()) EXPECT_EQ(test::readBytes(library.indexPath()), index) << c.what;
    // Names with ".q7-" are the install's own working folders; a refusal must leave none behind.
    EXPECT_TRUE(QDir(library.root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                    .filter(u".q7-"_s)
                    .isEmpty())
        << c.what;
  }

  Library library;
  withIndex(library);
  QDir().mkpath(library.root() + u"/在"_s);
  const QString draft = library.makeDraft(u"片子"_s);
  // An empty name or "." would make the root itself the target, and ".." its parent, so an
  // uninstall by such a name would reach far beyond one draft. The literal with the zero in it
  // keeps all three characters, because the _s suffix is given the length.
  for (const QString &name : {QString(), u"."_s, u".."_s, u"..\\x"_s, u"../x"_s, library.root(), u"C:x"_s,
                              u"a\0b"_s}) {
    EXPECT_EQ(failure([&] { test::await(library.drafts().install(name, draft)); }), u"草稿名「"_s + name + badName);
    EXPECT_EQ(failure([&] { test::await(library.drafts().uninstall(name)); }), u"草稿名「"_s + name + badName);
  }
  // A bad name is refused before the editor is even asked about.
  EXPECT_TRUE(library.processes->asked.isEmpty());
  EXPECT_TRUE(QFileInfo(library.root() + u"/在"_s).isDir());
}

TEST(JianyingDrafts, ACopyThatFailsKeepsTheOldDraftAndIndex) {
  Library library;
  library.writeIndex({{"all_draft_store", {entry(u"片子"_s, library.root(), {{"tm_duration", 9}})}}});
  QDir().mkpath(library.root() + u"/片子"_s);
  test::writeBytes(library.root() + u"/片子/draft_content.json"_s, "old draft");
  const QByteArray index = test::readBytes(library.indexPath());
  const QString draft = library.makeDraft(u"新"_s);
  // Copies part of the folder, then fails as a full disk would.
  auto failing = [](const QString &source, const QString &target) {
    QDir().mkpath(target);
    QFile::copy(source + u"/draft_content.json"_s, target + u"/draft_content.json"_s);
    throw InstallException(u"磁盘满了"_s);
  };
  // The copy's own message reaches the caller unchanged.
  EXPECT_EQ(failure([&] { test::await(library.drafts(failing).install(u"片子"_s, draft)); }), u"磁盘满了"_s);
  EXPECT_EQ(test::readBytes(library.root() + u"/片子/draft_content.json"_s), "old draft");
  EXPECT_EQ(test::readBytes(library.indexPath()), index);
  // Only the old draft is left, so the partial copy was removed after the failure.
  EXPECT_EQ(QDir(library.root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{u"片子"_s});
}

TEST(JianyingDrafts, LinksAreMovedAndRemovedAsLinks) {
  Library library;
  library.writeIndex({{"all_draft_store", {entry(u"链"_s, library.root())}}});
  const QString elsewhere = library.scratch() + u"/elsewhere"_s;
  QDir().mkpath(elsewhere);
  test::writeBytes(elsewhere + u"/keep.txt"_s, "keep");
  // The installed draft is itself a link to a folder outside the library. Replacing or removing it
  // must act on the link; following it would delete keep.txt.
  ASSERT_TRUE(QFile::link(elsewhere, library.root() + u"/链"_s));
  const QString draft = library.makeDraft(u"片子"_s);
  test::await(library.drafts().install(u"链"_s, draft));
  EXPECT_FALSE(QFileInfo(library.root() + u"/链"_s).isSymLink());
  EXPECT_TRUE(QFileInfo::exists(library.root() + u"/链/draft_content.json"_s));
  EXPECT_EQ(QDir(elsewhere).entryList(QDir::Files), QStringList{u"keep.txt"_s});

  // Empties the root, so that the link can be made again under the same name. The index lies in
  // another folder here and is still there for the uninstall.
  ASSERT_TRUE(QDir(library.root()).removeRecursively() && QDir().mkpath(library.root()));
  ASSERT_TRUE(QFile::link(elsewhere, library.root() + u"/链"_s));
  test::await(library.drafts().uninstall(u"链"_s));
  EXPECT_FALSE(QFileInfo(library.root() + u"/链"_s).isSymLink());
  EXPECT_EQ(test::readBytes(elsewhere + u"/keep.txt"_s), "keep");
  EXPECT_TRUE(library.readIndex()["all_draft_store"].empty());
}

TEST(JianyingDrafts, AnUnreadableIndexIsKeptAside) {
  Library library;
  // An index that can't be parsed names no root, so the settings have to.
  library.writeSettings(u"currentCustomDraftPath="_s + library.root());
  library.writeIndexBytes("not json at all");
  const QString draft = library.makeDraft(u"片子"_s);
  const InstallResult first = test::await(library.drafts().install(u"一"_s, draft));
  // The unreadable index counts as empty, so the new one holds just this draft, while its old
  // bytes go to the backup.
  EXPECT_EQ(first.indexEntries, 1);
  EXPECT_EQ(library.readIndex()["all_draft_store"][0]["draft_name"], "一");
  EXPECT_EQ(test::readBytes(library.indexPath() + u".q7bak"_s), "not json at all");
  library.clock->advance(5);
  // This install reads a sound index, so it must not add another "unreadable" copy. The single one
  // kept still holds the bytes from before the first install.
  test::await(library.drafts().install(u"二"_s, draft));
  EXPECT_EQ(library.readIndex()["all_draft_store"].size(), 2u);
  const QStringList kept = QDir(library.indexFolder()).entryList({u"root_meta_info.json.unreadable-*"_s});
  ASSERT_EQ(kept.size(), 1);
  EXPECT_EQ(test::readBytes(library.indexFolder() + u'/' + kept[0]), "not json at all");

  // Uninstall reads the index before it deletes anything.
  library.writeIndexBytes("[\"no object\"]");
  EXPECT_EQ(failure([&] { test::await(library.drafts().uninstall(u"一"_s)); }),
            u"zu的草稿索引读不出来，什么都没删："_s + library.indexPath());
  EXPECT_TRUE(QFileInfo(library.root() + u"/一"_s).isDir());
  // The entry has only a name, without a folder or root. Uninstall must find it by that name and
  // take the root from the settings.
  library.writeIndex({{"all_draft_store", Json::array({Json{{"draft_name", "一"}}})}, {"x", 1}});
  library.processes->running = true;  // uninstall does not ask
  test::await(library.drafts().uninstall(u"一"_s));
  EXPECT_FALSE(QFileInfo::exists(library.root() + u"/一"_s));
  EXPECT_EQ(library.readIndex().dump(), R"({"all_draft_store":[],"x":1})");
  // A name with neither entry nor folder is an error that writes nothing.
  const QByteArray unchanged = test::readBytes(library.indexPath());
  EXPECT_EQ(failure([&] { test::await(library.drafts().uninstall(u"从没装过"_s)); }),
            u"zu的草稿库里没有叫「从没装过」的草稿，什么都没删。"_s);
  EXPECT_EQ(test::readBytes(library.indexPath()), unchanged);

  // Each step takes away one obstacle and meets the next: no index, then no root, then a list that
  // is no list. The last is refused because there is nowhere to take an entry out of.
  Library empty;
  EXPECT_EQ(failure([&] { test::await(empty.drafts().uninstall(u"一"_s)); }), u"找不到zu的草稿索引。"_s);
  empty.writeIndex({{"all_draft_store", Json::array()}});
  EXPECT_EQ(failure([&] { test::await(empty.drafts().uninstall(u"一"_s)); }), u"读不出草稿库路径。"_s);
  empty.writeIndex({{"all_draft_store", 5}});
  empty.writeSettings(u"currentCustomDraftPath="_s + empty.root());
  EXPECT_EQ(failure([&] { test::await(empty.drafts().uninstall(u"一"_s)); }),
            u"zu的草稿索引里 all_draft_store 不是列表，没有动它。"_s);
}

TEST(JianyingDrafts, RewritingNamesOnlyTheWholeFolder) {
  QTemporaryDir dir;
  const QString old = dir.path() + u"/片子"_s;
  const QString file = dir.path() + u"/draft_content.json"_s;
  // Each value tests a boundary. The path alone or followed by a separator counts. The same path
  // followed by "2" is another folder, and inside "/other…" it isn't the start of a path. The key
  // that equals the folder must stay, though its value, with two paths in it, changes.
  const Json document{{"a", toStd(old + u"/material/a.mp4"_s)},
                      {"b", {toStd(old), toStd(old + u"2/x.mp4"_s), toStd(u"/other"_s + old + u"/x.mp4"_s)}},
                      {"c", toStd(u"{\"text\":\"这个片子很好\"}"_s)},
                      {toStd(old), toStd(old + u"\\y.mp4 and "_s + old + u"/z.mp4"_s)},
                      {"n", {1, 1.0, true, nullptr}}};
  test::writeBytes(file, QByteArray::fromStdString(document.dump(2)));
  // A bare folder name would have matched the subtitle.
  const QString working = QDir::currentPath();
  // The folder is given as a bare name, which means something only against the current directory.
  // That directory belongs to the whole process, so it is put back before any check can end the
  // test.
  QDir::setCurrent(dir.path());
  // The count is of strings, not of places: a, the first item of b, and the value with two paths
  // make 3.
  EXPECT_EQ(test::await(JianyingDrafts::rewriteMaterialPaths(file, u"片子"_s, u"/lib/新"_s)), 3);
  QDir::setCurrent(working);
  Json expected = document;
  expected["a"] = "/lib/新/material/a.mp4";
  expected["b"][0] = "/lib/新";
  expected[toStd(old)] = "/lib/新\\y.mp4 and /lib/新/z.mp4";
  // A changed file is written back in compact form, with 1.0 still 1.0 and the keys in their
  // order.
  EXPECT_EQ(test::readBytes(file), QByteArray::fromStdString(expected.dump()));

  const QByteArray now = test::readBytes(file);
  // Moving a folder to itself, or a folder that occurs nowhere, changes no string, so the file
  // isn't reformatted either.
  for (const auto &[from, to] : {std::pair{u"/lib/新"_s, u"/lib/新"_s}, std::pair{u"/nowhere"_s, u"/lib"_s}}) {
    EXPECT_EQ(test::await(JianyingDrafts::rewriteMaterialPaths(file, from, to)), 0);
  }
  EXPECT_EQ(test::readBytes(file), now);
  EXPECT_EQ(test::await(JianyingDrafts::rewriteMaterialPaths(dir.path() + u"/none.json"_s, old, u"/x"_s)), 0);
  // The path is there, but the document is a list rather than an object, so nothing in it is
  // rewritten.
  test::writeBytes(file, "[\"" + old.toUtf8() + "\"]");
  EXPECT_EQ(test::await(JianyingDrafts::rewriteMaterialPaths(file, old, u"/x"_s)), 0);

  // The Windows form: a draft written with backslashes, and one with
  // forward slashes, both move to the library in backslashes.
  test::writeBytes(file, QByteArray(R"({"p":"C:\\d\\片子\\material\\a.mp4","q":"C:/d/片子/b.mp4","r":"C:\\d\\片子2"})"));
  // Only the folder's own part takes on backslashes: "q" keeps its "/b.mp4" behind the new root.
  // "r" names another folder, 片子2, so the count is 2.
  EXPECT_EQ(JianyingDrafts::rewriteMaterialPathsNow(file, u"C:\\d\\片子"_s, u"D:/lib/片子"_s, PathStyle::windows), 2);
  EXPECT_EQ(test::readBytes(file),
            QByteArray(R"({"p":"D:\\lib\\片子\\material\\a.mp4","q":"D:\\lib\\片子/b.mp4","r":"C:\\d\\片子2"})"));
}

// Draft folders and names that are not what they seem, against a library
// whose root is the index's own folder: each is refused with its sentence,
// and the library, its index and the draft stay as they were.
TEST(JianyingDrafts, HostileFoldersAndNamesAreRefusedAndTouchNothing) {
  const auto notPlain = [](const QString &path) {
    return u"草稿文件夹里有链接或特殊文件，没有安装："_s + path + u"。草稿里只能有普通文件和文件夹。"_s;
  };
  struct Case {
    const char *what;
    std::function<QString(const QString &draft)> spoil;  // gives the expected message
  };
  const Case folders[] = {
      {"content file is a FIFO",
       [&](const QString &draft) {
         const QString file = draft + u"/draft_content.json"_s;
         QFile::remove(file);
         // Opening a FIFO for reading waits until someone writes to it, so an install that opened
         // this one would hang instead of refusing.
         EXPECT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
         return notPlain(file);
       }},
      {"content file is a link",
       [&](const QString &draft) {
         const QString file = draft + u"/draft_content.json"_s;
         // The real file still exists next to the draft and holds good content, so only the link
         // itself can be the reason for the refusal.
         QFile::rename(file, draft + u"/../real.json"_s);
         EXPECT_TRUE(QFile::link(draft + u"/../real.json"_s, file));
         return notPlain(file);
       }},
      {"a material is a link",
       [&](const QString &draft) {
         const QString file = draft + u"/material/a.mp4"_s;
         QFile::remove(file);
         EXPECT_TRUE(QFile::link(u"/etc/hostname"_s, file));
         return notPlain(file);
       }},
      {"a device in a folder",
       [&](const QString &draft) {
         QDir().mkpath(draft + u"/material/sub"_s);
         // Reading this device never ends, so a copy that followed the link would fill the disk.
         // It lies two folders down to show that the check walks the whole tree.
         EXPECT_TRUE(QFile::link(u"/dev/zero"_s, draft + u"/material/sub/zero"_s));
         return notPlain(draft + u"/material/sub/zero"_s);
       }},
  };
  const QString ownName = u"」是草稿库自己用的名字（草稿索引、它的备份或安装用的临时文件夹），不能当草稿名。"_s;
  for (const Case &c : folders) {
    Library library(Library::Root::indexFolder);
    library.writeIndex({{"all_draft_store", {entry(u"在"_s, library.root())}}});
    const QByteArray index = test::readBytes(library.indexPath());
    const QString draft = library.makeDraft(u"片子"_s);
    const QString message = c.spoil(draft);
    EXPECT_EQ(failure([&] { test::await(library.drafts().install(u"新"_s, draft)); }), message) << c.what;
    EXPECT_EQ(test::readBytes(library.indexPath()), index) << c.what;
    // The root is the index's folder here, so one entry means no backup, no temporary file and no
    // working folder either.
    EXPECT_EQ(library.rootEntries(), QStringList{u"root_meta_info.json"_s}) << c.what;
  }

  Library library(Library::Root::indexFolder);
  library.writeIndex({{"all_draft_store", {entry(u"在"_s, library.root())}}});
  test::writeBytes(library.indexPath() + u".q7bak"_s, "backup");
  test::writeBytes(library.root() + u"/notes.txt"_s, "the user's own");
  const QByteArray index = test::readBytes(library.indexPath());
  const QStringList entries = library.rootEntries();
  const QString draft = library.makeDraft(u"片子"_s);
  // The first name is refused because a file stands there. The rest are names the library uses
  // itself, matched by their pattern and not by whether such a file exists. Case is ignored too,
  // since on a file system that ignores it "Root_Meta_Info.JSON" would be the index.
  const std::pair<QString, QString> names[] = {
      {u"notes.txt"_s, u"草稿库里的「notes.txt」不是草稿文件夹（是个文件），没有动它。换个草稿名。"_s},
      {u"root_meta_info.json"_s, u"「root_meta_info.json"_s + ownName},
      {u"Root_Meta_Info.JSON"_s, u"「Root_Meta_Info.JSON"_s + ownName},
      {u"root_meta_info.json.q7bak"_s, u"「root_meta_info.json.q7bak"_s + ownName},
      {u"root_meta_info.json.unreadable-5"_s, u"「root_meta_info.json.unreadable-5"_s + ownName},
      {u"root_meta_info.json.tmp-x1"_s, u"「root_meta_info.json.tmp-x1"_s + ownName},
      {u".q7-install-77"_s, u"「.q7-install-77"_s + ownName},
      {u".片子.q7-replaced-12"_s, u"「.片子.q7-replaced-12"_s + ownName},
  };
  for (const auto &[name, message] : names) {
    EXPECT_EQ(failure([&] { test::await(library.drafts().install(name, draft)); }), message);
    EXPECT_EQ(failure([&] { test::await(library.drafts().uninstall(name)); }), message);
  }
  EXPECT_EQ(test::readBytes(library.indexPath()), index);
  EXPECT_EQ(test::readBytes(library.indexPath() + u".q7bak"_s), "backup");
  EXPECT_EQ(test::readBytes(library.root() + u"/notes.txt"_s), "the user's own");
  // The listing from before all the attempts still holds, so no refusal, of either kind, added or
  // removed anything.
  EXPECT_EQ(library.rootEntries(), entries);
}

// What installs that died left in the root: a replaced draft they had moved
// aside goes back under its name, the rest goes, unless an install of
// another process is still under way.
TEST(JianyingDrafts, InstallsThatDiedAreFinishedByTheNextListOrInstall) {
  Library library(Library::Root::indexFolder);
  library.writeIndex({{"all_draft_store", {entry(u"甲"_s, library.root()), entry(u"乙"_s, library.root())}}});
  const QString root = library.root();
  const auto folder = [&](const QString &path, const QByteArray &content) {
    EXPECT_TRUE(QDir().mkpath(root + u'/' + path));
    test::writeBytes(root + u'/' + path + u"/draft_content.json"_s, content);
  };
  // An install's working folder holds up to three things: a file "name" with the draft's name, the
  // copy under "new", and the replaced draft under "old". They are enough for a later call to tell
  // how far the install got.
  const auto named = [&](const QString &work, const QByteArray &name) {
    EXPECT_TRUE(QDir().mkpath(root + u'/' + work));
    test::writeBytes(root + u'/' + work + u"/name"_s, name);
  };
  // Died between moving 甲 aside and putting the copy in its place.
  named(u".q7-install-1"_s, "甲");
  folder(u".q7-install-1/new"_s, "new 甲");
  folder(u".q7-install-1/old"_s, "old 甲");
  // Died after the copy took 乙's place.
  folder(u"乙"_s, "new 乙");
  named(u".q7-install-2"_s, "乙");
  folder(u".q7-install-2/old"_s, "old 乙");
  // Died while copying.
  named(u".q7-install-3"_s, "丙");
  folder(u".q7-install-3/new"_s, "half");
  // Left by earlier installs.
  folder(u".丁.q7-installing-123"_s, "half");
  folder(u".戊.q7-replaced-456"_s, "old 戊");
  // A replaced draft whose name is lost is never deleted.
  folder(u".q7-install-4/old"_s, "whose?");
  // Names only like an install folder are a person's own.
  named(u".q7-install-old"_s, "甲");
  named(u".q7-install-"_s, "甲");
  named(u".q7-install-5x"_s, "甲");

  EXPECT_EQ(test::await(library.drafts().list()).size(), 2);
  // 甲 was missing from the root, so its old folder goes back and the new copy is dropped. 乙 was
  // already in place, so its old folder goes. Half-made copies go, and 戊 returns under its name
  // though the index doesn't list it. Folder 4 has an old draft but no name, so it stays. The
  // other three don't end in plain digits and are left alone.
  EXPECT_EQ(library.rootEntries(), (QStringList{u".q7-install-"_s, u".q7-install-4"_s, u".q7-install-5x"_s,
                                                u".q7-install-old"_s, u"root_meta_info.json"_s, u"乙"_s, u"戊"_s,
                                                u"甲"_s}));
  EXPECT_EQ(test::readBytes(root + u"/甲/draft_content.json"_s), "old 甲");
  EXPECT_EQ(test::readBytes(root + u"/乙/draft_content.json"_s), "new 乙");
  EXPECT_EQ(test::readBytes(root + u"/戊/draft_content.json"_s), "old 戊");

  // While another install holds the library, its folder is its own.
  ASSERT_TRUE(QDir(root).removeRecursively() && QDir().mkpath(root));
  library.writeIndex({{"all_draft_store", {entry(u"甲"_s, root)}}});
  folder(u".q7-install-9/new"_s, "being copied");
  {
    // Holding the root's lock makes this test the other install: list still answers, but must not
    // clear the working folder. The lock ends with the block, so the install after it may clear
    // up.
    const FolderLock other(root, FolderLock::Wait::no);
    ASSERT_TRUE(other.held());
    test::await(library.drafts().list());
    EXPECT_TRUE(QFileInfo::exists(root + u"/.q7-install-9/new/draft_content.json"_s));
  }
  test::await(library.drafts().install(u"新"_s, library.makeDraft(u"片子"_s)));
  EXPECT_EQ(library.rootEntries(),
            (QStringList{u"root_meta_info.json"_s, u"root_meta_info.json.q7bak"_s, u"新"_s}));
}

// A real process killed in the middle of an install (the copy made, the
// swap not begun): the old draft and the index stay, and the next install
// clears what it left.
TEST(JianyingDrafts, AnInstallKilledHalfwayLeavesTheLibraryWholeForTheNext) {
  Library library(Library::Root::indexFolder);
  library.writeIndex({{"all_draft_store", {entry(u"片子"_s, library.root())}}});
  QDir().mkpath(library.root() + u"/片子"_s);
  test::writeBytes(library.root() + u"/片子/draft_content.json"_s, "old draft");
  const QByteArray index = test::readBytes(library.indexPath());
  const QString draft = library.makeDraft(u"新片子"_s);

  QProcess host;
  // The helper installs in a process of its own and prints a line once the copy is made. Killing
  // it runs no destructors, which an exception thrown in this process could not imitate.
  host.start(test::helperProgram(u"draft_install_host"_s), {library.localAppData(), u"片子"_s, draft});
  ASSERT_TRUE(host.waitForStarted(10'000));
  // Also ends when the helper exits early, so a crash shows up at once through its error output
  // instead of as a timeout.
  ASSERT_TRUE(test::pumpUntil([&] { return host.canReadLine() || host.state() == QProcess::NotRunning; }))
      << host.readAllStandardError().toStdString();
  ASSERT_EQ(host.readLine().trimmed(), "copied") << host.readAllStandardError().toStdString();
  ::kill(static_cast<pid_t>(host.processId()), SIGKILL);
  // Until the helper has really ended it could still touch the library, so nothing is checked
  // before.
  ASSERT_TRUE(host.waitForFinished(10'000));

  EXPECT_EQ(test::readBytes(library.root() + u"/片子/draft_content.json"_s), "old draft");
  EXPECT_EQ(test::readBytes(library.indexPath()), index);
  const QStringList left = library.rootEntries().filter(u".q7-install-"_s);
  // The one working folder left holds a finished copy under "new", which proves that the kill came
  // after the copying and before the swap.
  ASSERT_EQ(left.size(), 1);
  EXPECT_TRUE(QFileInfo::exists(library.root() + u'/' + left[0] + u"/new/material/a.mp4"_s));

  test::await(library.drafts().install(u"片子"_s, draft));
  EXPECT_EQ(library.rootEntries(),
            (QStringList{u"root_meta_info.json"_s, u"root_meta_info.json.q7bak"_s, u"片子"_s}));
  EXPECT_EQ(test::readBytes(library.root() + u"/片子/material/a.mp4"_s), "video");
  EXPECT_EQ(library.readIndex()["all_draft_store"].size(), 1u);
}

// A name as long as a folder name may be: nothing the install makes beside
// it is longer.
TEST(JianyingDrafts, NamesAsLongAsTheFileSystemAllows) {
  Library library(Library::Root::indexFolder);
  library.writeIndex({{"all_draft_store", Json::array()}});
  library.writeSettings(u"currentCustomDraftPath="_s + library.root());
  // Three bytes for each character: 85 * 3 = 255, the usual limit for one name on Linux. A
  // temporary folder built from the draft's name plus a suffix would not fit beside it.
  const QString name(85, u'片');  // 255 bytes of UTF-8
  ASSERT_EQ(name.toUtf8().size(), 255);
  const QString draft = library.makeDraft(u"片子"_s);
  test::await(library.drafts().install(name, draft));
  // The second install has an old folder to move aside, a step that the first one doesn't reach.
  const InstallResult again = test::await(library.drafts().install(name, draft));
  EXPECT_EQ(again.indexEntries, 1);
  EXPECT_EQ(test::await(library.drafts().list()), (QList<DraftEntry>{{name, 4200000}}));
  EXPECT_EQ(test::readBytes(library.root() + u'/' + name + u"/material/a.mp4"_s), "video");
  test::await(library.drafts().uninstall(name));
  EXPECT_EQ(library.rootEntries(), (QStringList{u"root_meta_info.json"_s, u"root_meta_info.json.q7bak"_s}));
}

// Clears the moment hook however the test ends.
struct MomentHook {
  // The hook is one setting for the whole process, and the lambdas given to it refer to locals of
  // a test. Tests therefore keep this object in an inner block, so that it goes before those
  // locals do.
  explicit MomentHook(std::function<void(WriteMoment)> hook) { setWriteMomentHook(std::move(hook)); }
  ~MomentHook() { setWriteMomentHook({}); }
};

// The moment the index's own replacement is on its way: its temporary
// sibling is in the index's folder.
bool writingTheIndex(const Library &library) {
  // Tells the index's write from the other writes of an install, which can reach the same hook.
  return !QDir(library.indexFolder())
              .entryList({u"root_meta_info.json.q7tmp-*"_s}, QDir::Files | QDir::Hidden)
              .isEmpty();
}

const QString kIndexChanged =
    u" 在读过之后、写回去之前被别的程序改了或换掉了（多半是zu刚开过），这次没写，草稿库和索引都和原来一样。"
    u"确认zu关着，再试一次。"_s;

// The index, or its folder, swapped for a link to a file or folder outside
// (or rewritten by the editor) between the install's look and its write:
// the write goes into the folder held and the entry read, never through
// the link; refused before the last look, the library is as it was, and
// what the link leads to is never touched.
TEST(JianyingDrafts, TheIndexIsWrittenOnlyWhereItWasRead) {
  // The moment decides the outcome. A change made at entryLooked or temporaryWritten is still
  // noticed, and the install refuses. At renaming the last look is over, so the install succeeds,
  // and what matters is only where the bytes land.
  struct Case {
    const char *what;
    WriteMoment moment;
    bool folderSwap;  // else the index itself
    bool editorWrite;  // the editor rewrites the index in place, no link
    bool refused;
  };
  const Case cases[] = {
      {"the index becomes a link as it is opened", WriteMoment::entryLooked, false, false, true},
      {"the index becomes a link before the last look", WriteMoment::temporaryWritten, false, false, true},
      {"the index becomes a link after the last look", WriteMoment::renaming, false, false, false},
      {"its folder becomes a link before the last look", WriteMoment::temporaryWritten, true, false, true},
      {"its folder becomes a link after the last look", WriteMoment::renaming, true, false, false},
      {"its folder becomes a link as the index is opened", WriteMoment::entryLooked, true, false, true},
      {"the editor rewrites the index before the last look", WriteMoment::temporaryWritten, false, true, true},
  };
  for (const Case &c : cases) {
    Library library;
    library.writeIndex({{"all_draft_store", {entry(u"片子"_s, library.root())}}});
    QDir().mkpath(library.root() + u"/片子"_s);
    test::writeBytes(library.root() + u"/片子/draft_content.json"_s, "old draft");
    const QByteArray index = test::readBytes(library.indexPath());
    const QString draft = library.makeDraft(u"新"_s);
    const QString outside = library.scratch() + u"/outside"_s;
    QDir().mkpath(outside);
    test::writeBytes(outside + u"/root_meta_info.json"_s, "secret");
    const QString movedFolder = library.indexFolder() + u".moved"_s;
    const QString editorBytes = u"{\"all_draft_store\": [], \"editor\": true}"_s;

    std::atomic<bool> done = false;
    QString outcome;
    {
      const MomentHook hook([&](WriteMoment moment) {
        // Acts once, at the first fitting moment; a second run would try to move what has already
        // been moved.
        if (done || moment != c.moment) return;
        // At entryLooked no temporary file exists yet, so the test for one applies only to the
        // later moments.
        if (moment != WriteMoment::entryLooked && !writingTheIndex(library)) return;
        done = true;
        if (c.editorWrite) {
          test::writeBytes(library.indexPath(), editorBytes.toUtf8());
        } else if (c.folderSwap) {
          ASSERT_TRUE(QDir().rename(library.indexFolder(), movedFolder));
          ASSERT_TRUE(QFile::link(outside, library.indexFolder()));
        } else {
          ASSERT_TRUE(QFile::rename(library.indexPath(), library.indexPath() + u".moved"_s));
          ASSERT_TRUE(QFile::link(outside + u"/root_meta_info.json"_s, library.indexPath()));
        }
      });
      outcome = failure([&] { test::await(library.drafts().install(u"片子"_s, draft)); });
    }
    // Without this, a hook that never fired would leave an ordinary install to pass or fail for
    // the wrong reason.
    ASSERT_TRUE(done) << c.what;
    EXPECT_EQ(test::readBytes(outside + u"/root_meta_info.json"_s), "secret") << c.what;
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{u"root_meta_info.json"_s})
        << c.what;
    // Where the index the install read is now.
    const QString real = c.folderSwap ? movedFolder + u"/root_meta_info.json"_s
                         : c.editorWrite ? library.indexPath()
                                         : library.indexPath() + u".moved"_s;
    // Whether refused or not, the draft root holds just the one draft, with no working folder
    // beside it.
    EXPECT_EQ(library.rootEntries(), QStringList{u"片子"_s}) << c.what;
    if (c.refused) {
      // An index rewritten in place and a path that now leads elsewhere are told apart, each with
      // its own sentence.
      const QString expected = c.editorWrite ? u"zu的草稿索引 "_s + library.indexPath() + kIndexChanged
                                             : pathChangedRefusal(library.indexPath());
      EXPECT_EQ(outcome, expected) << c.what;
      EXPECT_EQ(test::readBytes(real), c.editorWrite ? editorBytes.toUtf8() : index) << c.what;
      EXPECT_EQ(test::readBytes(library.root() + u"/片子/draft_content.json"_s), "old draft") << c.what;
    } else {
      EXPECT_EQ(outcome, u"(no failure)"_s) << c.what;
      // The rename acted inside the folder held: the link at the name is
      // replaced, or the folder swapped away got the index.
      const QString written = c.folderSwap ? real : library.indexPath();
      EXPECT_FALSE(QFileInfo(written).isSymLink()) << c.what;
      const Json after = Json::parse(test::readBytes(written).toStdString());
      // The install replaced the entry of the same name, so there is still one.
      EXPECT_EQ(after["all_draft_store"].size(), 1u) << c.what;
      EXPECT_EQ(test::readBytes(written), pythonIndent4(written)) << c.what;
      EXPECT_EQ(test::readBytes(library.root() + u"/片子/material/a.mp4"_s), "video") << c.what;
    }
  }
}

// An index that is a FIFO, huge, a folder or unreadable ends the call with
// a sentence, reads at most the bound, and changes nothing: before the call
// (the root's read refuses it) and in the instant between the look and the
// open (the held read refuses it).
TEST(JianyingDrafts, AHostileIndexEndsTheCallAndChangesNothing) {
  // Permission bits don't stop root, so a file with mode 0 would still be read and the
  // "unreadable" case would have nothing to show.
  const bool root = ::geteuid() == 0;
  struct Case {
    const char *what;
    std::function<void(const QString &index)> spoil;
    // "read-denied" is a marker, not a text: the end of that message comes from the system, so
    // only its beginning is compared.
    QString lateMessage;  // what the held read says; empty: not played late
    bool needsNoRoot = false;
  };
  const auto fifo = [](const QString &index) {
    QFile::remove(index);
    ASSERT_EQ(::mkfifo(QFile::encodeName(index).constData(), 0600), 0);
  };
  // Sparse: nothing of it is on the disk.
  const auto huge = [](const QString &index) { ASSERT_EQ(::truncate(QFile::encodeName(index).constData(), 200LL << 20), 0); };
  const auto folder = [](const QString &index) {
    QFile::remove(index);
    ASSERT_TRUE(QDir().mkpath(index));
  };
  const auto unreadable = [](const QString &index) { ASSERT_EQ(::chmod(QFile::encodeName(index).constData(), 0), 0); };
  const Case cases[] = {
      {"a FIFO", fifo, u" 不是普通文件（是个目录、管道或设备），没有读它，也没有动它。"_s},
      {"200 MB", huge, u" 有 200 MB，大得不像草稿索引（最多读 128 MB），没有读它，也没有动它。"_s},
      {"a folder", folder, u" 不是普通文件（是个目录、管道或设备），没有读它，也没有动它。"_s},
      {"unreadable", unreadable, u"read-denied"_s, true},
  };
  for (const Case &c : cases) {
    if (c.needsNoRoot && root) continue;
    for (const bool late : {false, true}) {
      Library library;
      library.writeSettings(u"currentCustomDraftPath="_s + library.root());
      library.writeIndex({{"all_draft_store", {entry(u"片子"_s, library.root())}}});
      QDir().mkpath(library.root() + u"/片子"_s);
      test::writeBytes(library.root() + u"/片子/draft_content.json"_s, "old draft");
      const QString draft = library.makeDraft(u"新"_s);
      // Damaged before the call, the index is refused by an earlier read with other words, so the
      // check below asks only that the message names the file.
      if (!late) c.spoil(library.indexPath());
      // The uninstall runs against the same damaged index that the install has just refused, so
      // neither call may have repaired or moved it.
      for (const bool install : {true, false}) {
        std::atomic<bool> done = false;
        QString outcome;
        {
          const MomentHook hook([&](WriteMoment moment) {
            if (!late || done || moment != WriteMoment::entryLooked) return;
            done = true;
            c.spoil(library.indexPath());
          });
          // A guard against a hang, not a measure.
          outcome = failure([&] {
            if (install) {
              test::await(library.drafts().install(u"片子"_s, draft), 120'000);
            } else {
              test::await(library.drafts().uninstall(u"片子"_s), 120'000);
            }
          });
        }
        const std::string what = std::string(c.what) + (late ? " late" : " early") + (install ? " install" : " uninstall");
        if (late) {
          ASSERT_TRUE(done) << what;
          if (c.lateMessage == u"read-denied"_s) {
            EXPECT_TRUE(outcome.startsWith(u"读不了zu的草稿索引 "_s + library.indexPath() + u"："_s)) << what << outcome.toStdString();
          } else {
            EXPECT_EQ(outcome, u"zu的草稿索引 "_s + library.indexPath() + c.lateMessage) << what;
          }
        } else {
          EXPECT_TRUE(outcome.contains(library.indexPath())) << what << outcome.toStdString();
        }
        EXPECT_EQ(library.rootEntries(), QStringList{u"片子"_s}) << what;
        EXPECT_EQ(test::readBytes(library.root() + u"/片子/draft_content.json"_s), "old draft") << what;
        EXPECT_FALSE(QFileInfo::exists(library.indexPath() + u".q7bak"_s)) << what;
        // Only the index itself is left in its folder: no temporary file and no "unreadable" copy.
        // Without System in the filter the FIFO would not be listed.
        EXPECT_EQ(QDir(library.indexFolder())
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  QStringList{u"root_meta_info.json"_s})
            << what;
        // Played late, the next call meets the spoiled index before the
        // moment: the one round is enough.
        if (late) break;
      }
    }
  }
}

// A chain of `depth` folders named "d" under `folder`, each made from the
// one above it held open, so no path is ever longer than a name.
void makeDeepTree(const QString &folder, int depth) {
  // The level above is closed as soon as the one below is open, so at most two descriptors are in
  // use whatever the depth. Each call names just "d", so the total length of the path never
  // reaches the system.
  int at = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0);
  for (int level = 0; level < depth; ++level) {
    ASSERT_EQ(::mkdirat(at, "d", 0755), 0) << level;
    const int below = ::openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(at);
    ASSERT_GE(below, 0) << level;
    at = below;
  }
  ::close(at);
}

// Old drafts in the library that would make a removal run for ever or
// without bound: a tree deeper than the descriptors a process may hold,
// links that lead back up into it, and a folder of many entries. Each is
// replaced, the call ends, and what a link leads to is never touched.
TEST(JianyingDrafts, AnOldDraftDeepLoopedOrWideIsReplacedAndEnds) {
  struct Case {
    const char *what;
    std::function<void(const QString &old, const QString &outside)> make;
  };
  const Case cases[] = {
      {"30,000 folders deep", [](const QString &old, const QString &) { makeDeepTree(old, 30'000); }},
      {"links in a loop",
       [](const QString &old, const QString &outside) {
         QDir().mkpath(old + u"/sub"_s);
         // Following "self", "up" or "top" leads back into the tree without end, and "out" leads
         // to a folder that isn't the draft's. A removal has to delete all four as links.
         ASSERT_TRUE(QFile::link(u"."_s, old + u"/sub/self"_s));
         ASSERT_TRUE(QFile::link(u".."_s, old + u"/sub/up"_s));
         ASSERT_TRUE(QFile::link(old, old + u"/sub/top"_s));
         ASSERT_TRUE(QFile::link(outside, old + u"/out"_s));
       }},
      {"20,000 entries",
       [](const QString &old, const QString &) {
         QDir().mkpath(old + u"/wide"_s);
         for (int k = 0; k < 20'000; ++k) test::writeBytes(old + u"/wide/"_s + QString::number(k), QByteArray());
       }},
  };
  for (const Case &c : cases) {
    Library library;
    library.writeIndex({{"all_draft_store", {entry(u"片子"_s, library.root())}}});
    const QString old = library.root() + u"/片子"_s;
    QDir().mkpath(old);
    test::writeBytes(old + u"/draft_content.json"_s, "old draft");
    const QString outside = library.scratch() + u"/outside"_s;
    QDir().mkpath(outside);
    test::writeBytes(outside + u"/keep.txt"_s, "keep");
    c.make(old, outside);
    const QString draft = library.makeDraft(u"新"_s);
    // A guard against a hang, not a measure.
    test::await(library.drafts().install(u"片子"_s, draft), 240'000);
    // The old tree is neither in place nor parked under another name, so it was removed to the end
    // and not just moved aside.
    EXPECT_EQ(library.rootEntries(), QStringList{u"片子"_s}) << c.what;
    EXPECT_EQ(test::readBytes(old + u"/material/a.mp4"_s), "video") << c.what;
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{u"keep.txt"_s})
        << c.what;
    EXPECT_EQ(test::readBytes(outside + u"/keep.txt"_s), "keep") << c.what;
  }
}

// A draft to install that is deeper than a path may be long: the install
// ends with a sentence and the library stays as it was.
TEST(JianyingDrafts, ADraftDeeperThanAPathEndsWithASentence) {
  Library library;
  library.writeIndex({{"all_draft_store", {entry(u"片子"_s, library.root())}}});
  QDir().mkpath(library.root() + u"/片子"_s);
  test::writeBytes(library.root() + u"/片子/draft_content.json"_s, "old draft");
  const QByteArray index = test::readBytes(library.indexPath());
  const QString draft = library.makeDraft(u"新"_s);
  // Each level adds "/d", two bytes, so 3,000 of them pass the 4,096 bytes that Linux allows for a
  // path.
  makeDeepTree(draft + u"/material"_s, 3'000);  // 6,000 bytes of path
  QString outcome;
  // A guard against a hang, not a measure.
  outcome = failure([&] { test::await(library.drafts().install(u"片子"_s, draft), 240'000); });
  // Either the walk through the draft or the copy may meet the limit first, so both sentences are
  // accepted.
  EXPECT_TRUE(outcome.startsWith(u"读不了草稿文件夹 "_s) || outcome.startsWith(u"草稿拷不进草稿库 "_s))
      << outcome.toStdString();
  EXPECT_EQ(library.rootEntries(), QStringList{u"片子"_s});
  EXPECT_EQ(test::readBytes(library.root() + u"/片子/draft_content.json"_s), "old draft");
  EXPECT_EQ(test::readBytes(library.indexPath()), index);
  // Taken down here by the project's own removal, so that the cleanup of the temporary directory
  // doesn't face a tree with paths this long.
  EXPECT_EQ(removeTree(draft), std::nullopt);
}

// Uninstall writes the index first: an index the editor rewrote since the
// read refuses the write, and the draft's folder is still whole.
TEST(JianyingDrafts, AnUninstallRefusedByTheEditorsRewriteKeepsTheFolder) {
  Library library;
  library.writeIndex({{"all_draft_store", {entry(u"片子"_s, library.root())}}});
  QDir().mkpath(library.root() + u"/片子"_s);
  test::writeBytes(library.root() + u"/片子/draft_content.json"_s, "the draft");
  const QByteArray editorBytes = "{\"all_draft_store\": [], \"editor\": true}";
  std::atomic<bool> done = false;
  QString outcome;
  {
    const MomentHook hook([&](WriteMoment moment) {
      // Waits until the index's temporary file is written, so the editor's change falls between
      // the read and the last look.
      if (done || moment != WriteMoment::temporaryWritten || !writingTheIndex(library)) return;
      done = true;
      test::writeBytes(library.indexPath(), editorBytes);
    });
    outcome = failure([&] { test::await(library.drafts().uninstall(u"片子"_s)); });
  }
  ASSERT_TRUE(done);
  EXPECT_EQ(outcome, u"zu的草稿索引 "_s + library.indexPath() + kIndexChanged);
  // The editor's bytes carry a key of their own, so writing the older document over them would
  // show at once.
  EXPECT_EQ(test::readBytes(library.indexPath()), editorBytes);
  EXPECT_EQ(test::readBytes(library.root() + u"/片子/draft_content.json"_s), "the draft");
}

}  // namespace
}  // namespace q7
