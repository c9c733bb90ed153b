/*
 * Checks how document text is cut into typed blocks, and the two helpers for inline marks and
 * table rows. Each parser case compares the complete list of blocks, so a missing, extra or
 * misplaced block fails as well as wrong text. Inline marks are expected to be gone from the
 * parsed headings, and stripInline() and splitRow() are then tested on their own for the finer
 * edges.
 */
#include "core/doc/block_parser.h"

#include <gtest/gtest.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

using Blocks = QList<DocBlock>;

// The cases pin where one block ends and the next begins. A table needs a divider line with at
// least two groups of two or more dashes; failing that, its lines join into a paragraph. Table
// rows keep their own lengths here and are not padded. Lines with only U+3000 or U+FEFF count as
// blank.
TEST(BlockParser, TurnsTextIntoBlocks) {
  struct Case {
    const char *name;
    QString text;
    Blocks blocks;
  } cases[] = {
      {"empty", u""_s, {}},
      {"blank lines only", u"  \n\u3000\n\ufeff\n"_s, {}},
      {"fenced code keeps indentation, drops the language",
       u"```python\n    a = 1\n    b = 2\n```"_s,
       {CodeBlock{u"    a = 1\n    b = 2"_s}}},
      {"fence closing at once", u"```\n```\ntext"_s, {CodeBlock{u""_s}, ParagraphBlock{u"text"_s}}},
      {"unclosed fence takes the rest", u"```\n# not a heading\n- nor an item"_s,
       {CodeBlock{u"# not a heading\n- nor an item"_s}}},
      {"heading keeps a trailing run of #", u"### word ###"_s, {HeadingBlock{3, u"word ###"_s}}},
      {"heading levels and stripping", u"# **One**\n###### Six"_s,
       {HeadingBlock{1, u"One"_s}, HeadingBlock{6, u"Six"_s}}},
      {"table with uneven rows", u"| a | b |\n|---|:--:|\n| 1 | 2 | 3 |"_s,
       {TableBlock{{{u"a"_s, u"b"_s}, {u"1"_s, u"2"_s, u"3"_s}}}}},
      {"table rows end at the first non-pipe line", u"| a | b |\n--|--\n|c|d|\nafter"_s,
       {TableBlock{{{u"a"_s, u"b"_s}, {u"c"_s, u"d"_s}}}, ParagraphBlock{u"after"_s}}},
      {"pipe line without divider is paragraph text", u"| a | b |\nplain"_s,
       {ParagraphBlock{u"| a | b | plain"_s}}},
      {"paragraph ends before a table", u"intro\n| h1 | h2 |\n| -- | -- |\n| x | y |"_s,
       {ParagraphBlock{u"intro"_s}, TableBlock{{{u"h1"_s, u"h2"_s}, {u"x"_s, u"y"_s}}}}},
      {"one dash group is no divider", u"| a |\n| --- |"_s, {ParagraphBlock{u"| a | | --- |"_s}}},
      {"single-dash groups are no divider", u"| a | b |\n| - | - |"_s,
       {ParagraphBlock{u"| a | b | | - | - |"_s}}},
      {"bullets of mixed marks and indentation", u"- one\n  - two\n* three"_s,
       {BulletBlock{{u"one"_s, u"two"_s, u"three"_s}}}},
      {"ordered items with both marks", u"1. one\n7) two"_s, {OrderedBlock{{u"one"_s, u"two"_s}}}},
      {"bullet then ordered", u"- a\n1. b"_s, {BulletBlock{{u"a"_s}}, OrderedBlock{{u"b"_s}}}},
      {"blank line ends a list", u"- a\n\n- b"_s, {BulletBlock{{u"a"_s}}, BulletBlock{{u"b"_s}}}},
      {"mark without space is text", u"-a\n1.b"_s, {ParagraphBlock{u"-a 1.b"_s}}},
      {"quote lines with and without a blank", u"> one\n>two\n>> nested"_s,
       {QuoteBlock{u"one\ntwo\n> nested"_s}}},
      {"paragraph lines join with one space", u"first line\n  second line  "_s,
       {ParagraphBlock{u"first line second line"_s}}},
      {"paragraph stops at a heading", u"text\n# Head"_s, {ParagraphBlock{u"text"_s}, HeadingBlock{1, u"Head"_s}}},
  };
  for (const auto &c : cases) EXPECT_EQ(parseDocumentBlocks(c.text), c.blocks) << c.name;
}

