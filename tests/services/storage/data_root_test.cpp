#include "services/storage/data_root.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "services/storage/file_preferences_store.h"
#include "services/storage/folder_provider.h"
#include "services/storage/preferences.h"
#include "storage_test_support.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;

// Puts the process's folder provider and preferences back after each test.
class DataRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    saved = folderProvider();
  }
  void TearDown() override {
    replaceFolderProvider(saved);
    Preferences::resetInstance();
  }

  QTemporaryDir home;
  std::shared_ptr<const FolderProvider> saved;
};

TEST_F(DataRootTest, OnlyAUserdataFolderTheUserMadeMakesACopyPortable) {
  // A program run from a build or shared folder keeps its data elsewhere.
  const QString nested = home.filePath(u"apps/q7"_s);
  EXPECT_EQ(await(tryPreparePortableRoot(nested)), std::nullopt);
  EXPECT_FALSE(QFileInfo::exists(nested + u"/userdata"_s));
  EXPECT_FALSE(await(installPortableDataRoot(nested)));
  EXPECT_EQ(folderProvider(), saved);

  // A folder made by the user, with data in it, is used as it is, and only
  // its owner may look inside.
  ASSERT_TRUE(QDir().mkpath(nested + u"/userdata"_s));
  ASSERT_TRUE(QFile::setPermissions(nested + u"/userdata"_s, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                 QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                                 QFileDevice::ExeOther));
  QFile kept(nested + u"/userdata/q7.db"_s);
  ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
  kept.close();
  const std::optional<QString> root = await(tryPreparePortableRoot(nested));
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, nested + u"/userdata"_s);
  EXPECT_TRUE(kept.exists());
  EXPECT_EQ(QDir(*root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{u"q7.db"_s});
  EXPECT_EQ(test::modeOf(*root), 0700);
}

TEST_F(DataRootTest, AFileNamedUserdataRefusesPortableMode) {
  QFile blocker(home.filePath(u"userdata"_s));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();

  EXPECT_EQ(await(tryPreparePortableRoot(home.path())), std::nullopt);
  EXPECT_FALSE(await(installPortableDataRoot(home.path())));
  EXPECT_EQ(folderProvider(), saved);
  EXPECT_EQ(folderProvider()->supportFolder(), PlatformFolderProvider().supportFolder());
}

TEST_F(DataRootTest, PortableModeMovesDataAndPreferencesButNotTheTemporaryFolder) {
  const QString root = home.filePath(u"userdata"_s);
  ASSERT_TRUE(QDir().mkpath(root));
  ASSERT_TRUE(await(installPortableDataRoot(home.path())));

  const auto provider = std::dynamic_pointer_cast<const PortableFolderProvider>(folderProvider());
  ASSERT_TRUE(provider);
  EXPECT_EQ(provider->replaced(), saved);
  EXPECT_EQ(provider->supportFolder(), root);
  EXPECT_EQ(provider->tempFolder(), saved->tempFolder());

  std::shared_ptr<Preferences> preferences = await(Preferences::instance());
  const auto store = std::dynamic_pointer_cast<FilePreferencesStore>(preferences->store());
  ASSERT_TRUE(store);
  EXPECT_EQ(store->filePath(), root + u"/preferences.json"_s);
  EXPECT_EQ(await(preferences->set(u"settings.project_dir"_s, u"/p"_s)), std::nullopt);
  EXPECT_TRUE(QFileInfo::exists(root + u"/preferences.json"_s));
  EXPECT_EQ(test::modeOf(root + u"/preferences.json"_s), 0600);
  // Later callers share the one loaded copy.
  EXPECT_EQ(await(Preferences::instance()), preferences);
}

// Starts at once on one portable copy (a user's double click that went
// through ten times) each prove the folder writable: no start's probe is
// another's, so every one of them finds the folder, and none is left in it.
TEST_F(DataRootTest, StartsAtOnceAllFindThePortableFolder) {
  const QString root = home.filePath(u"userdata"_s);
  ASSERT_TRUE(QDir().mkpath(root));
  constexpr int kStarts = 8;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::vector<QCoro::Task<std::optional<QString>>> starts;
    for (int i = 0; i < kStarts; ++i) starts.push_back(tryPreparePortableRoot(home.path()));
    for (auto &start : starts) EXPECT_EQ(await(std::move(start)), std::optional(root));
  }
  EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

}  // namespace
}  // namespace q7
