/*
 * Compares the folder listing with what the find program reports for the same entries, and with
 * exact texts where wording matters. Each test builds a small tree through the fixture, lists it
 * through the tool, and cuts the answer into rows or names. The cases cover kinds, sizes and
 * times, order, escaped names, limits, and paths that are no folder or are empty.
 */
#include "core/tools/builtin/list_dir_tool.h"

#include <gtest/gtest.h>

#include <QMap>

#include "core/util/text.h"
#include "file_tool_fixture.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

class ListDir : public test::filetools::FileToolTest {
 protected:
  // The path is written into extra last, so it replaces any path given there, while other
  // arguments such as limit pass through unchanged.
  ToolResult list(const QString &path, Json extra = Json::object()) {
    extra["path"] = toStd(path);
    return call(tool, extra);
  }

  // The rows of an answer, header and notes left out.
  static QStringList rowsOf(const ToolResult &result) {
    // Rows are told apart by the bracketed kind they start with. The header starts with the path
    // and the notes with a full-width parenthesis, so neither is picked up.
    QStringList rows;
    for (const QString &line : result.content.split(u'\n'))
      if (line.startsWith(u'[')) rows << line;
    return rows;
  }

  ListDirTool tool{resolver, policy};
};

// The size is padded on the left to ten characters, and two spaces stand before the stamp and
// before the name. The name comes last, so tests can cut it out after the last pair of spaces.
QString row(const QString &kind, qint64 size, const QString &stamp, const QString &name) {
  return kind + u' ' + QString::number(size).rightJustified(10, u' ') + u"  "_s + stamp + u"  "_s + name;
}

