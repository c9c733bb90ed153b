#include "core/files/file_policy.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <map>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

const QString kSystemTail = u" 里面，我不会往里写东西。换个位置——用户自己的桌面、文档、或者项目目录都行。"_s;

// A Windows disk as text: existing folders, and junctions by their target.
DiskProbe windowsDisk(std::map<QString, QString> existing) {
  return [existing = std::move(existing)](const QString &path) -> DiskEntry {
    const auto found = existing.find(path.toLower());
    if (found == existing.end()) return {};
    return {DiskEntry::Kind::found, found->second};
  };
}

TEST(FilePolicy, WindowsRoots) {
  const Environment env = {{u"SYSTEMROOT"_s, u"C:\\WINDOWS"_s},
                           {u"windir"_s, u"C:\\WINDOWS"_s},
                           {u"ProgramFiles"_s, u"C:\\Program Files"_s},
                           {u"ProgramFiles(x86)"_s, QString()},
                           {u"ProgramData"_s, u"C:\\ProgramData"_s}};
  EXPECT_EQ(FilePolicy::standard(env, PathStyle::windows).protectedRoots(),
            (QStringList{u"C:\\WINDOWS"_s, u"C:\\WINDOWS"_s, u"C:\\Program Files"_s, u"C:\\ProgramData"_s}));
  EXPECT_EQ(FilePolicy::standard({{u"PATH"_s, u"x"_s}}, PathStyle::windows).protectedRoots(),
            (QStringList{u"C:\\Windows"_s, u"C:\\Program Files"_s, u"C:\\ProgramData"_s}));
}

TEST(FilePolicy, WindowsChecks) {
  const FilePolicy policy = FilePolicy::standard({}, PathStyle::windows,
                                                 windowsDisk({{u"c:\\windows"_s, u"C:\\Windows"_s},
                                                              {u"c:\\data"_s, u"C:\\data"_s},
                                                              {u"d:\\link"_s, u"C:\\Windows"_s}}));
  struct Case {
    QString path;
    std::optional<QString> refusal;
  };
  const std::vector<Case> cases = {
      {u"C:\\WINDOWS\\System32\\x.dll"_s,
       u"`C:\\WINDOWS\\System32\\x.dll` 在系统目录 `C:\\Windows`"_s + kSystemTail},
      {u"C:\\Windows"_s, u"`C:\\Windows` 在系统目录 `C:\\Windows`"_s + kSystemTail},
      {u"C:\\Windowsfoo\\x"_s, std::nullopt},
      {u"C:\\data\\file.txt"_s, std::nullopt},
      {u"C:\\data\\file.txt:hidden"_s,
       u"`C:\\data\\file.txt:hidden` 带冒号，这是 NTFS 的备用数据流（ADS）——写进去的内容用户在资源管理器里看不到、也删不掉，不写。"_s},
      {u"\\\\.\\PhysicalDrive0"_s, u"`\\\\.\\PhysicalDrive0` 是设备路径，不是普通文件，我不碰。"_s},
      {u"\\\\?\\C:\\data\\x"_s, std::nullopt},
      // A junction to the system folder, and a name below it that does not
      // exist yet: the message names the root on disk.
      {u"D:\\link\\new\\file.txt"_s, u"`D:\\link\\new\\file.txt` 在系统目录 `C:\\Windows`"_s + kSystemTail},
  };
  for (const auto &c : cases) EXPECT_EQ(policy.refuseWrite(c.path), c.refusal) << c.path.toStdString();

  EXPECT_EQ(policy.refuseRead(u"\\\\.\\PhysicalDrive0"_s), policy.refuseWrite(u"\\\\.\\PhysicalDrive0"_s));
  EXPECT_FALSE(policy.refuseRead(u"C:\\data\\file.txt:hidden"_s));
  EXPECT_FALSE(policy.refuseRead(u"C:\\Windows\\win.ini"_s));
  EXPECT_EQ(policy.realizeOnDisk(u"D:\\link\\a\\b"_s), u"C:\\Windows\\a\\b"_s);
  EXPECT_EQ(policy.realizeOnDisk(u"E:\\nowhere\\x"_s), u"E:\\nowhere\\x"_s);
}

TEST(FilePolicy, SameOrInside) {
  struct Case {
    QString path, root;
    bool inside;
  };
  const std::vector<Case> cases = {
      {u"C:\\a\\b"_s, u"c:\\A\\"_s, true},   {u"C:\\ab"_s, u"C:\\a"_s, false}, {u"C:\\"_s, u"c:\\"_s, true},
      {u"C:\\x"_s, u"C:\\"_s, true},        {u"/etc/x"_s, u"/etc/"_s, true},  {u"/ETC/x"_s, u"/etc"_s, false},
      {u"/etcx"_s, u"/etc"_s, false},       {u"/anything"_s, u""_s, false},  {u"/x"_s, u"/"_s, true},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(isSameOrInside(c.path, c.root), c.inside) << c.path.toStdString() << " in " << c.root.toStdString();
  }
}

