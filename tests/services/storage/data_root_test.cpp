#include "services/storage/data_root.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "services/storage/file_preferences_store.h"
#include "services/storage/folder_provider.h"
#include "services/storage/preferences.h"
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

TEST_F(DataRootTest, PreparesUserdataBesideTheProgramAndLeavesNoProbe) {
  const QString nested = home.filePath(u"apps/q7"_s);
  const std::optional<QString> root = await(tryPreparePortableRoot(nested));
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, nested + u"/userdata"_s);
  EXPECT_TRUE(QFileInfo(*root).isDir());
  EXPECT_EQ(QDir(*root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});

  // An existing folder with data in it is used as it is.
  QFile kept(*root + u"/q7.db"_s);
  ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
  kept.close();
  EXPECT_EQ(await(tryPreparePortableRoot(nested)), root);
  EXPECT_TRUE(kept.exists());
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
  ASSERT_TRUE(await(installPortableDataRoot(home.path())));
  const QString root = home.filePath(u"userdata"_s);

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
  // Later callers share the one loaded copy.
  EXPECT_EQ(await(Preferences::instance()), preferences);
}

}  // namespace
}  // namespace q7
