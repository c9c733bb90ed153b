// What the settings pages say when the stored settings cannot be read or a
// change cannot be written, over a real preferences file.
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <functional>

#include "services/storage/file_preferences_store.h"
#include "settings_fixture.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;

using SettingsNoticesTest = test::SettingsCardTest;

// Each change made while the file cannot be written: the answer says so,
// the page's line says the change is not saved, the file keeps the old
// value; the next write that lands saves it and the line goes.
TEST_F(SettingsNoticesTest, AChangeThatCannotBeWrittenIsNotShownAsSaved) {
  struct Case {
    const char *name;
    std::function<QCoro::Task<QString>(SettingsProvider &)> change;
    const char *storedKey;
  };
  const Case cases[] = {
      {"auto mode", [](SettingsProvider &s) { return s.setAutoApproveAsync(true); }, "q7.settings.auto_approve"},
      {"project folder", [](SettingsProvider &s) { return s.setProjectDirAsync(u"/work/p"_s); },
       "q7.settings.project_dir"},
      {"theme", [](SettingsProvider &s) { return s.setThemeModeAsync(2); }, "q7.settings.theme_mode"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(settings->unsavedNotice(), QString());
    files.breakFile();
    QSignalSpy changed(settings.get(), &SettingsProvider::changed);
    const QString answer = await(c.change(*settings));
    EXPECT_FALSE(answer.isEmpty());
    EXPECT_GT(changed.count(), 0);
    // What happened, in Chinese: the system's own words only short, in
    // brackets.
    EXPECT_EQ(settings->unsavedNotice(), u"刚才的改动没有保存：设置文件 "_s + files.filePath() +
                                             u" 写不进去：同名的是一个文件夹（rename: Is a directory）。"_s
                                             u"只在这次运行里有效，重启后会回到上次保存的设置。"_s);
    files.mendFile();
    EXPECT_FALSE(files.fileBytes().contains(c.storedKey));

    // Any write that lands carries the change with it.
    EXPECT_EQ(await(settings->setUnattendedPricePerMillionAsync(1)), QString());
    EXPECT_EQ(settings->unsavedNotice(), QString());
    EXPECT_TRUE(files.fileBytes().contains(c.storedKey)) << files.fileBytes().toStdString();
  }
}

// The notice names the file the unreadable one was renamed to, as done.
TEST(SettingsLoadNoticeTest, AFileThatIsNoJsonIsSaidAndKept) {
  struct Case {
    const char *name;
    QByteArray bytes;
    bool said;
  };
  const Case cases[] = {
      {"cut off", R"({"q7.settings.provider_id":)", true},
      {"a list", R"(["q7.settings.provider_id"])", true},
      {"sound", R"({"q7.settings.provider_id":"kimi"})", false},
      {"missing", QByteArray(), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"preferences.json"_s);
    if (!c.bytes.isNull()) {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(c.bytes);
    }
    auto store = std::make_shared<SettingsStore>(
        std::make_shared<Preferences>(await(FilePreferencesStore::open(dir.path()))));
    SettingsProvider provider(std::make_shared<SecureStore>(std::make_shared<test::HeldKeyBackend>()), store);
    ASSERT_TRUE(test::pumpUntil([&] { return !provider.keyLoading(); }));
    if (!c.said) {
      EXPECT_EQ(provider.preferencesNotice(), QString());
      continue;
    }
    const QStringList aside = QDir(dir.path()).entryList({u"preferences.json.unreadable-*"_s});
    ASSERT_EQ(aside.size(), 1);
    const QString notice = provider.preferencesNotice();
    EXPECT_TRUE(notice.startsWith(u"设置文件 "_s + path + u" 读不出来（"_s)) << notice.toStdString();
    EXPECT_TRUE(notice.endsWith(u"启动时已改名为 "_s + dir.filePath(aside[0]) + u"，留在同一个文件夹里。"_s))
        << notice.toStdString();
    EXPECT_FALSE(notice.contains(u"<"_s) || notice.contains(u"时间"_s)) << notice.toStdString();
    EXPECT_EQ(provider.providerId(), u"deepseek"_s);  // the default
    // The notice stays for the run.
    EXPECT_EQ(await(provider.setAutoApproveAsync(true)), QString());
    EXPECT_EQ(QDir(dir.path()).entryList({u"preferences.json.unreadable-*"_s}).size(), 1);
    EXPECT_EQ(provider.preferencesNotice(), notice);
    await(store->settled());
  }
}

}  // namespace
}  // namespace q7
