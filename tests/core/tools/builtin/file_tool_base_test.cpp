/*
 * Checks the static helpers of FileToolBase, and how ReadFileTool and WriteFileTool behave on
 * paths they accept or refuse. The helpers for paths, fingerprints, globs, binary data and lines
 * run on literal inputs and need no disk. The fixture tests build real files, links, a pipe and a
 * socket in a scratch folder, call a tool or a walk, and compare the outcome with the expected
 * text, the ledger or the output of find. The last test walks the machine's real root, so it can
 * expect no exact count.
 */
#include "core/tools/builtin/file_tool_base.h"

#include <gtest/gtest.h>

#include "core/tools/builtin/read_file_tool.h"
#include "core/tools/builtin/write_file_tool.h"
#include "file_tool_fixture.h"
#include "services/fs/local_file_backup_store.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::filetools::FileToolTest;

// Both helpers cut at the last slash. A trailing slash therefore gives an empty base name, with
// the folder itself as parent: "/home/u/dir/" splits into "" and "/home/u/dir". With no slash, or
// with the first character as the last slash, there is no parent, which is nullopt and not an
// empty string.
TEST(FileToolBasePaths, SplitAtSlashOnly) {
  struct Case {
    QString path;
    QString base;
    std::optional<QString> parent;
  };
  const std::vector<Case> cases = {
      {u"/home/u/a.txt"_s, u"a.txt"_s, u"/home/u"_s},
      {u"/a.txt"_s, u"a.txt"_s, std::nullopt},  // the only separator is the first character
      {u"a.txt"_s, u"a.txt"_s, std::nullopt},
      {u"/home/u/dir/"_s, u""_s, u"/home/u/dir"_s},
      {u"/home/u/back\\slash.txt"_s, u"back\\slash.txt"_s, u"/home/u"_s},  // a name character here
      {u"x/y"_s, u"y"_s, u"x"_s},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(FileToolBase::baseName(c.path), c.base) << c.path.toStdString();
    EXPECT_EQ(FileToolBase::parentOf(c.path), c.parent) << c.path.toStdString();
  }
  // The root may come with or without its closing slash. When it is no prefix of the path, as "/R"
  // against "/r/a.txt", just the leading slash goes and the rest stays whole.
  EXPECT_EQ(FileToolBase::relativeTo(u"/r"_s, u"/r/a/b.txt"_s), u"a/b.txt"_s);
  EXPECT_EQ(FileToolBase::relativeTo(u"/r/"_s, u"/r/a.txt"_s), u"a.txt"_s);
  EXPECT_EQ(FileToolBase::relativeTo(u"/R"_s, u"/r/a.txt"_s), u"r/a.txt"_s);  // case counts
  EXPECT_EQ(FileToolBase::relativeTo(u"/r"_s, u"/r/a\\b"_s), u"a\\b"_s);
}