TEST_F(ListDir, RowsAgreeWithFind) {
  const QString folder = mkdir(u"d"_s);
  write(u"d/alpha.txt"_s, "12345");
  write(u"d/Zeta/inner"_s, "x");
  write(u"d/.hidden"_s, QByteArray(70'000, 'h'));
  write(u"d/中文名.md"_s, "");
  mkdir(u"d/empty"_s);
  link(at(u"d/Zeta"_s), u"d/zlink"_s);
  link(at(u"d/alpha.txt"_s), u"d/alias"_s);
  fifo(u"d/pipe"_s);
  socket(u"d/sock"_s);

  const ToolResult result = list(folder);
  ASSERT_TRUE(result.ok) << result.content.toStdString();
  // Nine direct entries: the hidden file and both links count, while Zeta/inner lies one level
  // deeper and does not.
  EXPECT_TRUE(result.content.startsWith(folder + u"（9 项）\n\n"_s));
  EXPECT_EQ(result.data, (Json{{"path", toStd(folder)}}));

  // find: the kind of the entry itself, then size and time of what a link
  // leads to.
  QMap<QString, QString> kinds;
  for (const QString &line :
       test::filetools::outputLines(test::filetools::runProgram(u"find"_s, {folder, u"-mindepth"_s, u"1"_s, u"-maxdepth"_s, u"1"_s,
                                                      u"-printf"_s, u"%y\\t%f\\n"_s}))) {
    kinds[line.section(u'\t', 1)] = line.section(u'\t', 0, 0);
  }
  QStringList expected;
  // With -L, find reports the target of a link, so zlink comes out as a folder and alias with the
  // five bytes of alpha.txt. That hides the link itself, which is why the kinds were gathered in a
  // separate run.
  for (const QString &line : test::filetools::outputLines(
           test::filetools::runProgram(u"find"_s, {u"-L"_s, folder, u"-mindepth"_s, u"1"_s, u"-maxdepth"_s, u"1"_s, u"-printf"_s,
                                        u"%y\\t%s\\t%TY-%Tm-%Td %TH:%TM\\t%f\\n"_s}))) {
    const QStringList f = line.split(u'\t');
    const bool folderLike = f[0] == u"d";
    // A FIFO, a socket or a device is named as what it is, never a file.
    const QMap<QString, QString> labels{{u"d"_s, u"[目录]"_s}, {u"p"_s, u"[管道]"_s}, {u"s"_s, u"[套接字]"_s},
                                        {u"c"_s, u"[设备]"_s}, {u"b"_s, u"[设备]"_s}};
    const QString kind = kinds[f[3]] == u"l" ? u"[链接]"_s : labels.value(f[0], u"[文件]"_s);
    // Each row is prefixed with a sort key and a line break: zlink becomes "0zlink" and sorts
    // among the folders, alias becomes "1alias" and sorts among the files. Folders are expected
    // with size 0, whatever find says.
    expected << (folderLike ? u"0"_s : u"1"_s) + f[3].toLower() + u'\n' +
                    row(kind, folderLike ? 0 : f[1].toLongLong(), f[2], f[3]);
  }
  std::sort(expected.begin(), expected.end(), codeUnitLess);
  // Drops the key once the order is settled, leaving just the row.
  for (QString &e : expected) e = e.section(u'\n', 1);
  EXPECT_EQ(rowsOf(result), expected);
  EXPECT_EQ(expected.size(), 9);
  EXPECT_TRUE(result.content.contains(u"[管道]"_s)) << result.content.toStdString();
  EXPECT_TRUE(result.content.contains(u"[套接字]"_s)) << result.content.toStdString();
}

// A name with a line break would split its row in two, and the second half
// would pass for an entry of its own: such a name is shown as a JSON
// string, which read back is the name itself.
TEST_F(ListDir, ANameWithALineBreakStaysOnItsRow) {
  const QStringList names{u"two\nlines.txt"_s, u"tab\tand\rreturn"_s, u"plain \"quoted\".txt"_s};
  for (const QString &name : names) write(u"odd/"_s + name, "x");
  const ToolResult result = list(at(u"odd"_s));
  ASSERT_TRUE(result.ok) << result.content.toStdString();
  const QStringList rows = rowsOf(result);
  ASSERT_EQ(rows.size(), 3) << result.content.toStdString();
  QStringList shown;
  // Cutting after the last two spaces works because none of these names holds two spaces in a row.
  for (const QString &r : rows) shown << r.mid(r.lastIndexOf(u"  "_s) + 2);
  EXPECT_TRUE(shown.contains(u"\"two\\nlines.txt\""_s)) << result.content.toStdString();
  EXPECT_TRUE(shown.contains(u"plain \"quoted\".txt"_s)) << result.content.toStdString();
  for (const QString &name : shown) {
    // Only a name that starts with a quote is parsed as JSON. The name plain "quoted".txt has
    // quotes inside but no control character, so it is shown as it is.
    const QString real = name.startsWith(u'"') ? fromStd(Json::parse(toStd(name)).get<std::string>()) : name;
    EXPECT_TRUE(names.contains(real)) << real.toStdString();
  }
  EXPECT_TRUE(result.content.endsWith(
      u"（带双引号的名字里有换行之类的控制字符，按 JSON 字符串的写法转义了；用它的路径时照 JSON 转义写。）"_s));
  EXPECT_EQ(result.content.count(u'\n'), 2 + 3) << "the header's two breaks and one per row";
}

TEST_F(ListDir, FoldersFirstThenNamesWithoutCase) {
  write(u"s/alpha"_s, "");
  write(u"s/Beta"_s, "");
  mkdir(u"s/Zeta"_s);
  mkdir(u"s/a-dir"_s);
  link(at(u"s/Zeta"_s), u"s/m-link"_s);
  link(at(u"s/nowhere"_s), u"s/dangling"_s);
  QStringList names;
  for (const QString &r : rowsOf(list(at(u"s"_s)))) names << r.mid(r.lastIndexOf(u"  "_s) + 2);
  // m-link leads to a folder and sorts among the folders, while dangling leads nowhere and falls
  // among the files. Plain code unit order would put Beta before alpha.
  EXPECT_EQ(names, (QStringList{u"a-dir"_s, u"m-link"_s, u"Zeta"_s, u"alpha"_s, u"Beta"_s, u"dangling"_s}));
  // A link whose target is missing has no size and no time.
  EXPECT_EQ(rowsOf(list(at(u"s"_s))).last(), row(u"[链接]"_s, 0, QString(16, u' '), u"dangling"_s));
}

TEST_F(ListDir, LimitsAndTheirNotes) {
  for (const char *name : {"a", "b", "c"}) write(u"three/"_s + QString::fromLatin1(name), "");
  // A limit equal to the number of entries cuts nothing, so no note may appear; the fourth file
  // below makes the same limit cut.
  const ToolResult all = list(at(u"three"_s), {{"limit", 3}});
  EXPECT_TRUE(all.content.startsWith(at(u"three"_s) + u"（3 项）"_s));
  EXPECT_FALSE(all.content.contains(u"没列"_s));

  write(u"three/d"_s, "");
  const ToolResult cut = list(at(u"three"_s), {{"limit", 3}});
  EXPECT_TRUE(cut.content.startsWith(at(u"three"_s) + u"（3 项，只列了前面这些）\n\n"_s));
  EXPECT_TRUE(cut.content.endsWith(u"\n（还有更多没列，用 limit 调大，或者换个更具体的目录。）"_s));
  EXPECT_EQ(rowsOf(cut).size(), 3);

  // A limit of 0 is raised to one row, and a number given as a string is accepted.
  EXPECT_EQ(rowsOf(list(at(u"three"_s), {{"limit", 0}})).size(), 1);
  EXPECT_EQ(rowsOf(list(at(u"three"_s), {{"limit", "2"}})).size(), 2);
  // More files than the upper bound of 2,000, so that the next two checks show the bound and the
  // default of 200 rather than the size of the folder.
  for (int i = 0; i < 2'100; ++i) write(u"many/f%1"_s.arg(i), "");
  EXPECT_EQ(rowsOf(list(at(u"many"_s), {{"limit", 100'000}})).size(), 2'000);
  EXPECT_EQ(rowsOf(list(at(u"many"_s))).size(), 200);
}

TEST_F(ListDir, WhatIsNoFolder) {
  mkdir(u"empty"_s);
  EXPECT_EQ(list(at(u"empty"_s)), ToolResult::success(u'`' + at(u"empty"_s) + u"` 是空的。"_s));
  const QString file = write(u"f.txt"_s, "x");
  EXPECT_EQ(list(file), ToolResult::failure(u'`' + file + u"` 是个文件，不是目录。看内容用 read_file。"_s));
  const QString pipe = fifo(u"pipe"_s);
  EXPECT_EQ(list(pipe), ToolResult::failure(u'`' + pipe + u"` 既不是文件也不是目录。"_s));
  // The parent is missing too, and the answer says so on a second line.
  EXPECT_EQ(list(at(u"nope/x"_s)), ToolResult::failure(u"找不到 `"_s + at(u"nope/x"_s) + u"`。\n（`"_s + at(u"nope"_s) +
                                                       u"` 也不存在。）"_s));
  // The link is followed to the empty folder, but the answer names the path that was asked for.
  const QString folderLink = link(at(u"empty"_s), u"elink"_s);
  EXPECT_EQ(list(folderLink), ToolResult::success(u'`' + folderLink + u"` 是空的。"_s));
}

}  // namespace
}  // namespace q7
