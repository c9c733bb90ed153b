/*
 * Checks the glob tool in two ways: the files it finds against what Bash expands for the same
 * patterns, and the wording, order and notes of its answers on known trees. The tests build their
 * files in the fixture's scratch folder, call the tool through one helper and compare either the
 * answer's text or the paths picked out of it.
 */
#include "core/tools/builtin/glob_tool.h"

#include <gtest/gtest.h>

#include "file_tool_fixture.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

class Glob : public test::filetools::FileToolTest {
 protected:
  ToolResult glob(const QString &pattern, const QString &path, Json extra = Json::object()) {
    extra["pattern"] = toStd(pattern);
    extra["path"] = toStd(path);
    return call(tool, extra);
  }

  static QStringList listed(const ToolResult &result) {
    QStringList paths;
    // The leading slash tells a path from headings and notes, which works because the folders
    // searched here are absolute.
    for (const QString &line : result.content.split(u'\n'))
      if (line.startsWith(u'/')) paths << line;
    return paths;
  }

  // Set the modification time, so "newest first" has an order to show.
  void touch(const QString &path, int minutesAgo) {
    QFile file(path);
    // ReadWrite leaves the content alone, and a file time can be set only on an open file.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-60 * minutesAgo), QFileDevice::FileModificationTime));
  }

  GlobTool tool{resolver, policy};
};

TEST_F(Glob, FindsWhatBashGlobstarFinds) {
  for (const char *name : {"a.jpg", "b.PNG", "c.txt", ".hidden.png", "sub/d.jpg", "sub/deeper/e.Jpg", "docs/x.md",
                           "docs/a/b/y.MD", "docs/a/z.txt", "other/docs/w.md", "brace{x.txt", "sp ace/f g.md"}) {
    write(QString::fromUtf8(name), "x");
  }
  mkdir(u"empty"_s);
  // at() with an empty name ends in a slash; cutting it gives the root the form that Bash prints
  // as $PWD.
  const QString root = at(u""_s).chopped(1);
  for (const QString &pattern : {u"*.{jpg,png}"_s, u"**/*.{jpg,png}"_s, u"docs/**/*.md"_s, u"**/*.md"_s, u"**"_s,
                                 u"*/*.jpg"_s, u"?.txt"_s, u"**/?.md"_s, u"sub/**"_s, u"brace{x.txt"_s, u"**/f g.md"_s}) {
    // Bash expands the same pattern, case-free, dotfiles included; it names
    // folders too, which glob never lists.
    const QByteArray script = "shopt -s globstar nocaseglob dotglob nullglob; cd \"$1\"; for f in " +
                              QString(pattern).replace(u" "_s, u"\\ "_s).toUtf8() +
                              "; do [ -f \"$f\" ] && [ ! -L \"$f\" ] && printf '%s\\n' \"$PWD/$f\"; done; true";
    // The second "bash" becomes $0, which leaves root as $1. The script's closing "true" matters:
    // if the last file fails a test, the loop ends with status 1, and runProgram expects 0.
    const QSet<QString> expected = test::filetools::outputLines(test::filetools::runProgram(u"bash"_s, {u"-c"_s, QString::fromUtf8(script), u"bash"_s, root}));
    const QStringList found = listed(glob(pattern, root));
    EXPECT_EQ(QSet<QString>(found.begin(), found.end()), expected) << pattern.toStdString();
    // A set hides repeats, so the sizes are compared too: a file listed twice fails here.
    EXPECT_EQ(found.size(), expected.size()) << pattern.toStdString();
  }
}

TEST_F(Glob, Answers) {
  const QString old = write(u"p/old.md"_s, "");
  const QString mid = write(u"p/docs/mid.md"_s, "");
  const QString fresh = write(u"p/docs/a/fresh.md"_s, "");
  touch(old, 30);
  touch(mid, 20);
  touch(fresh, 10);
  EXPECT_EQ(glob(u"**/*.md"_s, at(u"p"_s)),
            ToolResult::success(u"找到 3 个文件（pattern: `**/*.md`，按修改时间从新到旧）：\n\n"_s + fresh + u'\n' + mid +
                                    u'\n' + old,
                                Json{{"count", 3}}));
  // Backslashes separate folders as slashes do, while the heading repeats the pattern as it was
  // given.
  EXPECT_EQ(glob(u"docs\\**\\*.md"_s, at(u"p"_s)).content,
            u"找到 2 个文件（pattern: `docs\\**\\*.md`，按修改时间从新到旧）：\n\n"_s + fresh + u'\n' + mid);
  // The note appears once the limit is reached, even though old.md is the only match.
  EXPECT_EQ(glob(u"old.md"_s, at(u"p"_s), {{"limit", 1}}).content,
            u"找到 1 个文件（pattern: `old.md`，按修改时间从新到旧）：\n\n"_s + old + u"\n（只列了前 1 个。把 pattern 写具体一点再找。）"_s);
  EXPECT_EQ(glob(u"*.txt"_s, at(u"p"_s)), ToolResult::success(u"在 `"_s + at(u"p"_s) + u"` 下没有匹配 `*.txt` 的文件。"_s));
  EXPECT_EQ(glob(u"docs"_s, at(u"p"_s)).ok, true);  // folders alone are never listed
  EXPECT_EQ(listed(glob(u"docs"_s, at(u"p"_s))), QStringList{});
  EXPECT_EQ(glob(u"*"_s, old), ToolResult::failure(u'`' + old + u"` 不是目录。glob 要从一个目录开始找。"_s));
  EXPECT_EQ(glob(u"*"_s, at(u"p/none"_s)).content.left(4), u"找不到 "_s);
}

// "No match" only of what was looked at: a walk stopped at its limit says
// how far it got.
TEST_F(Glob, AWalkStoppedAtItsLimitSaysSo) {
  const QStringList unlooked = treeOverTheWalkLimit(u"big"_s);
  ASSERT_EQ(unlooked.size(), 5);
  // File names carry a running number and are unique in the tree, so the pattern fits just this
  // one unlooked file and the answer must be empty.
  const QString name = unlooked.last().section(u'/', -1);
  const QString limitNote = u"（文件太多，只看了前 20000 个文件就停了，其余的没看；把 path 缩小到更具体的目录再找。）"_s;
  EXPECT_EQ(glob(u"**/"_s + name, at(u"big"_s)),
            ToolResult::success(u"在 `"_s + at(u"big"_s) + u"` 下看过的 20000 个文件里没有匹配 `**/"_s + name + u"` 的文件。"_s +
                                limitNote));
  EXPECT_EQ(glob(u"d0/f0"_s, at(u"big"_s)).content,
            u"找到 1 个文件（pattern: `d0/f0`，按修改时间从新到旧）：\n\n"_s + at(u"big/d0/f0"_s) + u'\n' + limitNote);
}

TEST_F(Glob, APatternTheEngineGivesUpOnFailsAtOnce) {
  // The name holds a c, so the engine cannot rule it out at a glance.
  write(u'c' + QString(60, u'a') + u'b', "");
  // The name ends in b, so the pattern's final c cannot match there, but a backtracking engine may
  // try a vast number of ways to share the 60 letters among the stars first.
  EXPECT_EQ(glob(u"*a*a*a*a*a*a*a*a*c"_s, dir.path()),
            ToolResult::failure(u"通配符 `*a*a*a*a*a*a*a*a*c` 太复杂，对文件名算不过来。写简单点再试。"_s));
}

}  // namespace
}  // namespace q7
