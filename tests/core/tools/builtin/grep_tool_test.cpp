/*
 * Checks the grep tool against two references, ripgrep on whole trees and a plain line-by-line
 * matcher on single texts, and then pins down the exact wording of its answers. The comparisons
 * reduce both sides to "file:line" keys, so they judge which lines match and not how they are
 * shown. Later tests cover what is skipped, the limits on walk, line and answer length, patterns
 * that backtrack too much, and how the search shares the thread pool and the clock with its
 * caller. A last test fixes the list of file tools and their flags.
 */
#include "core/tools/builtin/grep_tool.h"

#include <gtest/gtest.h>

#include <QScopeGuard>
#include <QSemaphore>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QThreadPool>
#include <QTimer>

#include "core/tools/builtin/file_tools.h"
#include "core/util/line_matcher.h"
#include "core/util/clock.h"
#include "file_tool_fixture.h"

#include "support/outside_programs.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// The multiarch folder of Debian-like x86-64 systems. Tests that use it fail, and do not skip,
// where the headers are missing.
const QString kQtHeaders = u"/usr/include/x86_64-linux-gnu/qt6"_s;

class Grep : public test::filetools::FileToolTest {
 protected:
  ToolResult grep(const QString &pattern, const QString &path, Json extra = Json::object()) {
    extra["pattern"] = toStd(pattern);
    extra["path"] = toStd(path);
    return call(tool, extra);
  }

  // (file, line) of every match line in an answer.
  static QSet<QString> matchedLines(const ToolResult &result) {
    // Turns "/t/a.txt:3: Hit" into "/t/a.txt:3". The first colon is taken as the end of the path,
    // so the path itself must hold none. Callers ask for no context lines: those read "/t/a.txt:2-
    // text", and a colon inside their text could be mistaken for the one after the line number.
    QSet<QString> found;
    for (const QString &line : result.content.split(u'\n')) {
      const qsizetype colon = line.indexOf(u':');
      if (colon <= 0 || !line.startsWith(u'/')) continue;
      const qsizetype second = line.indexOf(u':', colon + 1);
      if (second > colon && line.mid(second, 2) == u": ") found.insert(line.left(second));
    }
    return found;
  }