class PosixPolicy : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  FilePolicy policy = FilePolicy::standard({}, PathStyle::posix);
  QString at(const QString &name) const { return dir.filePath(name); }
};

TEST_F(PosixPolicy, LinksIntoSystemFoldersAreFollowed) {
  ASSERT_TRUE(QFile::link(u"/etc"_s, at(u"link"_s)));
  ASSERT_TRUE(QFile::link(u"/etc/q7-not-there"_s, at(u"dangling"_s)));
  ASSERT_TRUE(QDir().mkpath(at(u"work"_s)));

  const QString through = at(u"link/new/x"_s);
  EXPECT_EQ(policy.refuseWrite(through), u'`' + through + u"` 在系统目录 `/etc`"_s + kSystemTail);
  EXPECT_EQ(policy.realizeOnDisk(through), u"/etc/new/x"_s);
  EXPECT_EQ(policy.refuseWrite(at(u"dangling"_s)), u'`' + at(u"dangling"_s) + u"` 在系统目录 `/etc`"_s + kSystemTail);
  EXPECT_EQ(policy.refuseWrite(u"/etc/passwd"_s), u"`/etc/passwd` 在系统目录 `/etc`"_s + kSystemTail);

  EXPECT_FALSE(policy.refuseWrite(at(u"work/new/deeper/file.txt"_s)));
  EXPECT_FALSE(policy.refuseWrite(at(u"link-less"_s)));
  EXPECT_FALSE(policy.refuseWrite(u"/etcetera/x"_s));
  EXPECT_FALSE(policy.refuseRead(u"/etc/passwd"_s));
}

// Links that lead round in a loop lead nowhere: no path to judge, so both
// questions are refused, whether the loop is the path or a folder above it.
TEST_F(PosixPolicy, LinkLoopsCannotBeResolved) {
  ASSERT_TRUE(QFile::link(at(u"self"_s), at(u"self"_s)));
  ASSERT_TRUE(QFile::link(at(u"pong"_s), at(u"ping"_s)));
  ASSERT_TRUE(QFile::link(at(u"ping"_s), at(u"pong"_s)));
  for (const QString &path : {at(u"self"_s), at(u"ping"_s), at(u"self/new/x.txt"_s)}) {
    EXPECT_EQ(policy.realizeOnDisk(path), std::nullopt) << path.toStdString();
    EXPECT_EQ(policy.refuseWrite(path), linkLoopRefusal(path));
    EXPECT_EQ(policy.refuseRead(path), linkLoopRefusal(path));
  }
  EXPECT_EQ(linkLoopRefusal(u"/a"_s), u"`/a` 的符号链接绕成了一个圈，最后指不到任何文件或目录——这个路径解析不出来，我不碰。"_s);
  // A long chain that ends somewhere is no loop.
  ASSERT_TRUE(QFile::link(at(u"end.txt"_s), at(u"hop0"_s)));
  for (int i = 1; i < 20; ++i)
    ASSERT_TRUE(QFile::link(at(u"hop"_s + QString::number(i - 1)), at(u"hop"_s + QString::number(i))));
  EXPECT_EQ(policy.realizeOnDisk(at(u"hop19"_s)), at(u"end.txt"_s));
}

// What cannot be judged is refused, never passed on as it was written: a
// chain past the kernel's 40 links (which the system cannot open either,
// whether it ends at a file or nowhere), and more missing names below what
// exists than the walk follows, where a link above could lead anywhere.
TEST_F(PosixPolicy, PathsPastTheWalksLimitsAreRefused) {
  const auto chain = [this](const QString &prefix, const QString &end, int links) {
    QString previous = end;
    for (int i = 1; i <= links; ++i) {
      const QString hop = at(prefix + QString::number(i));
      EXPECT_TRUE(QFile::link(previous, hop));
      previous = hop;
    }
    return previous;
  };
  QFile file(at(u"real.txt"_s));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  EXPECT_EQ(policy.realizeOnDisk(chain(u"ok"_s, at(u"real.txt"_s), 40)), at(u"real.txt"_s));
  for (const QString &path : {chain(u"found"_s, at(u"real.txt"_s), 41), chain(u"nowhere"_s, at(u"none.txt"_s), 41),
                              chain(u"under"_s, dir.path(), 41) + u"/new.txt"_s}) {
    EXPECT_EQ(realizePath(path).problem, Unresolvable::tooManyLinks) << path.toStdString();
    EXPECT_EQ(policy.refuseWrite(path), unresolvableRefusal(path, Unresolvable::tooManyLinks));
    EXPECT_EQ(policy.refuseRead(path), unresolvableRefusal(path, Unresolvable::tooManyLinks));
  }
  EXPECT_EQ(unresolvableRefusal(u"/a"_s, Unresolvable::tooManyLinks),
            u"`/a` 要经过的符号链接一层套一层，超过了系统允许的 40 层——系统自己都打不开这个路径，我也不碰。"_s);

  ASSERT_TRUE(QFile::link(u"/etc"_s, at(u"L"_s)));
  QString deep = at(u"L"_s);
  for (int i = 0; i < 64; ++i) deep += u"/d"_s + QString::number(i);
  EXPECT_EQ(policy.refuseWrite(deep), u'`' + deep + u"` 在系统目录 `/etc`"_s + kSystemTail);
  deep += u"/f.txt"_s;
  EXPECT_EQ(realizePath(deep).problem, Unresolvable::tooDeep);
  EXPECT_EQ(policy.refuseWrite(deep), unresolvableRefusal(deep, Unresolvable::tooDeep));
  EXPECT_EQ(unresolvableRefusal(u"/a"_s, Unresolvable::tooDeep),
            u"`/a` 底下还不存在的层级太多（超过 64 层），判断不了它最后落在哪里，我不碰。"_s);
}

