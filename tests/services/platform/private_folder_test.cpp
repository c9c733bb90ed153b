/*
 * Runs ensurePrivateFolder on real paths: nullopt means the folder may be used, a string is the
 * reason for refusing it. After each success the tests read the mode back from disk, so a folder
 * accepted but left open to others still fails.
 */
#include "services/platform/private_folder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

mode_t modeOf(const QString &path) {
  // Zeroed, so a path lstat cannot read gives mode 0, which never equals 0700.
  struct stat info {};
  ::lstat(QFile::encodeName(path).constData(), &info);
  // The mask keeps the setuid, setgid and sticky bits, so a stray one breaks the comparison too.
  return info.st_mode & 07777;
}

TEST(PrivateFolder, DefaultIsPerUserInTheTemporaryFolder) {
  EXPECT_EQ(defaultScriptFolderPath(), QDir(QDir::tempPath()).filePath(u"q7-code-"_s + QString::number(::geteuid())));
}

TEST(PrivateFolder, CreatedPrivateAndLooseRightsNarrowed) {
  QTemporaryDir root;
  // Neither a nor b exists yet, so the missing parents have to be made as well.
  const QString fresh = root.filePath(u"a/b/q7-code"_s);
  EXPECT_EQ(ensurePrivateFolder(fresh), std::nullopt);
  EXPECT_EQ(modeOf(fresh), 0700u);

  const QString loose = root.filePath(u"loose"_s);
  ASSERT_TRUE(QDir().mkdir(loose));
  // Set by chmod because the umask would trim the rights mkdir gives.
  ASSERT_EQ(::chmod(QFile::encodeName(loose).constData(), 0777), 0);
  EXPECT_EQ(ensurePrivateFolder(loose), std::nullopt);
  EXPECT_EQ(modeOf(loose), 0700u);
}

TEST(PrivateFolder, RefusesWhatAnotherUserCouldSwap) {
  QTemporaryDir root;
  const QString target = root.filePath(u"elsewhere"_s);
  ASSERT_TRUE(QDir().mkdir(target));
  const QString link = root.filePath(u"linked"_s);
  ASSERT_TRUE(QFile::link(target, link));
  const QString planted = root.filePath(u"planted"_s);
  QFile file(planted);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  // Another user's folder: one given to nobody when we are root, else a
  // folder root owns.
  QString foreign = u"/usr"_s;
  if (::geteuid() == 0) {
    foreign = root.filePath(u"foreign"_s);
    ASSERT_TRUE(QDir().mkdir(foreign));
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
  }

  // The link leads to a folder of our own, so its refusal must come from being a link.
  for (const QString &path : {link, planted, foreign}) {
    const auto refusal = ensurePrivateFolder(path);
    ASSERT_TRUE(refusal.has_value()) << path.toStdString();
    EXPECT_TRUE(refusal->contains(u"不是当前用户自己的文件夹"_s)) << refusal->toStdString();
  }
}

}  // namespace
}  // namespace q7
