/*
 * Tests how a folder is listed, from reading a filter text to finding the folder above. The
 * filter, matching and parent checks work on strings alone, while the listing tests build real
 * folders in a temporary directory that is removed when the test ends. One helper fills those
 * folders and the other flattens a listing to names, so order and kind are compared in one step.
 */
#include "core/view/folder_listing.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

namespace q7::view {
namespace {

using namespace Qt::StringLiterals;

// Marks folders with a trailing slash, so an expected list tells them from files: the folder zeta
// reads as "zeta/".
QStringList names(const FolderListing &listing) {
  QStringList out;
  for (const FolderEntry &entry : listing.entries) out << (entry.folder ? entry.name + u'/' : entry.name);
  return out;
}

// A failed open leaves only this helper; the calling test goes on. The file closes as it goes out
// of scope, so its bytes are written before a listing reads the size.
void write(const QDir &dir, const QString &name, const QByteArray &bytes = "x") {
  QFile file(dir.filePath(name));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// The last pair of brackets holds the patterns: "Logs (2024) (*.log)" gives *.log and keeps "Logs
// (2024)" as its label. Without brackets the whole text serves as both patterns and label.
TEST(FolderListing, NameFiltersAsTheDesktopWritesThem) {
  const struct {
    QString filter;
    QStringList patterns;
    QString label;
  } cases[] = {
      {u"图片 (*.png *.jpg)"_s, {u"*.png"_s, u"*.jpg"_s}, u"图片"_s},
      {u"所有文件 (*)"_s, {u"*"_s}, u"所有文件"_s},
      {u"*.txt *.md"_s, {u"*.txt"_s, u"*.md"_s}, u"*.txt *.md"_s},
      {u"Logs (2024) (*.log)"_s, {u"*.log"_s}, u"Logs (2024)"_s},
      {u""_s, {}, u""_s},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(namePatterns(c.filter), c.patterns) << c.filter.toStdString();
    EXPECT_EQ(nameFilterLabel(c.filter), c.label) << c.filter.toStdString();
  }
}

TEST(FolderListing, PatternsMatchWholeNamesIgnoringCase) {
  const QStringList pictures{u"*.png"_s, u"*.jpg"_s};
  EXPECT_TRUE(nameMatches(u"a.png"_s, pictures));
  EXPECT_TRUE(nameMatches(u"照片.JPG"_s, pictures));
  EXPECT_FALSE(nameMatches(u"a.png.txt"_s, pictures));
  EXPECT_FALSE(nameMatches(u"png"_s, pictures));
  EXPECT_TRUE(nameMatches(u"anything"_s, {u"*"_s}));
  // No patterns at all means no filter, so the name matches.
  EXPECT_TRUE(nameMatches(u"anything"_s, {}));
}

TEST(FolderListing, FoldersFirstThenMatchingFilesInReadingOrder) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QDir dir(root.path());
  for (const char *folder : {"zeta", "Alpha", ".hidden-folder"}) ASSERT_TRUE(dir.mkdir(QString::fromLatin1(folder)));
  write(dir, u"图10.png"_s, QByteArray(2048, 'p'));
  write(dir, u"图2.png"_s);
  write(dir, u"B.PNG"_s);
  write(dir, u"notes.txt"_s);
  // Matches *.png, so its absence below comes from the leading dot.
  write(dir, u".secret.png"_s);

  // Alpha and zeta are listed though they do not match: patterns sift files, not folders.
  const FolderListing pictures = listFolder(root.path(), {u"*.png"_s});
  EXPECT_TRUE(pictures.error.isEmpty());
  EXPECT_EQ(pictures.folder, QDir(root.path()).absolutePath());
  // Chinese collation, as the interface reads: numbers as numbers, case
  // ignored, Han names before Latin ones.
  EXPECT_EQ(names(pictures), (QStringList{u"Alpha/"_s, u"zeta/"_s, u"图2.png"_s, u"图10.png"_s, u"B.PNG"_s}));
  const FolderEntry &large = pictures.entries[3];
  EXPECT_EQ(large.size, 2048);
  EXPECT_EQ(large.path, dir.filePath(u"图10.png"_s));

  EXPECT_EQ(names(listFolder(root.path(), {u"*"_s})),
            (QStringList{u"Alpha/"_s, u"zeta/"_s, u"图2.png"_s, u"图10.png"_s, u"B.PNG"_s, u"notes.txt"_s}));
  // The path is cleaned, so a folder reached through ".." reads as itself.
  EXPECT_EQ(listFolder(dir.filePath(u"zeta/.."_s), {}).folder, pictures.folder);
}

TEST(FolderListing, AFolderThatCannotBeReadSaysSo) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const FolderListing gone = listFolder(QDir(root.path()).filePath(u"gone"_s), {});
  EXPECT_TRUE(gone.entries.empty());
  EXPECT_EQ(gone.error, u"这个文件夹不在了"_s);

  const QDir dir(root.path());
  ASSERT_TRUE(dir.mkdir(u"closed"_s));
  write(QDir(dir.filePath(u"closed"_s)), u"inside.txt"_s);
  QFile::setPermissions(dir.filePath(u"closed"_s), QFileDevice::WriteOwner);
  const FolderListing closed = listFolder(dir.filePath(u"closed"_s), {});
  // Access comes back before the skip and the expectations, so the temporary directory can be
  // removed on either path.
  QFile::setPermissions(dir.filePath(u"closed"_s), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // Root reads every folder whatever its permissions.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  EXPECT_TRUE(closed.entries.empty());
  EXPECT_EQ(closed.error, u"这个文件夹打不开，没有读的权限"_s);
}

TEST(FolderListing, TheFolderAboveEndsAtTheRoot) {
  EXPECT_EQ(parentFolder(u"/home/user/docs"_s), u"/home/user"_s);
  EXPECT_EQ(parentFolder(u"/home/user/docs/"_s), u"/home/user"_s);
  EXPECT_EQ(parentFolder(u"/home"_s), u"/"_s);
  EXPECT_EQ(parentFolder(u"/"_s), u""_s);
}

}  // namespace
}  // namespace q7::view
