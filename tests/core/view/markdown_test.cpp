#include "core/view/markdown.h"

#include <gtest/gtest.h>

#include <QFile>

#include <utility>
#include <vector>

#include "core/util/regex.h"
#include "support/node_ecma.h"
#include "support/paths.h"

using namespace Qt::StringLiterals;

namespace q7::markdown {
namespace {

// One line per block, so a table row reads like the rendered answer.
QString describe(const Block &block) {
  struct Describe {
    QString operator()(const Para &p) const { return (p.continued ? u"P+:"_s : u"P:"_s) + p.text; }
    QString operator()(const Heading &h) const { return u"H"_s + QString::number(h.level) + u':' + h.text; }
    QString operator()(const Quote &q) const { return u"Q:"_s + q.text; }
    QString operator()(const Bullet &b) const {
      QStringList items;
      for (qsizetype i = 0; i < b.items.size(); ++i) items << b.markers[i] + u' ' + b.items[i];
      return u"L["_s + items.join(u'|') + u']';
    }
    QString operator()(const Code &c) const { return u"C("_s + c.language + u"):"_s + c.code; }
    QString operator()(const Rule &) const { return u"R"_s; }
  };
  return std::visit(Describe{}, block);
}

QStringList describe(const QList<Block> &blocks) {
  QStringList out;
  for (const Block &block : blocks) out << describe(block);
  return out;
}

struct BlockCase {
  const char16_t *text;
  QStringList blocks;
};

TEST(Markdown, Blocks) {
  const BlockCase cases[] = {
      {u"", {}},
      {u"\n  \n\u3000\n", {}},
      {u"# Title\n###### six\n# \n#no\n####### seven\n  # indented",
       {u"H1:Title"_s, u"H6:six"_s, u"H1:"_s, u"P:#no ####### seven # indented"_s}},
      {u"---\n* * *\n___\n--\n- - -", {u"R"_s, u"R"_s, u"R"_s, u"P:--"_s, u"R"_s}},
      {u"para line\n- item", {u"P:para line"_s, u"L[• item]"_s}},
      {u"- first\n  more\n- second\nafter", {u"L[• first more|• second]"_s, u"P:after"_s}},
      {u"- first\nmore", {u"L[• first]"_s, u"P:more"_s}},
      {u"1. one\n2) two\n- bullet", {u"L[1. one|2. two]"_s, u"L[• bullet]"_s}},
      {u"1. one\n2) two\n  - bullet", {u"L[1. one|2. two - bullet]"_s}},
      {u"007. bond\n3) three", {u"L[007. bond|3. three]"_s}},
      {u"- a\n- - -", {u"L[• a|• - -]"_s}},
      {u"- a\n  - nested\n\n1. x", {u"L[• a|• nested]"_s, u"L[1. x]"_s}},
      {u"```python extra words\nx = 1\n\n  y\n```trailing\nafter", {u"C(python):x = 1\n\n  y"_s, u"P:after"_s}},
      {u"```js\nopen\n~~~\nstill code", {u"C(js):open\n~~~\nstill code"_s}},
      {u"~~~\na\n  ~~~ closes", {u"C():a"_s}},
      {u"> one\n>two\n\n> three", {u"Q:one two"_s, u"Q:three"_s}},
      {u">   spaced\n  > indented", {u"Q:spaced indented"_s}},
      {u"a\r\nb\r\n\r\nc", {u"P:a b"_s, u"P:c"_s}},
      {u"text\n# head\nmore\n> q", {u"P:text"_s, u"H1:head"_s, u"P:more"_s, u"Q:q"_s}},
      {u"| a | b |\n|---|---|\n| 1 | 2 |", {u"P:| a | b | |---|---| | 1 | 2 |"_s}},
      {u"\uFEFFword\u3000", {u"P:word"_s}},
  };
  for (const BlockCase &c : cases) {
    const QString text = QString::fromUtf16(c.text);
    EXPECT_EQ(describe(parse(text)), c.blocks) << text.toStdString();
  }
}

TEST(Markdown, Gaps) {
  EXPECT_EQ(gapBefore(Para{}), 8);
  EXPECT_EQ(gapBefore(Heading{2, {}}), 20);
  EXPECT_EQ(gapBefore(Heading{3, {}}), 16);
  EXPECT_EQ(gapBefore(Quote{}), 12);
  EXPECT_EQ(gapBefore(Bullet{}), 12);
  EXPECT_EQ(gapBefore(Code{}), 12);
  EXPECT_EQ(gapBefore(Rule{}), 16);
}

QString describe(const QList<Span> &spans) {
  static const std::pair<unsigned, char16_t> names[] = {
      {code, u'c'}, {bold, u'b'}, {strike, u's'}, {italic, u'i'}, {link, u'l'}};
  QStringList out;
  for (const Span &span : spans) {
    QString flags;
    for (const auto &[flag, name] : names)
      if (span.style & flag) flags += QChar(name);
    out << (flags.isEmpty() ? span.text : flags + u'{' + span.text + u"}"_s);
  }
  return out.join(u'·');
}

TEST(Markdown, Inline) {
  const std::pair<const char16_t *, const char16_t *> cases[] = {
      {u"plain text", u"plain text"},
      {u"a`x*y*`b", u"a·c{x*y*}·b"},
      {u"``", u"``"},
      {u"`open", u"`open"},
      {u"**bold** rest", u"b{bold}· rest"},
      {u"****", u""},
      {u"**open", u"**open"},
      {u"~~gone~~", u"s{gone}"},
      {u"*word*", u"i{word}"},
      {u"a*b*c", u"a*b*c"},
      {u"*word*x", u"*word*x"},
      {u"中*文字*中", u"中*文字*中"},
      {u"中 *文字* 中", u"中 ·i{文字}· 中"},
      {u"snake_case_name", u"snake_case_name"},
      {u"_under_", u"i{under}"},
      {u"**bold *it* `c`**", u"b{bold }·bi{it}·b{ }·cb{c}"},
      {u"*a _b_ c*", u"i{a }·i{b}·i{ c}"},
      {u"see [label](http://x.y/z) now", u"see ·l{label}· now"},
      {u"[](x)", u"l{}"},
      {u"[label] (x)", u"[label] (x)"},
      {u"[a **b**](u)", u"l{a **b**}"},
      {u"访问https://example.com/a。然后", u"访问·l{https://example.com/a}·。然后"},
      {u"see http://a.b/c. Next", u"see ·l{http://a.b/c.}· Next"},
      {u"http:// nothing, httpx://no", u"http:// nothing, httpx://no"},
      {u"**see https://a.b**", u"b{see }·bl{https://a.b}"},
      {u"<img src=\"http://127.0.0.1/x\"> &amp; <a href=\"javascript:alert(1)\">",
       u"<img src=\"·l{http://127.0.0.1/x\"}·> &amp; <a href=\"javascript:alert(1)\">"},
      {u"[x](file:///etc/passwd)", u"l{x}"},
  };
  for (const auto &[input, expected] : cases) {
    const QString text = QString::fromUtf16(input);
    EXPECT_EQ(describe(parseInline(text)), QString::fromUtf16(expected)) << text.toStdString();
  }
}

// Adversarial shapes that would make a closer search per opener quadratic.
TEST(Markdown, LongTextsStayLiteralAndWhole) {
  const QString brackets = QString(40000, u'[') + u"]"_s;
  const QList<Span> spans = parseInline(brackets);
  ASSERT_EQ(spans.size(), 1);
  EXPECT_EQ(spans[0].text, brackets);

  QString mixed;
  for (int i = 0; i < 20000; ++i) mixed += u"*_`~[h"_s;
  qsizetype total = 0;
  for (const Span &span : parseInline(mixed)) total += span.text.size();
  EXPECT_GT(total, 0);
  EXPECT_LE(total, mixed.size());
}

// The block patterns and the bare-address rule must read text as
// ECMAScript does.
TEST(Markdown, PatternsAgreeWithNode) {
  const QStringList subjects = {
      u"```py x"_s, u"  ~~~"_s, u"- - -"_s, u"*  *  *  "_s, u"-_-"_s, u"# h"_s, u"#\u3000h"_s,
      u"####### x"_s, u"\u00a0- item"_s, u"+\titem"_s, u"12) x"_s, u"1234. x"_s, u"1.x"_s,
      u"\u0085- x"_s, u"\uFEFF1. x"_s,
  };
  QList<test::EcmaCase> cases;
  for (const QString &pattern : blockPatterns())
    for (const QString &subject : subjects) cases << test::EcmaCase{pattern, {}, subject, {}};
  const QList<test::EcmaOutcome> node = test::runInNode(cases);
  const QList<test::EcmaOutcome> ours = test::runInEcmaRegex(cases);
  ASSERT_EQ(node.size(), ours.size());
  for (qsizetype n = 0; n < cases.size(); ++n)
    EXPECT_EQ(test::describe(ours[n]), test::describe(node[n])) << test::describe(cases[n]).toStdString();

  const QString address = u"https?://[^\\s<>()\\[\\]「」【】，。；：！？]+"_s;
  const QStringList texts = {
      u"go http://a.b/c?d=1&e=2#f. then"_s, u"链接https://例子.com/路径】后"_s, u"http://\u3000x"_s,
      u"https://x\uFEFFy"_s, u"http://a\u0085b"_s, u"(https://a.b/(c))"_s, u"http:/x https:"_s,
  };
  QList<test::EcmaCase> addressCases;
  for (const QString &text : texts) addressCases << test::EcmaCase{address, u"g"_s, text, {}};
  const QList<test::EcmaOutcome> addresses = test::runInNode(addressCases);
  for (qsizetype n = 0; n < texts.size(); ++n) {
    QList<test::Span> ours;
    const QString &text = texts[n];
    for (qsizetype i = 0; i < text.size();) {
      const qsizetype length = text[i] == u'h' ? bareAddressLength(text, i) : 0;
      if (length > 0) {
        ours << test::Span{i, i + length};
        i += length;
      } else {
        ++i;
      }
    }
    QList<test::Span> theirs;
    for (const auto &match : addresses[n].matches) theirs << match.first();
    EXPECT_EQ(ours, theirs) << text.toStdString();
  }
}

// The rows a view keeps while a text streams: those before the tail stay,
// the tail replaces the rest.
struct StreamedRows {
  StreamParse parse;
  QList<Block> rows;
  qsizetype lastFrom = 0;
  // Each text is vouched to extend the last (`extend`), not compared.
  bool extends = false;

