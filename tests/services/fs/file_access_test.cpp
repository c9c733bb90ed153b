/*
 * Checks how the home folder is picked from an environment map, then builds the whole bundle over
 * a temporary home and asks its resolver, write policy and backup store about concrete paths.
 */
#include "services/fs/file_access.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

TEST(FileAccess, HomeFolderComesFromTheStylesVariable) {
  // The upper-case entries are present but empty, so each style must pass over them and take the
  // other spelling.
  const Environment env = {{u"HOME"_s, QString()},   {u"home"_s, u"/home/other"_s},
                           {u"USERPROFILE"_s, QString()}, {u"UserProfile"_s, u"C:\\Users\\u"_s}};
  EXPECT_EQ(homeFolderOf(env, PathStyle::posix), u"/home/other"_s);
  EXPECT_EQ(homeFolderOf(env, PathStyle::windows), u"C:\\Users\\u"_s);
  // HOME alone means nothing to the Windows style: the answer is empty.
  EXPECT_EQ(homeFolderOf({{u"HOME"_s, u"/h"_s}}, PathStyle::windows), u""_s);
}

TEST(FileAccess, BuildsTheBundleOverTheEnvironment) {
  QTemporaryDir dir;
  const QString home = dir.filePath(u"home"_s);
  ASSERT_TRUE(QDir().mkpath(home + u"/下载/x"_s));
  const QString data = dir.filePath(u"data"_s);

  const FileAccess access = test::await(createFileAccess(data, {{u"HOME"_s, home}, {u"PROJ"_s, u"/srv/p"_s}}));
  EXPECT_EQ(access.resolver.home(), home);
  EXPECT_EQ(access.resolver.resolve(u"~/a.txt"_s), home + u"/a.txt"_s);
  // Resolves under home because that folder was made above; 桌面 was not, so it throws.
  EXPECT_EQ(access.resolver.resolve(u"下载/a.zip"_s), home + u"/下载/a.zip"_s);
  EXPECT_EQ(access.resolver.resolve(u"%PROJ%/x"_s), u"/srv/p/x"_s);
  EXPECT_THROW(access.resolver.resolve(u"桌面/a"_s), PathResolveException);
  EXPECT_TRUE(access.policy.refuseWrite(u"/etc/q7-test"_s));
  EXPECT_FALSE(access.policy.refuseWrite(home + u"/a.txt"_s));
  EXPECT_EQ(access.backups->folder(), QDir(data).filePath(u"backups"_s));
}

}  // namespace
}  // namespace q7