  // ripgrep's (file, line) pairs for the same search: every flag makes it
  // read the tree as the tool does.
  static QSet<QString> ripgrep(const QString &pattern, const QString &root) {
    // The skipped folders are asked of the tool itself, so the two searches cannot drift apart
    // when that list changes.
    QStringList skipped = FileToolBase::skippedFolderNames();
    // The tool ignores case unless told otherwise, hence -i. With --crlf, $ matches before "\r\n"
    // too. --no-ignore and --hidden stop ripgrep from leaving out files by its own rules, and -e
    // keeps a pattern that starts with a dash from being read as a flag.
    QStringList arguments = {u"-n"_s, u"-i"_s, u"--crlf"_s, u"--no-ignore"_s, u"--hidden"_s, u"--max-filesize"_s,
                             u"4M"_s, u"--glob-case-insensitive"_s, u"-g"_s, u"!{"_s + skipped.join(u',') + u'}',
                             u"--no-heading"_s, u"--with-filename"_s, u"--color"_s, u"never"_s, u"-e"_s, pattern, root};
    QProcess rg;
    rg.start(test::outsideProgram(u"rg"_s), arguments);
    EXPECT_TRUE(rg.waitForFinished(240'000));
    EXPECT_LE(rg.exitCode(), 1) << rg.readAllStandardError().toStdString();  // 1: nothing found
    QSet<QString> found;
    for (const QByteArray &line : rg.readAllStandardOutput().split('\n')) {
      const qsizetype colon = line.indexOf(':');
      if (colon <= 0) continue;
      // ripgrep prints "file:3:text" without a blank after the second colon; cutting there gives
      // the same key as matchedLines.
      found.insert(QString::fromUtf8(line.left(line.indexOf(':', colon + 1))));
    }
    return found;
  }

  void compareWithRipgrep(const QStringList &patterns) {
    ASSERT_TRUE(QFileInfo(kQtHeaders + u"/QtCore/qstring.h"_s).isFile()) << "qt6-base-dev headers are missing";
    for (const QString &pattern : patterns) {
      const QSet<QString> expected = ripgrep(pattern, kQtHeaders);
      // The tool is asked for at most 500 matches. With more expected, the sets would differ
      // because of that cap and not because of the matching.
      ASSERT_LT(expected.size(), 500) << pattern.toStdString();
      const ToolResult result = grep(pattern, kQtHeaders, {{"max_results", 500}});
      EXPECT_TRUE(result.ok);
      EXPECT_EQ(matchedLines(result), expected) << pattern.toStdString();
      // Two empty sets are equal, so a pattern that finds nothing would pass without proving
      // anything.
      EXPECT_GT(expected.size(), 0) << pattern.toStdString();
    }
  }

  GrepTool tool{resolver, policy};
};

// Patterns both engines read alike, each with fewer than 500 matches.
TEST_F(Grep, MatchesWhatRipgrepMatchesInTheQtHeaders) {
  compareWithRipgrep({u"Q_DECL_CONSTEXPR"_s, u"^#\\s*define\\s+QT_NO_"_s, u"qfuture(watcher)?\\.h"_s,
                      u"inline\\s+bool\\s+operator=="_s, u"[0-9]{4}-[0-9]{2}"_s, u"QT_DEPRECATED_VERSION_X_6_[0-9]"_s});
}

TEST_F(Grep, MatchesWhatRipgrepMatchesInTheQtHeadersToo) {
  compareWithRipgrep({u"(reinterpret|const)_cast<char ?\\*>"_s, u"^namespace Qt \\{$"_s, u"qstringview"_s,
                      u"QT_CONFIG\\((ssl|dtls)\\)"_s, u"Q_SLOTS:$"_s, u"^class Q_CORE_EXPORT QAbstract[A-Z]"_s});
}

TEST_F(Grep, MatchesWhatRipgrepMatchesInAMixedTree) {
  write(u"t/crlf.txt"_s, "needle one\r\nhay\r\nneedle\r\nNEEDLE end\r\n");
  write(u"t/lone-cr.txt"_s, "hay\rneedle\rhay\nneedle\n");
  write(u"t/gbk.txt"_s, QStringEncoder("GBK").encode(u"第一行\nneedle 中文\n"_s));
  // The length is given because the literal holds a NUL: 6 + 1 + 6 + 1 = 14 bytes.
  write(u"t/binary.bin"_s, QByteArray("needle\0needle\n", 14));
  write(u"t/.dotfile"_s, "a needle here\n");
  write(u"t/.hidden/inside.txt"_s, "needle\n");
  write(u"t/node_modules/x.js"_s, "needle\n");
  write(u"t/Build/y.txt"_s, "needle\n");
  write(u"t/src/deep/z.txt"_s, "xx needle\n\nneedle\n");
  // The first line is 18 bytes with its newline, so the file is exactly kSizeLimit long and still
  // searched. One more byte, in the next file but one line below, puts it over the limit.
  QByteArray four = QByteArray("needle at the top\n") + QByteArray(GrepTool::kSizeLimit - 18, 'x');
  write(u"t/exactly-4MiB.txt"_s, four);
  write(u"t/over-4MiB.txt"_s, four + "x");
  // Neither link is followed: the files behind them are counted once, under their real paths.
  link(at(u"t/src"_s), u"t/src-link"_s);
  link(at(u"t/crlf.txt"_s), u"t/file-link"_s);
  const QString root = at(u"t"_s);
  for (const QString &pattern : {u"needle"_s, u"^needle$"_s, u"needle\\s*$"_s, u"^n.*e$"_s, u"x{3,}"_s}) {
    const QSet<QString> expected = ripgrep(pattern, root);
    EXPECT_EQ(matchedLines(grep(pattern, root, {{"max_results", 500}})), expected) << pattern.toStdString();
  }
  // The sum is 3 in crlf.txt, 2 in lone-cr.txt, 1 each in gbk.txt, .dotfile and
  // .hidden/inside.txt, 2 in z.txt and 1 in exactly-4MiB.txt. The binary file, node_modules,
  // Build, the oversized file and the links add nothing.
  EXPECT_EQ(ripgrep(u"needle"_s, root).size(), 11);  // the tree shows what it should
}

// The whole text is searched at once and only candidate lines are asked
// again: every answer must be the one a search line by line gives. The
// reference here splits the lines itself and asks each one. A UTF-8 file
// is searched as bytes, one with broken bytes (an encoded surrogate among
// them) is decoded first, and a byte order mark is no part of the first
// line.
TEST_F(Grep, SearchingWholeTextsFindsWhatEveryLineFindsAlone) {
  const QByteArray head =
      "alpha beta\r\n"
      "\r\n"
      "beta\ralpha\n"
      "gamma alpha\r\n";
  // U+2028 sits inside a line and must not split it. The text ends in a CR with no newline after
  // it, which belongs to the last line.
  const QByteArray tail =
      "\n"
      "  indented beta\n"
      "x\u2028y alpha\n"
      "\u00c9t\u00e9 \u03a3\u038a\u03a3\u03a5\u03a6\u039f\u03a3 \u017ftra\u00dfe \U0001F600 alpha\n"
      "last alpha\r";
  const QByteArray bom = "\xEF\xBB\xBF";
  // Files joined together carry a mark at the start of a line, and a file
  // may begin with two: each line's own check must see the U+FEFF the
  // whole-text search saw.
  const QByteArray joined = bom + "gamma alpha\n";
  const QList<std::pair<QString, QByteArray>> files = {
      {u"mixed.txt"_s, head + tail},
      {u"broken.txt"_s, head + "\xFF\xED\xA0\x80" + tail},
      {u"bom.txt"_s, bom + head + tail},
      {u"joined.txt"_s, bom + bom + head + joined + tail},
      {u"joined-broken.txt"_s, bom + head + joined + "\xFF\n" + tail}};
  for (const auto &[name, bytes] : files) {
    const QString file = write(name, bytes);
    // Just one mark is taken off, so joined.txt, which starts with two, keeps U+FEFF as the first
    // character of its first line.
    const QByteArray text = bytes.startsWith(bom) ? bytes.sliced(3) : bytes;
    QList<QStringView> lines;
    QStringDecoder asIs(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString decoded = asIs.decode(text);
    for (QStringView line : QStringView(decoded).split(u'\n')) {
      // A CR is dropped only where a newline follows it. The last line's end is also the end of
      // the text, so "last alpha\r" keeps its CR, and a\r can match there.
      if (line.endsWith(u'\r') && line.data() + line.size() < decoded.constData() + decoded.size()) line.chop(1);
      lines << line;
    }
    // After a final newline the split yields an empty piece that is no line of the file.
    if (lines.last().isEmpty()) lines.removeLast();
    const QStringList patterns = {
        u"alpha"_s,       u"^alpha"_s,     u"alpha$"_s,   u"^$"_s,          u"^"_s,
        u"a$"_s,          u"\\bbeta\\b"_s, u"\\Bta"_s,    u"(?<=\\s)beta"_s, u"(?<=^)beta"_s,
        u"beta\\s*$"_s,   u"\\s$"_s,        u"[^a-z]$"_s,  u"a(?!l)"_s,       u"(?<!m)alpha"_s,
        u"x.y"_s,         u"^\\s+\\w+"_s,   u"a\\r"_s,     u"ALPHA"_s,        u"gamma\\s+alpha$"_s,
        u"$"_s,           u"^\\S*$"_s,      u"y alpha"_s,  u"(a|\\n)l"_s,     u"[\\s\\S]{3}$"_s,
        u"ÉTÉ"_s,         u"σίσυφος"_s,     u"ς\\s"_s,   u"ſ"_s,           u"STRASSE"_s,
        u"\\u00e9\\s"_s, u"😀 ALPHA"_s,    u"^\\W"_s,    u"[^\\x00-\\x7f]$"_s, u"(?<=ß)e"_s,
        u"\\ufeff"_s,   u"^\\ufeffgamma"_s, u"^\\ufeff\\ufeff?alpha"_s, u"^.gamma"_s,
    };
    for (const QString &pattern : patterns) {
      QStringList expected;
      LineMatcher matcher(pattern, u"i");
      for (qsizetype i = 0; i < lines.size(); ++i) {
        qsizetype at = 0;
        if (matcher.find(lines[i], &at) == LineMatcher::Outcome::match) {
          expected << file + u':' + QString::number(i + 1);
        }
      }
      QStringList found;
      const ToolResult result = grep(pattern, file, {{"max_results", 500}});
      // "‹file›:‹n›: ‹text›" for a match (the answer's last line trimmed).
      for (const QString &line : result.content.split(u'\n')) {
        if (!line.startsWith(file + u':')) continue;
        const qsizetype colon = line.indexOf(u':', file.size() + 1);
        // An empty matching line reads "file:5: ", and as the last line of the answer it is
        // trimmed to "file:5:". The second condition keeps that match from being lost.
        if (colon > 0 && (line.mid(colon, 2) == u": " || colon + 1 == line.size())) found << line.left(colon);
      }
      // Lists are compared, not sets, so the order of the lines and any repeats count as well.
      EXPECT_EQ(found, expected) << pattern.toStdString();
    }
    // Context windows around lines found this way are the same as before.
    if (!text.startsWith(bom))
      EXPECT_EQ(grep(u"alpha"_s, file, {{"context", 1}, {"max_results", 2}}).content,
              u"在 1 个文件里找到 2 处匹配（pattern: `alpha`）：\n\n"_s + file + u":1: alpha beta\n"_s + file + u":2- \n"_s +
                  file + u":3: beta\ralpha\n"_s + file +
                  u":4- gamma alpha\n（只列了前 2 条。用更具体的 pattern、加 glob、或者缩小 path 再搜。）"_s);
  }
}

TEST_F(Grep, Answers) {
  const QString both = write(u"both.txt"_s, "hit one\nhit two\n");
  EXPECT_EQ(grep(u"hit"_s, both, {{"context", 1}}),
            ToolResult::success(u"在 1 个文件里找到 2 处匹配（pattern: `hit`）：\n\n"_s + both + u":1: hit one\n"_s + both +
                                    u":2- hit two"_s,
                                Json{{"files", 1}, {"matches", 2}}));
  const QString lines = write(u"lines.txt"_s, "a\nb\nHit\nc\nd\ne\nhit\n");
  EXPECT_EQ(grep(u"  hit  "_s, lines, {{"context", 2}, {"case_sensitive", "true"}}).content,
            u"在 1 个文件里找到 2 处匹配（pattern: `hit`）：\n\n"_s + lines + u":1- a\n"_s + lines + u":2- b\n"_s + lines +
                u":3: Hit\n"_s + lines + u":4- c\n"_s + lines + u":5- d\n"_s + lines + u":6- e\n"_s + lines +
                u":7: hit"_s);
  EXPECT_EQ(grep(u"hit"_s, lines, {{"case_sensitive", true}}).content,
            u"在 1 个文件里找到 1 处匹配（pattern: `hit`，区分大小写）：\n\n"_s + lines + u":7: hit"_s);
  EXPECT_EQ(grep(u"hit"_s, lines, {{"max_results", 1}}).content,
            u"在 1 个文件里找到 1 处匹配（pattern: `hit`）：\n\n"_s + lines +
                u":3: Hit\n（只列了前 1 条。用更具体的 pattern、加 glob、或者缩小 path 再搜。）"_s);

  write(u"src/x.ts"_s, "hit\n");
  // The glob is matched against paths below the searched folder. There the file is plain x.ts, so
  // "src/x.ts" fits nothing.
  EXPECT_EQ(grep(u"hit"_s, at(u"src"_s), {{"glob", "src/x.ts"}}),
            ToolResult::success(u"在 `"_s + at(u"src"_s) + u"` 里没有找到匹配 `hit` 的内容（只看 `src/x.ts`）。"_s));
  EXPECT_TRUE(grep(u"hit"_s, at(u"src"_s), {{"glob", "*.TS"}}).ok);

  EXPECT_EQ(grep(u"(unclosed"_s, lines).ok, false);
  EXPECT_TRUE(grep(u"(unclosed"_s, lines).content.startsWith(u"正则写错了（"_s));
  EXPECT_TRUE(grep(u"(unclosed"_s, lines).content.endsWith(
      u"。如果只是想搜一段普通文字，把括号、方括号、反斜杠这些转义一下再试。"_s));
}

TEST_F(Grep, WhatIsSkippedAndSaidSo) {
  // In UTF-16 each of these letters carries a zero byte, and the file is counted as binary.
  write(u"s/utf16.txt"_s, QStringEncoder(QStringEncoder::Utf16LE).encode(u"needle\n"_s));
  const QString gbk = write(u"s/gbk.txt"_s, QStringEncoder("GBK").encode(u"中文 needle\n"_s));
  // Full of the letter n, so that the search for "n" below would match if the file were read at
  // all. Naming the file directly does not lift the size limit.
  write(u"s/big.txt"_s, QByteArray(GrepTool::kSizeLimit + 1, 'n'));
  // The two Chinese characters are four bytes in GBK, none of them valid UTF-8, so four
  // replacement characters appear. When something was found, the answer names the oversized file
  // but not the binary one; the empty answer below names both.
  EXPECT_EQ(grep(u"needle"_s, at(u"s"_s)).content,
            u"在 1 个文件里找到 1 处匹配（pattern: `needle`）：\n\n"_s + gbk +
                u":1: \uFFFD\uFFFD\uFFFD\uFFFD needle\n（另有 1 个超过 4 MiB 的文件没搜。）"_s);
  EXPECT_EQ(grep(u"absent"_s, at(u"s"_s), {{"glob", "*.txt"}}).content,
            u"在 `"_s + at(u"s"_s) + u"` 里没有找到匹配 `absent` 的内容（只看 `*.txt`，跳过 1 个超过 4 MiB 的文件，跳过 1 个二进制文件）。"_s);
  EXPECT_EQ(grep(u"n"_s, at(u"s/big.txt"_s)).content,
            u"在 `"_s + at(u"s/big.txt"_s) + u"` 里没有找到匹配 `n` 的内容（跳过 1 个超过 4 MiB 的文件）。"_s);

  EXPECT_EQ(grep(u"x"_s, at(u"s/none.txt"_s)),
            ToolResult::failure(u"找不到 `"_s + at(u"s/none.txt"_s) + u"`。"_s + FileToolBase::siblingHint(at(u"s/none.txt"_s))));
  const QString pipe = fifo(u"pipe"_s);
  EXPECT_EQ(grep(u"x"_s, pipe), ToolResult::failure(u'`' + pipe + u"` 既不是文件也不是目录。"_s));
  const QString dangling = link(at(u"gone"_s), u"dangling"_s);
  EXPECT_EQ(grep(u"x"_s, dangling), ToolResult::failure(u'`' + dangling + u"` 是个链接，换个真实路径再搜。"_s));
}

// A walk that stopped at its limit never answers "no match" of the whole
// tree: the answer says how far it got, with or without matches.
TEST_F(Grep, AWalkStoppedAtItsLimitSaysSo) {
  const QStringList unlooked = treeOverTheWalkLimit(u"big"_s);
  ASSERT_EQ(unlooked.size(), 5);
  // write() takes a path relative to the scratch folder, so the folder and its slash are cut off.
  // The file now holds a match that the walk never reaches, which is why "not found" must be
  // limited to the files looked at.
  write(unlooked.last().mid(dir.path().size() + 1), "g_main_loop_new (NULL, FALSE);\n");
  const QString limitNote = u"文件太多，只看了前 20000 个文件就停了，其余的没看；把 path 缩小到更具体的目录再找"_s;
  EXPECT_EQ(grep(u"g_main_loop_new"_s, at(u"big"_s)),
            ToolResult::success(u"在 `"_s + at(u"big"_s) + u"` 下看过的 20000 个文件里没有找到匹配 `g_main_loop_new` 的内容（"_s +
                                limitNote + u"）。"_s));

  // Everything inside the limit is searched and shown, the stop named.
  const QString looked = write(u"big/d0/f0"_s, "g_main_loop_new\n");
  // One match and not two: the line in the unlooked file is still missing from the count.
  EXPECT_EQ(grep(u"g_main_loop_new"_s, at(u"big"_s)).content,
            u"在 1 个文件里找到 1 处匹配（pattern: `g_main_loop_new`）：\n\n"_s + looked + u":1: g_main_loop_new\n（"_s +
                limitNote + u"。）"_s);

  // A search cut short by its own result limit is not said to have hit the walk's.
  EXPECT_FALSE(grep(u"g_main_loop_new"_s, at(u"big"_s), {{"max_results", 1}}).content.contains(u"文件太多"_s));
}

TEST_F(Grep, LongLinesAreCutAndTheAnswerStaysBounded) {
  const QString minified = write(u"min.js"_s, QByteArray(3'000'000, 'a') + "NEEDLE" + QByteArray(3'000, 'b') + "\n");
  const ToolResult one = grep(u"needle"_s, minified);
  const QString shown = one.content.section(u"\n\n"_s, 1);
  // The window is 500 units: 250 before the match, the 6 of NEEDLE and 244 after it. An ellipsis
  // marks each cut end.
  EXPECT_EQ(shown, minified + u":1: …"_s + QString(250, u'a') + u"NEEDLE"_s + QString(244, u'b') + u"…"_s);
  EXPECT_EQ(GrepTool::shownLine(u"short"_s, 3), u"short"_s);
  EXPECT_EQ(GrepTool::shownLine(QString(600, u'c'), 0), QString(500, u'c') + u"…"_s);
  const QString pairs = QString(300, u'x') + QString::fromUtf16(u"😀").repeated(300);
  const QString cut = GrepTool::shownLine(pairs, 0);
  // chopped(1) takes off the ellipsis to reach the last unit kept; a high surrogate there would be
  // half a character.
  EXPECT_FALSE(cut.chopped(1).back().isHighSurrogate());

  // 300 matching lines of 450 units: the answer stops before it passes
  // 100,000 units and says how many it listed.
  QByteArray wide;
  // 4 + 446 = 450 units a line, so 300 lines make 135,000 and cannot all fit.
  for (int k = 0; k < 300; ++k) wide += "hit " + QByteArray(446, 'w') + "\n";
  const QString file = write(u"wide.txt"_s, wide);
  // The result limit lies above the 300 matches, so that the size of the answer is what stops the
  // listing.
  const ToolResult bounded = grep(u"hit"_s, file, {{"max_results", 500}});
  // The extra 200 units leave room for the closing note.
  EXPECT_LE(bounded.content.size(), GrepTool::kAnswerLimit + 200);
  const qint64 listed = bounded.data->value("matches", 0);
  // Text alone would allow about 222 lines (100,000 / 450), and the path before each line lowers
  // that. The count in the data is of listed lines, not of all that match.
  EXPECT_GT(listed, 150);
  EXPECT_LT(listed, 300);
  EXPECT_EQ(matchedLines(bounded).size(), listed);
  EXPECT_TRUE(bounded.content.endsWith(u"（只列了前 "_s + QString::number(listed) +
                                       u" 条。用更具体的 pattern、加 glob、或者缩小 path 再搜。）"_s));
}

TEST_F(Grep, APatternThatBacktracksWithoutEndGivesUpPerFile) {
  // "fine line" has no a. The 40 letters before "!" can be split among the nested repeats in 2^39
  // ways, none of which reaches the end of the line. "later aaaa" would match, but the file is
  // given up one line earlier, so good.txt alone is listed.
  write(u"c/bad.txt"_s, "fine line\n" + QByteArray(40, 'a') + "!\nlater aaaa\n");
  write(u"c/good.txt"_s, "aaaa\n");
  const ToolResult result = grep(u"(a+)+$"_s, at(u"c"_s));
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(matchedLines(result), QSet<QString>{at(u"c/good.txt"_s) + u":1"_s});
  EXPECT_TRUE(result.content.endsWith(
      u"（1 个文件里有一行让这个正则算不过来（回溯太多），那个文件从那一行起没搜；把 pattern 写简单点再试。）"_s))
      << result.content.toStdString();
  const QString worse = write(u"d/worse.txt"_s, QByteArray(40, 'a') + "!\n");
  const ToolResult alone = grep(u"(\\w+\\s?)+$"_s, worse);
  EXPECT_EQ(alone.content, u"在 `"_s + worse +
                               u"` 里没有找到匹配 `(\\w+\\s?)+$` 的内容（1 个文件里有一行让这个正则算不过来（回溯太多），"
                               u"那个文件从那一行起没搜；把 pattern 写简单点再试）。"_s);
}

TEST_F(Grep, SearchesOffTheEventLoopAndStopsAtItsDeadline) {
  ASSERT_TRUE(QFileInfo(kQtHeaders).isDir());
  // Every worker of the pool is held until the event loop lets them go: a
  // search done on the loop's own thread would answer before that (or
  // never let the loop turn to do it), whatever the machine's load.
  QThreadPool *pool = QThreadPool::globalInstance();
  const int workers = pool->maxThreadCount();
  QSemaphore held;
  QSemaphore gate;
  bool letGo = false;
  // Never leave the pool held, however the test ends.
  const auto unhold = qScopeGuard([&] {
    if (!letGo) gate.release(workers);
    pool->waitForDone();
  });
  for (int i = 0; i < workers; ++i)
    pool->start([&held, &gate] {
      held.release();
      gate.acquire();
    });
  // Until every worker holds its place, a free one could pick up the search and answer early.
  ASSERT_TRUE(test::pumpUntil([&] { return held.available() == workers; }));
  QCoro::Task<ToolResult> searching =
      tool.call(Json{{"pattern", "zq7-nothing-matches-this"}, {"path", toStd(kQtHeaders)}}, context);
  // The call has come back to the test with its work still queued behind the held workers.
  EXPECT_FALSE(searching.isReady());
  // This can fire only once the event loop turns, which happens inside the await below. If the
  // search blocked the loop's thread, the gate would stay shut.
  QTimer::singleShot(0, [&] {
    letGo = true;
    gate.release(workers);
  });
  const ToolResult none = test::await(std::move(searching), 240'000);
  EXPECT_TRUE(letGo);
  EXPECT_TRUE(none.ok);

  ManualClock clock;
  // The limit and the step of the clock are both 1,000, so the deadline passes without any real
  // waiting.
  GrepTool limited(resolver, policy, 1'000, &clock);
  // The call runs up to its wait for the worker; then its time is up.
  QCoro::Task<ToolResult> timed = limited.call(Json{{"pattern", "zq7-nothing"}, {"path", "/usr/include"}}, context);
  clock.advance(1'000);
  EXPECT_EQ(test::await(std::move(timed)), ToolResult::failure(u"搜索到时间了，已经停下。"_s));
}

TEST(FileToolsFactory, OffersTheToolsInCatalogueOrder) {
  QStringList names;
  QStringList readOnly;
  // Null services are enough because the tools are asked for their names and flags but never
  // called.
  for (const auto &tool : fileTools(nullptr, nullptr, nullptr)) {
    names << tool->name();
    if (tool->readOnly()) readOnly << tool->name();
    EXPECT_TRUE(tool->audited());
    EXPECT_FALSE(tool->approvalReason(Json::object()));
  }
  // The order is part of the check, and so is the full list: adding, removing or moving a tool
  // means changing it here, and in the read-only list below if the tool does not write.
  EXPECT_EQ(names, (QStringList{u"read_file"_s, u"read_pdf"_s, u"list_dir"_s, u"grep"_s, u"glob"_s, u"write_file"_s,
                                u"edit_file"_s, u"write_document"_s}));
  EXPECT_EQ(readOnly, (QStringList{u"read_file"_s, u"read_pdf"_s, u"list_dir"_s, u"grep"_s, u"glob"_s}));
}

}  // namespace
}  // namespace q7