// A dangling link whose target another program makes while the walk
// follows it is no chain past the system's 40 links: the walk begins again
// and finds the target; a path that keeps changing says so.
TEST(FilePolicyRaces, ATargetMadeMeanwhileIsNoChainTooLong) {
  const auto racing = [](int flips) {
    auto asked = std::make_shared<int>(0);
    return DiskProbe([asked, flips](const QString &path) -> DiskEntry {
      if (path == u"/w/target"_s) return {DiskEntry::Kind::found, u"/w/target"_s};
      if (path != u"/w/link"_s) return {};
      // The link dangles on its first look of each walk, while the target
      // is made (and, for `flips` walks, removed again before the next).
      const bool first = (*asked)++ % 2 == 0;
      const bool madeForGood = *asked > 2 * flips;
      if (first && !madeForGood) return {DiskEntry::Kind::danglingLink, u"/w/target"_s};
      return {DiskEntry::Kind::found, u"/w/target"_s};
    });
  };
  const RealizedPath once = realizePath(u"/w/link/new.txt"_s, racing(1));
  EXPECT_FALSE(once.problem);
  EXPECT_EQ(once.path, u"/w/target/new.txt"_s);
  EXPECT_EQ(realizePath(u"/w/link"_s, racing(100)).problem, Unresolvable::moving);
  EXPECT_EQ(unresolvableRefusal(u"/a"_s, Unresolvable::moving),
            u"`/a` 在判断的那一刻一直在变（符号链接指向的东西一会儿有一会儿没有），判断不了它最后落在哪里，这次没碰。"
            u"过一会儿再试；还这样就告诉用户。"_s);
}

TEST_F(PosixPolicy, MergedUsrFoldersAreNamedByTheirPlaceOnDisk) {
  const QString bin = QFileInfo(u"/bin"_s).canonicalFilePath();
  ASSERT_FALSE(bin.isEmpty());
  EXPECT_EQ(policy.refuseWrite(u"/bin/q7-new"_s), u"`/bin/q7-new` 在系统目录 `"_s + bin + u'`' + kSystemTail);
}

TEST_F(PosixPolicy, DeviceTreesAreRefused) {
  ASSERT_TRUE(QFile::link(u"/proc/self"_s, at(u"proc-link"_s)));
  const QString device = u" 是设备路径，不是普通文件，我不碰。"_s;
  for (const QString &path : {u"/dev/sda"_s, u"/proc/self/mem"_s, u"/sys"_s}) {
    EXPECT_EQ(policy.refuseRead(path), u'`' + path + u'`' + device);
    EXPECT_EQ(policy.refuseWrite(path), u'`' + path + u'`' + device);
  }
  EXPECT_EQ(policy.refuseWrite(at(u"proc-link/environ"_s)), u'`' + at(u"proc-link/environ"_s) + u'`' + device);
  // Reading follows links too: a name in a user folder may lead to a device.
  ASSERT_TRUE(QFile::link(u"/proc/self/environ"_s, at(u"env"_s)));
  ASSERT_TRUE(QFile::link(u"/dev/zero"_s, at(u"zeros"_s)));
  for (const QString &path : {at(u"proc-link/environ"_s), at(u"env"_s), at(u"zeros"_s)}) {
    EXPECT_EQ(policy.refuseRead(path), u'`' + path + u'`' + device);
  }
  EXPECT_FALSE(policy.refuseRead(u"/devices/x"_s));
  // No stream check on POSIX: a colon is an ordinary character.
  EXPECT_FALSE(policy.refuseWrite(at(u"a:b.txt"_s)));
}

}  // namespace
}  // namespace q7