TEST(FileToolBaseFingerprint, SizeAndFnvOfTheFirst64KiB) {
  // The form is size, hyphen, then the hash as eight hex digits. With no bytes to mix in, the hash
  // is FNV's 32-bit starting value.
  EXPECT_EQ(FileToolBase::fingerprintOf("", 0), u"0-811c9dc5"_s);
  EXPECT_EQ(FileToolBase::fingerprintOf("abc", 3), u"3-1a47e90b"_s);
  // The caller's size, not the number of bytes given.
  EXPECT_EQ(FileToolBase::fingerprintOf("abc", 10), u"10-1a47e90b"_s);
  // Two contents that agree in their first 65,536 bytes and in size share a fingerprint, so a
  // change of equal length further on goes unnoticed. The second check changes the last byte
  // inside that range, at index 65,535, and keeps the size equal, so the hash alone has to tell
  // them apart.
  QByteArray head(65'536, 'x');
  EXPECT_EQ(FileToolBase::fingerprintOf(head + "tail one", 70'000), FileToolBase::fingerprintOf(head + "tail two", 70'000));
  EXPECT_NE(FileToolBase::fingerprintOf(head.left(65'535) + 'y', 65'536), FileToolBase::fingerprintOf(head, 65'536));
}

TEST(FileToolBaseGlob, TranslatesToAnAnchoredCaseFreeExpression) {
  struct Case {
    QString pattern;
    QString path;
    bool matches;
  };
  const std::vector<Case> cases = {
      {u"*.{jpg,png}"_s, u"a.JPG"_s, true},
      {u"*.{jpg,png}"_s, u"b.png"_s, true},
      {u"*.{jpg,png}"_s, u"sub/a.jpg"_s, false},
      {u"*.{jpg,png}"_s, u"a.gif"_s, false},
      {u"docs/**/*.md"_s, u"docs/x.md"_s, true},
      {u"docs/**/*.md"_s, u"docs/a/b/x.md"_s, true},
      {u"docs/**/*.md"_s, u"x.md"_s, false},
      {u"docs/**/*.md"_s, u"other/docs/x.md"_s, false},
      {u"**/*.ts"_s, u"a.ts"_s, true},
      {u"**/*.ts"_s, u"a/b/c.ts"_s, true},
      {u"src/**"_s, u"src/a/b"_s, true},
      {u"a{b"_s, u"a{b"_s, true},  // no closing brace: a literal one
      {u"{*,?}.txt"_s, u"*.txt"_s, true},  // wildcards in braces are literal
      {u"{*,?}.txt"_s, u"x.txt"_s, false},
      {u"?.c"_s, u"a.c"_s, true},
      {u"?.c"_s, u"ab.c"_s, false},
      {u"?.c"_s, u"/.c"_s, false},
      {u"a+b(1).[x]$^|"_s, u"A+B(1).[X]$^|"_s, true},  // regex syntax is literal
      {u"src\\*.ts"_s, u"src/a.ts"_s, true},
      {u"*.txt"_s, u"a.txt.bak"_s, false},
      {u"*"_s, u""_s, true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(FileToolBase::globToRegExp(c.pattern).test(c.path), c.matches)
        << c.pattern.toStdString() << " on " << c.path.toStdString();
  }
}

TEST(FileToolBaseBinary, LooksAtTheFirst8000Bytes) {
  EXPECT_FALSE(FileToolBase::looksBinary(""));
  EXPECT_FALSE(FileToolBase::looksBinary("plain text\n"));
  // The explicit length is needed: built from the bare literal, the array would end at the NUL and
  // hold just "a".
  EXPECT_TRUE(FileToolBase::looksBinary(QByteArray("a\0b", 3)));
  // The boundary from both sides: a NUL at index 7,999 is the last byte looked at, one at index
  // 8,000 is already outside.
  EXPECT_TRUE(FileToolBase::looksBinary(QByteArray(7'999, 'a') + '\0'));
  EXPECT_FALSE(FileToolBase::looksBinary(QByteArray(8'000, 'a') + '\0'));
}

TEST(FileToolBaseArguments, RawTextIsTakenExactly) {
  const Json arguments = {{"content", "  spaced \n"}, {"empty", ""}, {"number", 3}};
  EXPECT_EQ(FileToolBase::requireRaw(arguments, "content"), u"  spaced \n"_s);
  EXPECT_EQ(FileToolBase::requireRaw(arguments, "empty"), u""_s);
  // A value of the wrong type and an absent key get the same message; the empty string above is a
  // valid value and raises nothing.
  for (const char *key : {"number", "missing"}) {
    try {
      FileToolBase::requireRaw(arguments, key);
      // Reached when nothing was thrown; without it a silent return would pass the test.
      ADD_FAILURE() << key;
    } catch (const ToolInputException &e) {
      EXPECT_EQ(e.message(), u"缺少必填参数 `"_s + QString::fromUtf8(key) + u"`（要字符串）"_s);
    }
  }
}

TEST(FileToolBaseLines, BreakAtLfCrlfAndLoneCr) {
  const auto split = [](const QString &text) {
    QStringList lines;
    for (QStringView line : FileToolBase::splitLines(text)) lines << line.toString();
    return lines;
  };
  // A break ends a line and does not open another, so "\n" is one empty line and empty text has
  // none.
  EXPECT_EQ(split(u""_s), QStringList{});
  EXPECT_EQ(split(u"\n"_s), QStringList{u""_s});
  EXPECT_EQ(split(u"a\r\nb\rc\n\nd"_s), (QStringList{u"a"_s, u"b"_s, u"c"_s, u""_s, u"d"_s}));
  // The first CR stands alone and ends "a"; the second pairs with the LF and ends an empty line.
  // Taking CR CR LF as one break would give one line, not two.
  EXPECT_EQ(split(u"a\r\r\n"_s), (QStringList{u"a"_s, u""_s}));
  EXPECT_EQ(split(u"a\n\r"_s), (QStringList{u"a"_s, u""_s}));
}

using FileToolGuard = FileToolTest;

TEST_F(FileToolGuard, ResolvesPathsAsWrittenAndPassesRefusalsOn) {
  ReadFileTool tool(resolver, policy);
  const QString file = write(u"a.txt"_s, "one\n");

  // Never trimmed: blanks before make no absolute path, a tab after names
  // another file, which is not there.
  EXPECT_EQ(call(tool, {{"path", toStd(u"  "_s + file)}}),
            ToolResult::failure(u"`  "_s + file +
                                u"` 开头有空白字符（空格、制表符或换行）。路径按原样使用，不会替你去掉；删掉开头的空白再来。"_s));
  const ToolResult tab = call(tool, {{"path", toStd(file + u"\t"_s)}});
  EXPECT_TRUE(tab.content.startsWith(u"找不到 `"_s + file + u"\t`"_s)) << tab.content.toStdString();
  EXPECT_TRUE(call(tool, {{"path", toStd(file)}}).ok);

  ToolResult home = call(tool, {{"path", "~/a.txt"}});
  EXPECT_TRUE(home.ok) << home.content.toStdString();

  // The expected text is taken from the resolver at run time, so this checks that the tool hands
  // it on unchanged, whatever its wording. The ASSERT below catches a resolver that accepts the
  // relative path.
  QString resolverMessage;
  try {
    resolver->resolve(u"a.txt"_s);
  } catch (const PathResolveException &e) {
    resolverMessage = e.message();
  }
  ASSERT_FALSE(resolverMessage.isEmpty());
  EXPECT_EQ(call(tool, {{"path", "a.txt"}}), ToolResult::failure(resolverMessage));

  EXPECT_EQ(call(tool, {{"path", "/dev/zero"}}), ToolResult::failure(u"`/dev/zero` 是设备路径，不是普通文件，我不碰。"_s));
  // The link's own name looks ordinary, so the refusal has to come from where it leads; the
  // message still names the link as the caller gave it.
  const QString environ = link(u"/proc/self/environ"_s, u"env"_s);
  EXPECT_EQ(call(tool, {{"path", toStd(environ)}}),
            ToolResult::failure(u'`' + environ + u"` 是设备路径，不是普通文件，我不碰。"_s));

  // A path of blanks, a number and a missing key count as bad arguments: they leave as
  // ToolInputException, not as a failed result like the refusals above.
  for (const Json &arguments : {Json{{"path", "   "}}, Json{{"path", 7}}, Json::object()}) {
    try {
      call(tool, arguments);
      ADD_FAILURE() << arguments.dump();
    } catch (const ToolInputException &e) {
      EXPECT_EQ(e.message(), u"缺少必填参数 `path`"_s);
    }
  }
  // A refused path must leave no record in the ledger.
  EXPECT_FALSE(ledger->recordFor(environ));
}

// What the screens, the audit and the context show of a call is the file
// the tool itself acts on, whatever the model wrote.
TEST_F(FileToolGuard, ResolvedPathIsThePathTheToolActsOn) {
  ReadFileTool reader(resolver, policy);
  WriteFileTool writer(std::make_shared<LocalFileBackupStore>(at(u"backups"_s)), resolver, policy);
  const QString file = write(u"notes/a.txt"_s, "one\n");
  mkdir(u"other"_s);
  link(at(u"notes"_s), u"linked"_s);
  struct Case {
    const char *path;
    QString resolved;
  };
  // Dots and doubled slashes are folded away, but the link is kept in the path: the last case
  // expects linked/a.txt although the same file lies under notes. Later rounds thus read the
  // "two\n" written by the first.
  const Case cases[] = {
      {"~/notes/a.txt", file},
      {"~/other/../notes/./a.txt", file},
      {"~//notes//a.txt", file},
      // A link is named as written, as the tool names it in its answer.
      {"~/linked/a.txt", at(u"linked/a.txt"_s)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    const Json arguments{{"path", c.path}};
    EXPECT_EQ(reader.resolvedPath(arguments), c.resolved);
    const ToolResult read = call(reader, arguments);
    // ASSERT, not EXPECT: the next line dereferences the data, so a failed read has to end the
    // test here.
    ASSERT_TRUE(read.ok) << read.content.toStdString();
    EXPECT_EQ(stringMember(*read.data, "path"), c.resolved);

    const Json writing{{"path", c.path}, {"content", "two\n"}};
    EXPECT_EQ(writer.resolvedPath(writing), c.resolved);
    const ToolResult wrote = call(writer, writing);
    ASSERT_TRUE(wrote.ok) << wrote.content.toStdString();
    EXPECT_EQ(stringMember(*wrote.data, "path"), c.resolved);
    EXPECT_TRUE(ledger->recordFor(c.resolved));
  }
  // Nothing the tool would refuse to resolve is shown as a file: a relative
  // path, a path naming a folder for a write, no path at all.
  EXPECT_EQ(reader.resolvedPath({{"path", "notes/a.txt"}}), std::nullopt);
  // A closing slash or a final ".." names a folder, which a write cannot target. The reader
  // accepts the same "~/notes/" and gives the folder without its slash.
  EXPECT_EQ(writer.resolvedPath({{"path", "~/notes/"}, {"content", ""}}), std::nullopt);
  EXPECT_EQ(writer.resolvedPath({{"path", "~/notes/.."}, {"content", ""}}), std::nullopt);
  EXPECT_EQ(reader.resolvedPath({{"path", "~/notes/"}}), at(u"notes"_s));
  EXPECT_EQ(reader.resolvedPath(Json::object()), std::nullopt);
}

using FileToolHint = FileToolTest;

TEST_F(FileToolHint, NamesWhatTheParentHolds) {
  QSet<QString> names;
  for (int i = 0; i < 25; ++i) {
    const QString name = u"f%1.txt"_s.arg(i);
    write(u"many/"_s + name, "x");
    names.insert(name);
  }
  const QString hint = FileToolBase::siblingHint(at(u"many/missing.txt"_s));
  const QString head = u"\n`"_s + at(u"many"_s) + u"` 里有："_s;
  ASSERT_TRUE(hint.startsWith(head)) << hint.toStdString();
  const QStringList listed = hint.mid(head.size()).split(u"、"_s);
  // Of the 25 names 20 are listed. Which ones depends on the order the folder is read in, so the
  // test checks the number and that each is a real name.
  EXPECT_EQ(listed.size(), 20);
  EXPECT_TRUE(QSet<QString>(listed.begin(), listed.end()).subtract(names).isEmpty());

  write(u"few/.hidden"_s, "x");
  mkdir(u"few/sub"_s);
  const QString few = FileToolBase::siblingHint(at(u"few/x"_s));
  EXPECT_TRUE(few == u"\n`"_s + at(u"few"_s) + u"` 里有：.hidden、sub"_s ||
              few == u"\n`"_s + at(u"few"_s) + u"` 里有：sub、.hidden"_s)
      << few.toStdString();

  mkdir(u"empty"_s);
  EXPECT_EQ(FileToolBase::siblingHint(at(u"empty/x"_s)), u"\n（`"_s + at(u"empty"_s) + u"` 是空的。）"_s);
  EXPECT_EQ(FileToolBase::siblingHint(at(u"gone/x"_s)), u"\n（`"_s + at(u"gone"_s) + u"` 也不存在。）"_s);
  // A path directly under the root has no parent by parentOf, so there is nothing to hint at.
  EXPECT_EQ(FileToolBase::siblingHint(u"/x"_s), u""_s);
  EXPECT_EQ(FileToolBase::siblingHint(at(u"few/.hidden/x"_s)), u""_s);  // the parent is a file
}

using FileToolWalk = FileToolTest;

TEST_F(FileToolWalk, VisitsWhatFindListsWithTheSkippedNamesPruned) {
  write(u"a.txt"_s, "a");
  write(u".dotfile"_s, "d");
  write(u"src/main.cpp"_s, "m");
  write(u"src/deep/er/x.h"_s, "x");
  write(u"src/.hidden/y"_s, "y");
  write(u"Node_Modules/pkg/index.js"_s, "skipped");
  write(u"BUILD/out.o"_s, "skipped");
  write(u"src/.git/HEAD"_s, "skipped");
  write(u"src/__pycache__/m.pyc"_s, "skipped");
  write(u"builds/kept.txt"_s, "kept: only the exact names are skipped");
  write(u"dist.txt"_s, "kept: a file, not a folder");
  mkdir(u"empty"_s);
  link(at(u"src"_s), u"src-link"_s);
  link(at(u"a.txt"_s), u"a-link.txt"_s);
  link(at(u"nowhere"_s), u"dangling"_s);
  link(u"/dev/zero"_s, u"zeros"_s);
  fifo(u"pipe"_s);
  socket(u"sock"_s);

  QStringList visited;
  FileToolBase::walkFiles(dir.path(), [&](const QString &file) {
    visited << file;
    return true;
  });

  // Builds ( -type d ( -iname A -o -iname B ... ) -prune ) -o -type f -print. The inner brackets
  // make the prune apply to each name, and -type f leaves out the links, the pipe and the socket,
  // since find does not follow links by default.
  QStringList find = {dir.path(), u"("_s, u"-type"_s, u"d"_s, u"("_s};
  for (const QString &name : FileToolBase::skippedFolderNames()) {
    // The first name directly follows the bracket and takes no -o before it.
    if (find.last() != u"("_s) find << u"-o"_s;
    find << u"-iname"_s << name;
  }
  find << u")"_s << u"-prune"_s << u")"_s << u"-o"_s << u"-type"_s << u"f"_s << u"-print"_s;
  const QSet<QString> expected = test::filetools::outputLines(test::filetools::runProgram(u"find"_s, find));
  EXPECT_EQ(QSet<QString>(visited.begin(), visited.end()), expected);
  // The sets above hide repeats; equal counts rule them out.
  EXPECT_EQ(visited.size(), expected.size());  // nothing twice
  // A fixed number, so that a find that printed nothing cannot agree with a walk that visited
  // nothing.
  EXPECT_EQ(expected.size(), 7);

  // Depth first: a folder's files come together, before its next sibling.
  const auto firstIn = [&](const QString &folder) {
    return std::find_if(visited.begin(), visited.end(), [&](const QString &f) { return f.startsWith(folder); });
  };
  const auto lastIn = [&](const QString &folder) {
    return std::find_if(visited.rbegin(), visited.rend(), [&](const QString &f) { return f.startsWith(folder); });
  };
  const QString src = at(u"src/"_s);
  // base() of the reverse iterator points one past the last match, so the distance spans the whole
  // run. Three files lie under src/; a file from elsewhere among them would make it four or more.
  EXPECT_EQ(std::distance(firstIn(src), lastIn(src).base()), 3);
}

TEST_F(FileToolWalk, StopsForGoodAtTheLimitOrWhenTheVisitorSaysSo) {
  // Five files over the limit, spread over seven folders, so the walk has to carry its count from
  // one folder to the next.
  for (int i = 0; i < 20'005; ++i) write(u"d%1/f%2"_s.arg(i % 7).arg(i), "");
  qint64 visits = 0;
  FileToolBase::WalkTally tally = FileToolBase::walkFiles(dir.path(), [&](const QString &) {
    ++visits;
    return true;
  });
  EXPECT_EQ(visits, FileToolBase::kWalkLimit);
  EXPECT_EQ(tally.files, FileToolBase::kWalkLimit);
  EXPECT_TRUE(tally.stoppedAtLimit);

  visits = 0;
  // The third visit returns false. Each folder holds over 2,800 files, so a stop that left just
  // the current folder would go on in the next and push the count past 3.
  tally = FileToolBase::walkFiles(dir.path(), [&](const QString &) { return ++visits < 3; });
  EXPECT_EQ(visits, 3);
  EXPECT_FALSE(tally.stoppedAtLimit);

  // Exactly the limit's number of files is a whole walk.
  for (int i = 20'000; i < 20'005; ++i) ASSERT_TRUE(QFile::remove(at(u"d%1/f%2"_s.arg(i % 7).arg(i))));
  // With 20,000 files left the limit is reached but no file is turned away, so the flag stays
  // false: it means that more was there, not that the count is full.
  tally = FileToolBase::walkFiles(dir.path(), [](const QString &) { return true; });
  EXPECT_EQ(tally.files, FileToolBase::kWalkLimit);
  EXPECT_FALSE(tally.stoppedAtLimit);
}

TEST(FileToolWalkRoot, NeverEntersTheDeviceTrees) {
  qint64 visits = 0;
  QStringList strays;
  FileToolBase::walkFiles(u"/"_s, [&](const QString &file) {
    ++visits;
    // The second condition catches a root of "/" joined to a name with another slash.
    if (insidePosixDeviceTree(file) || file.startsWith(u"//"_s)) strays << file;
    return true;
  });
  EXPECT_GT(visits, 0);
  // The message is evaluated on failure alone, when the list has a first entry to show.
  EXPECT_TRUE(strays.isEmpty()) << strays.first().toStdString();
}

}  // namespace
}  // namespace q7