  void update(const QString &text) {
    StreamParse::Tail tail = extends ? parse.extend(text) : parse.update(text);
    ASSERT_LE(tail.from, rows.size());
    rows = rows.first(tail.from) + tail.blocks;
    lastFrom = tail.from;
    // Rows a view may let go come back from the text as they were.
    const qsizetype closed = parse.closedRows();
    ASSERT_LE(closed, rows.size());
    for (const qsizetype row : {closed - 1, closed - 2, closed / 2, qsizetype(0)})
      if (row >= 0 && row < closed)
        ASSERT_EQ(describe({extends ? parse.closedBlock(row, text) : parse.closedBlock(row)}), describe({rows[row]}))
            << "row " << row << " of " << closed;
  }
};

QString fixtureAnswer() {
  QFile file(test::fixturePath(u"markdown/answer.md"_s));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return QString::fromUtf8(file.readAll());
}

// Streamed at every cut, a text shows the blocks of its whole parse at
// each step, whatever block the cut falls in (a fence not closed yet, a
// list item, a "\r" before its "\n", a blank line of code), whether each
// growth is compared with the last text or vouched for.
TEST(Markdown, StreamedTextsParseAsWhole) {
  QStringList texts{
      u"# T\n\npara one\nstill\n\n- a\n- b\n\n```\ncode\n\n\nmore\n```\n\n> q\n\n---\n\nend"_s,
      u"a\r\n\r\nb\r\n\r\n```\r\nx\r\n\r\n```\r\n\r\n1. one\r\n2. two"_s,
      u"para\n\n```js\nopen fence never closed\n\n- not a list\n\n# not a heading"_s,
      u"- a\n  more\n\n  - after blank\n\n---\n- - -\n\n"_s,
      fixtureAnswer() + u"\n\n"_s + fixtureAnswer(),
  };
  for (const QString &text : texts) {
    for (const auto &[step, extends] : std::vector<std::pair<qsizetype, bool>>{{1, false}, {3, false}, {17, false}, {1, true}, {17, true}}) {
      StreamedRows streamed;
      streamed.extends = extends;
      for (qsizetype size = 0; size <= text.size(); size += step) {
        streamed.update(text.first(size));
        ASSERT_EQ(describe(streamed.rows), describe(parse(text.first(size))))
            << "step " << step << (extends ? " vouched" : "") << " at " << size << " of " << text.toStdString();
      }
      streamed.update(text);
      EXPECT_EQ(describe(streamed.rows), describe(parse(text)));
    }
  }
}

// A paragraph longer than a chunk is cut at a whole line's end, after a
// sentence, at a word or anywhere, whichever comes first; streamed, each
// shape parses as its whole text does.
TEST(Markdown, LongParagraphsAreCutAndStreamAsWhole) {
  const QString sentence = u"这一句说了一件事。"_s;
  QString cjk;
  while (cjk.size() < 2 * kParagraphChunk + 100) cjk += sentence;
  QString lines;
  while (lines.size() < 2 * kParagraphChunk + 100) lines += u"a line of a paragraph that wraps\n"_s;
  QString words;
  while (words.size() < 4 * kParagraphChunk) words += u"word "_s;
  const QString solid(5 * kParagraphChunk, u'x');
  const QString english = QString(u"Some words. "_s).repeated(int(kParagraphChunk / 6));

  const QList<Block> cut = parse(cjk);
  ASSERT_GE(cut.size(), 2);
  EXPECT_EQ(std::get<Para>(cut[0]).text.size() % sentence.size(), 0) << "cut after a sentence";
  EXPECT_FALSE(std::get<Para>(cut[0]).continued);
  EXPECT_TRUE(std::get<Para>(cut[1]).continued);
  EXPECT_EQ(gapBefore(cut[1]), 0);
  QString joined;
  for (const Block &block : cut) joined += std::get<Para>(block).text;
  EXPECT_EQ(joined, cjk) << "nothing lost at the cuts";
  EXPECT_GE(parse(solid).size(), 2) << "a paragraph without a break is cut too";

  const QStringList texts{
      u"intro\n\n"_s + cjk + u"\n\n- after"_s,
      lines + u"- a list ends it\n\n"_s + lines,
      words + u"\n# heading"_s,
      english + u"\n```\ncode\n```\n"_s + solid,
  };
  for (const QString &text : texts) {
    for (const qsizetype step : {7, 101}) {
      StreamedRows streamed;
      for (qsizetype size = 0; size <= text.size(); size += step) {
        streamed.update(text.first(size));
        ASSERT_EQ(describe(streamed.rows), describe(parse(text.first(size)))) << "step " << step << " at " << size;
      }
      streamed.update(text);
      EXPECT_EQ(describe(streamed.rows), describe(parse(text)));
    }
  }
}

// A long fence or paragraph hands over only its open piece as it grows; the
// fence's whole lines are not read again.
TEST(Markdown, AHugeOpenBlockIsParsedFromItsLastPiece) {
  StreamedRows fence;
  QString text = u"看这段代码：\n\n```cpp\n"_s;
  for (int line = 0; line < 3000; ++line) {
    text += u"int value%1 = %1;\n"_s.arg(line);
    fence.update(text);
    if (line > 0) ASSERT_EQ(fence.lastFrom, 1);
    ASSERT_EQ(fence.rows.size(), 2);
  }
  EXPECT_EQ(describe(fence.rows), describe(parse(text)));
  text += u"```\n\n后面一段"_s;
  fence.update(text);
  EXPECT_EQ(describe(fence.rows), describe(parse(text)));
  EXPECT_EQ(fence.rows.size(), 3);

  StreamedRows paragraph;
  QString prose;
  qsizetype lastFrom = 0;
  while (prose.size() < 20 * kParagraphChunk) {
    prose += u"一句话接着一句话。"_s;
    paragraph.update(prose);
    ASSERT_GE(paragraph.lastFrom, lastFrom);
    ASSERT_LE(paragraph.rows.size() - paragraph.lastFrom, 2) << "only the open piece and the one before it";
    lastFrom = paragraph.lastFrom;
  }
  EXPECT_GE(lastFrom, 15);
  EXPECT_EQ(describe(paragraph.rows), describe(parse(prose)));
}

// Reasoning in pieces: cut at a line's end past a chunk or within a long
// line; streamed, the pieces are those of the whole text, and only the last
// ones are handed over.
TEST(Markdown, PlainTextStreamsInPieces) {
  QString text;
  for (int line = 0; text.size() < 3 * kParagraphChunk; ++line) text += u"第 %1 行的想法\n"_s.arg(line);
  for (int sentence = 0; text.size() < 7 * kParagraphChunk; ++sentence) text += u"再想一步。"_s;
  text += QString(3 * kParagraphChunk, u'z');
  const QStringList whole = PlainPieces().update(text).pieces;
  ASSERT_GE(whole.size(), 6);
  for (qsizetype i = 0; i + 1 < whole.size(); ++i) EXPECT_GE(whole[i].size(), kParagraphChunk / 2) << i;
  EXPECT_EQ(whole.join(QString()).remove(u'\n'), QString(text).remove(u'\n')) << "only line ends go at the cuts";
  // Given as a whole text each time, or as a text that grows in place.
  for (const bool extend : {false, true})
    for (const qsizetype step : {13, 257}) {
      PlainPieces stream;
      QStringList rows;
      for (qsizetype size = 0; size <= text.size() + step; size += step) {
        const QString prefix = text.first(std::min(size, text.size()));
        PlainPieces::Tail tail = extend ? stream.extend(prefix) : stream.update(prefix);
        ASSERT_LE(tail.from, rows.size());
        ASSERT_LE(tail.pieces.size(), 2) << "only the open piece and the one it closed";
        rows = rows.first(tail.from) + tail.pieces;
        ASSERT_EQ(rows, PlainPieces().update(prefix).pieces) << "step " << step << " at " << size << " " << extend;
      }
    }
}

// A text read whole or streamed in large steps: every row before the
// closed mark comes back from its piece of text as the whole parse has it,
// and the pieces are what keeps them, so the mark nears the end.
TEST(Markdown, ClosedRowsComeBackFromTheText) {
  QString text;
  for (int part = 0; text.size() < 40 * StreamParse::kPieceSpan; ++part)
    text += u"## 第 %1 部分\n\n"_s.arg(part) + fixtureAnswer() + u"\n\n"_s + QString(u"一句接一句。"_s).repeated(part % 3 * 300) + u"\n\n"_s;
  const QList<Block> whole = parse(text);
  for (const qsizetype step : {text.size(), qsizetype(1280), qsizetype(4099)}) {
    StreamParse stream;
    for (qsizetype size = step; size < text.size() + step; size += step) stream.update(text.first(std::min(size, text.size())));
    const qsizetype closed = stream.closedRows();
    EXPECT_GT(closed, whole.size() * 9 / 10) << "step " << step;
    for (qsizetype row = 0; row < closed; ++row)
      ASSERT_EQ(describe({stream.closedBlock(row)}), describe({whole[row]})) << "step " << step << " row " << row;
    // Asked again out of order, from the pieces kept.
    for (const qsizetype row : {closed - 1, qsizetype(0), closed / 2})
      ASSERT_EQ(describe({stream.closedBlock(row)}), describe({whole[row]})) << "step " << step << " row " << row;
  }
}

TEST(Markdown, StreamParsesOnlyItsOpenTail) {
  // A long answer of paragraphs and lists: each growth hands over only the
  // blocks it added (a heading, a paragraph, a list).
  StreamedRows streamed;
  QString text;
  for (int part = 0; part < 200; ++part) {
    text += u"## 第 %1 部分\n\n一段话，说了些什么。\n\n- 一\n- 二\n\n"_s.arg(part);
    streamed.update(text);
    EXPECT_EQ(streamed.rows.size() - streamed.lastFrom, 3);
  }
  EXPECT_EQ(streamed.rows.size(), 600);
  // A text that is not the last one grown is parsed whole.
  streamed.update(u"另一段\n\n# 标题"_s);
  EXPECT_EQ(streamed.lastFrom, 0);
  EXPECT_EQ(describe(streamed.rows), (QStringList{u"P:另一段"_s, u"H1:标题"_s}));
  streamed.update(u"另一"_s);
  EXPECT_EQ(describe(streamed.rows), QStringList{u"P:另一"_s});
}

}  // namespace
}  // namespace q7::markdown