TEST(BlockParser, HashLinesThatAreNoHeadingStillMoveOn) {
  // Every rule refuses these lines; each must still end up as text.
  EXPECT_EQ(parseDocumentBlocks(u"#"_s), (Blocks{ParagraphBlock{u"#"_s}}));
  // A line starting with # ends the running paragraph even when it is no heading, so "#######
  // seven" (seven marks, one too many) starts a new one. A parser that stops at such a line must
  // still consume it when it comes first, or it would never advance.
  EXPECT_EQ(parseDocumentBlocks(u"#tag\nmore\n####### seven"_s),
            (Blocks{ParagraphBlock{u"#tag more"_s}, ParagraphBlock{u"####### seven"_s}}));
  EXPECT_EQ(parseDocumentBlocks(u"text\n###\n- item"_s),
            (Blocks{ParagraphBlock{u"text"_s}, ParagraphBlock{u"###"_s}, BulletBlock{{u"item"_s}}}));
}

TEST(BlockParser, WindowsLineEndsGiveTheSameBlocks) {
  const QString text = u"# T\n\npara\nline\n\n- a\n- b\n\n| x | y |\n|--|--|\n| 1 | 2 |\n```\ncode\n```"_s;
  QString windows = text;
  windows.replace(u"\n"_s, u"\r\n"_s);
  EXPECT_EQ(parseDocumentBlocks(windows), parseDocumentBlocks(text));
  // Heading, paragraph, bullets, table and code. The fence follows the table without a blank line,
  // so the table has to end there by itself.
  EXPECT_EQ(parseDocumentBlocks(text).size(), 5);
  // A lone carriage return stays inside its line.
  EXPECT_EQ(parseDocumentBlocks(u"a\rb"_s), (Blocks{ParagraphBlock{u"a\rb"_s}}));
}

// Only double marks are removed, which is why ***three*** keeps one star on each side. Link text
// starts at the first bracket and runs to the "](", so "[a [b](c) d" gives "a [b" followed by "
// d". An image without alternative text leaves nothing, and the final trim takes the space after
// it.
TEST(BlockParser, StripInline) {
  struct Case {
    QString in;
    QString out;
  } cases[] = {
      {u"**bold** and `code` and [link](http://x) and ![alt](i.png)"_s, u"bold and code and link and alt"_s},
      {u"*italic* stays, _so_ does this"_s, u"*italic* stays, _so_ does this"_s},
      {u"__under__ ***three***"_s, u"under *three*"_s},
      {u"![](empty.png) left"_s, u"left"_s},
      {u"[a [b](c) d"_s, u"a [b d"_s},
      {u"[no target] (x)"_s, u"[no target] (x)"_s},
      {u"[open](never closed"_s, u"[open](never closed"_s},
      {u"  padded\u3000"_s, u"padded"_s},
  };
  for (const auto &c : cases) EXPECT_EQ(stripInline(c.in), c.out) << c.in.toStdString();
}

// One outer pipe is dropped at each end, so "|| **x** |" still has an empty first cell. A
// backslash does not protect a pipe: the row is split there and the backslash stays in the cell.
TEST(BlockParser, SplitRow) {
  struct Case {
    QString in;
    QStringList cells;
  } cases[] = {
      {u"| a | b |"_s, {u"a"_s, u"b"_s}},
      {u"a | b"_s, {u"a"_s, u"b"_s}},
      {u"|"_s, {u""_s}},
      {u"| a \\| b |"_s, {u"a \\"_s, u"b"_s}},
      {u"|| **x** |"_s, {u""_s, u"x"_s}},
  };
  for (const auto &c : cases) EXPECT_EQ(splitRow(c.in), c.cells) << c.in.toStdString();
  // The longest row decides: lengths 1, 3 and 0 give 3.
  EXPECT_EQ((TableBlock{{{u"a"_s}, {u"1"_s, u"2"_s, u"3"_s}, {}}}).columns(), 3);
  // A table without rows has no longest row and must give 0.
  EXPECT_EQ(TableBlock{}.columns(), 0);
}

}  // namespace
}  // namespace q7
