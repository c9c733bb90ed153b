// The file picker's folder: read on the shared workers, the last folder or
// filter asked for wins over listings still under way, and the picker's
// choices (up, a folder's URL, a file's URL) name what the rows show.
#include "providers/folder_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::pumpUntil;

QStringList rows(const FolderModel &model) {
  QStringList out;
  for (int row = 0; row < model.rowCount(); ++row) {
    const QModelIndex index = model.index(row);
    out << model.data(index, FolderModel::nameRole).toString() +
               (model.data(index, FolderModel::folderRole).toBool() ? u"/"_s
                                                                    : u" "_s + model.data(index, FolderModel::sizeRole).toString());
  }
  return out;
}

class FolderModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(dir.mkpath(u"photos/old"_s));
    write(u"photos/sea.jpg"_s, QByteArray(1536, 's'));
    write(u"photos/notes.md"_s, "# notes");
    write(u"readme.txt"_s, "hello");
  }
  void write(const QString &name, const QByteArray &bytes) {
    QFile file(dir.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  bool settled(const FolderModel &model) {
    return pumpUntil([&] { return !model.loading(); });
  }

  QTemporaryDir root;
  QDir dir{root.path()};
};

TEST_F(FolderModelTest, ListsAFolderAndFiltersItsFiles) {
  FolderModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.setNameFilters({u"图片 (*.png *.jpg)"_s, u"所有文件 (*)"_s});
  EXPECT_EQ(model.filterLabels(), (QStringList{u"图片"_s, u"所有文件"_s}));
  model.open(dir.filePath(u"photos"_s));
  ASSERT_TRUE(settled(model));
  EXPECT_EQ(model.folder(), dir.filePath(u"photos"_s));
  EXPECT_EQ(rows(model), (QStringList{u"old/"_s, u"sea.jpg 2 KB"_s}));
  EXPECT_TRUE(model.isFolderAt(0));
  EXPECT_FALSE(model.isFolderAt(1));
  EXPECT_EQ(model.urlAt(1), QUrl::fromLocalFile(dir.filePath(u"photos/sea.jpg"_s)));

  // The other filter lists the folder again.
  model.setFilterIndex(1);
  ASSERT_TRUE(settled(model));
  EXPECT_EQ(rows(model), (QStringList{u"old/"_s, u"notes.md 7 B"_s, u"sea.jpg 2 KB"_s}));

  // Up, and a folder's URL opens it as a path would.
  model.up();
  ASSERT_TRUE(settled(model));
  EXPECT_EQ(model.folder(), QDir(root.path()).absolutePath());
  EXPECT_EQ(rows(model), (QStringList{u"photos/"_s, u"readme.txt 5 B"_s}));
  model.open(model.urlAt(0).toString());
  ASSERT_TRUE(settled(model));
  EXPECT_EQ(model.folder(), dir.filePath(u"photos"_s));
  // "" opens the folder last shown.
  model.open(u""_s);
  ASSERT_TRUE(settled(model));
  EXPECT_EQ(model.folder(), dir.filePath(u"photos"_s));
}

TEST_F(FolderModelTest, TheLastFolderAskedForWins) {
  FolderModel model;
  // Asked one after the other before any listing ends: only the last one
  // may land, whatever order the workers finish in.
  for (int round = 0; round < 20; ++round) {
    model.open(dir.filePath(u"photos"_s));
    model.open(root.path());
  }
  ASSERT_TRUE(settled(model));
  EXPECT_EQ(model.folder(), QDir(root.path()).absolutePath());
  EXPECT_EQ(rows(model), (QStringList{u"photos/"_s, u"readme.txt 5 B"_s}));
  // Nothing arrives later to replace it.
  test::pump(200);
  EXPECT_EQ(model.folder(), QDir(root.path()).absolutePath());
}

TEST_F(FolderModelTest, AFolderThatIsGoneShowsWhyAndLetsTheUserGoUp) {
  FolderModel model;
  model.open(dir.filePath(u"nowhere"_s));
  ASSERT_TRUE(settled(model));
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.error(), u"这个文件夹不在了"_s);
  model.up();
  ASSERT_TRUE(settled(model));
  EXPECT_EQ(model.error(), u""_s);
  EXPECT_EQ(model.folder(), QDir(root.path()).absolutePath());
}

}  // namespace
}  // namespace q7
