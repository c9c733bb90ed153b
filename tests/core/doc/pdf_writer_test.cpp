/*
 * Renders block lists to PDF and judges the result from outside, through the poppler tools and
 * qpdf. A Pdf object writes the bytes to a temporary file, and its methods run a tool on that path
 * each time they are called. Text checks use pdftotext, while layout checks use word boxes with a
 * page number and coordinates in points, where y grows downwards. Input that cannot be laid out
 * must surface as PdfLayoutError, both from the direct renderPdf call and from the asynchronous
 * buildPdf.
 */
#include "core/doc/pdf_writer.h"

#include "core/doc/block_parser.h"
#include "doc_test_support.h"
#include "support/wait.h"
#include "support/paths.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// The file is read once, on the first call, and later calls share the bytes. If the lambda throws,
// the static stays uninitialised, so the next call tries again instead of returning an empty font.
QByteArray cjkFont() {
  static const QByteArray font = [] {
    QFile file(test::sourcePath(u"assets/fonts/NotoSansSC-subset.ttf"_s));
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("the CJK font asset is missing");
    return file.readAll();
  }();
  return font;
}

// A written PDF with the poppler readings the tests need.
class Pdf {
 public:
  explicit Pdf(const QByteArray &bytes) : path_(dir_.filePath(u"out.pdf"_s)) { test::writeFile(path_, bytes); }
  const QString &path() const { return path_; }
  int pages() const { return test::pdfPageCount(path_); }
  // Page 0 means the whole document; any higher number is passed as both first and last page, so
  // just that page is read. The final "-" sends the text to standard output.
  QString text(int page = 0) const {
    QStringList args{u"-enc"_s, u"UTF-8"_s};
    if (page > 0) args += {u"-f"_s, QString::number(page), u"-l"_s, QString::number(page)};
    return QString::fromUtf8(test::runProgram(u"pdftotext"_s, args + QStringList{path_, u"-"_s}));
  }
  QString info() const { return QString::fromUtf8(test::runProgram(u"pdfinfo"_s, {path_})); }
  // Rows of pdffonts after its two header lines.
  QStringList fonts() const {
    return QString::fromUtf8(test::runProgram(u"pdffonts"_s, {path_})).split(u'\n', Qt::SkipEmptyParts).mid(2);
  }
  QList<test::PdfWord> words() const { return test::pdfWords(path_); }

 private:
  // dir_ must stay declared before path_: members are initialised in declaration order, and the
  // constructor asks dir_ for the file path. The directory is removed with the object, so a path
  // must not be used after its Pdf is gone.
  QTemporaryDir dir_;
  QString path_;
};

// Returns the first word whose text matches exactly, so a marker should occur once in the
// document. A missing word fails the test without stopping it, and the default word returned then
// takes part in the later comparisons.
test::PdfWord wordOf(const QList<test::PdfWord> &words, const QString &text) {
  for (const auto &word : words)
    if (word.text == text) return word;
  ADD_FAILURE() << "no word " << text.toStdString();
  return {};
}

// The words at the foot of a page, in reading order.
QString footerOf(const QList<test::PdfWord> &words, int page) {
  // An A4 page is 841.89 points high and the footer ends near 786, so a top edge below 760 picks
  // out the footer line. Body text reaching that low would be picked up as well.
  QStringList footer;
  for (const auto &word : words)
    if (word.page == page && word.yMin > 760) footer.append(word.text);
  return footer.join(u' ');
}

QString repeated(const QString &word, int count) {
  QStringList words;
  for (int i = 0; i < count; ++i) words.append(word);
  return words.join(u' ');
}

TEST(PdfWriter, EmptyDocumentIsOnePageWithItsFooter) {
  const Pdf pdf(renderPdf({}, std::nullopt, u""_s));
  EXPECT_EQ(pdf.pages(), 1);
  EXPECT_EQ(footerOf(pdf.words(), 1), u"1 / 1"_s);
  EXPECT_TRUE(pdf.info().contains(u"Title:           \n"_s)) << pdf.info().toStdString();
  test::runProgram(u"qpdf"_s, {u"--check"_s, pdf.path()});
  // Takes what follows "Page size:" up to the end of that line, so an "A4" elsewhere in the output
  // cannot satisfy the check.
  const QString size = pdf.info().section(u"Page size:"_s, 1).section(u'\n', 0, 0);
  EXPECT_TRUE(size.contains(u"A4"_s)) << size.toStdString();
}

TEST(PdfWriter, ChineseInEveryBlockKindUsesOnlyTheGivenFont) {
  const auto blocks = parseDocumentBlocks(
      u"# 一级标题\n\n正文段落，含 English。\n\n繁體中文與罕見字：堃、喆。\n\n- 第一项\n- 第二项\n\n1. 甲\n2. 乙\n\n> 引用的话\n> 第二行\n\n"
      u"```\n代码 code\n  缩进\n```\n\n| 名称 | 数量 |\n|---|---|\n| 香蕉 | 三 |"_s);
  const Pdf pdf(renderPdf(blocks, cjkFont(), u"中文标题"_s));
  test::runProgram(u"qpdf"_s, {u"--check"_s, pdf.path()});
  const QString text = pdf.text();
  for (const QString &expected : {u"中文标题"_s, u"一级标题"_s, u"正文段落，含 English。"_s, u"繁體中文與罕見字：堃、喆。"_s, u"•"_s, u"第一项"_s, u"1."_s,
                                  u"乙"_s, u"引用的话"_s, u"第二行"_s, u"代码 code"_s, u"缩进"_s, u"名称"_s, u"香蕉"_s})
    EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n" << text.toStdString();
  // One embedded face serves regular and bold text; nothing came from the system.
  const QStringList fonts = pdf.fonts();
  // A hard stop is needed here, because the lines below index the first row.
  ASSERT_EQ(fonts.size(), 1) << fonts.join(u'\n').toStdString();
  // The name must open the row, so a subset tag in front of it would fail this too.
  EXPECT_TRUE(fonts[0].startsWith(u"WenQuanYiMicroHeiQ7"_s)) << fonts[0].toStdString();
  const QStringList columns = fonts[0].simplified().split(u' ');
  // Columns are counted from the end because the type may contain a space, as in "CID TrueType".
  // The last five are emb, sub, uni and the two numbers of the object ID, which puts emb at size -
  // 5 and uni at size - 3.
  EXPECT_EQ(columns[columns.size() - 5], u"yes"_s);  // embedded
  EXPECT_EQ(columns[columns.size() - 3], u"yes"_s);  // with a ToUnicode map
  EXPECT_TRUE(pdf.info().contains(u"Title:           中文标题"_s)) << pdf.info().toStdString();
}

TEST(PdfWriter, FootersCountPagesAndTheTitleHeadsOnlyTheFirst) {
  QList<DocBlock> blocks;
  for (int i = 0; i < 80; ++i) blocks.append(ParagraphBlock{u"Paragraph %1"_s.arg(i)});
  const Pdf pdf(renderPdf(blocks, std::nullopt, u"Report Title"_s));
  ASSERT_EQ(pdf.pages(), 3);
  const auto words = pdf.words();
  for (int page = 1; page <= 3; ++page) {
    EXPECT_EQ(footerOf(words, page), u"%1 / 3"_s.arg(page));
    // Compares two booleans, so the title must be present on page 1 and absent from pages 2 and 3.
    EXPECT_EQ(pdf.text(page).contains(u"Report Title"_s), page == 1);
  }
  // The footer sits right-aligned at the foot of the content area.
  const auto footer = words.last();  // painted last
  // A4 is 595.28 by 841.89 points. With 48 taken off the right and 56 off the bottom, the footer
  // must end near x = 547.28 and y = 785.89.
  EXPECT_NEAR(footer.xMax, 595.28 - 48, 1.0);
  EXPECT_NEAR(footer.yMax, 841.89 - 56, 3.0);
}

TEST(PdfWriter, UnbreakableBlocksMoveWhole) {
  // Whatever the fill before it, a paragraph never starts on one page and
  // ends on the next.
  for (int fill = 30; fill < 60; fill += 3) {
    // Ten fill levels, 30 to 57 in steps of 3, shift where the long paragraph begins, so that it
    // meets the page end at different depths. Comparing the pages of its first and last word shows
    // whether it was split.
    QList<DocBlock> blocks;
    for (int i = 0; i < fill; ++i) blocks.append(ParagraphBlock{u"filler line"_s});
    blocks.append(ParagraphBlock{u"STARTMARK "_s + repeated(u"body"_s, 300) + u" ENDMARK"_s});
    const Pdf pdf(renderPdf(blocks, std::nullopt, u""_s));
    const auto words = pdf.words();
    EXPECT_EQ(wordOf(words, u"STARTMARK"_s).page, wordOf(words, u"ENDMARK"_s).page) << fill;
  }
}

TEST(PdfWriter, ListsAndTablesBreakButTallBlocksFail) {
  QStringList lines;
  for (int i = 1; i <= 120; ++i) lines.append(u"line %1"_s.arg(i));

  // Code, paragraphs and headings are not cut between pages, so one taller than a page has nowhere
  // to go and must throw.
  EXPECT_THROW(renderPdf({CodeBlock{lines.join(u'\n')}}, std::nullopt, u""_s), PdfLayoutError);
  EXPECT_THROW(renderPdf({ParagraphBlock{repeated(u"word"_s, 3000)}}, std::nullopt, u""_s), PdfLayoutError);
  EXPECT_THROW(renderPdf({HeadingBlock{1, repeated(u"word"_s, 1000)}}, std::nullopt, u""_s), PdfLayoutError);

  const Pdf list(renderPdf({BulletBlock{lines}}, std::nullopt, u""_s));
  EXPECT_GE(list.pages(), 2);
  EXPECT_TRUE(list.text().contains(u"line 120"_s));

  QList<QStringList> rows{{u"Head A"_s, u"Head B"_s}};
  for (const auto &line : lines) rows.append({line, u"cell"_s});
  const Pdf table(renderPdf({TableBlock{rows}}, std::nullopt, u""_s));
  EXPECT_GE(table.pages(), 2);
  const auto words = table.words();
  // Rows are whole on each page: a row's two cells share a page.
  for (const QString &number : {u"40"_s, u"80"_s, u"120"_s}) {
    const auto cell = wordOf(words, number);
    bool sharesPage = false;
    for (const auto &word : words)
      if (word.text == u"cell" && word.page == cell.page && qAbs(word.yMin - cell.yMin) < 1) sharesPage = true;
    EXPECT_TRUE(sharesPage) << number.toStdString();
  }

  // One list item longer than a page is cut between its lines.
  const Pdf longItem(renderPdf({BulletBlock{{u"START "_s + repeated(u"item"_s, 1500) + u" END"_s}}}, std::nullopt, u""_s));
  EXPECT_GE(longItem.pages(), 2);
  test::runProgram(u"qpdf"_s, {u"--check"_s, longItem.path()});
  EXPECT_TRUE(longItem.text().contains(u"END"_s));
}

TEST(PdfWriter, TablesPadRowsAndSizeColumnsByContent) {
  const Pdf pdf(renderPdf({TableBlock{{{u"Key"_s, u"Description"_s},
                                       {u"a"_s, repeated(u"long description text"_s, 20), u"Third"_s},
                                       {u"b"_s}}}},
                          std::nullopt, u""_s));
  const auto words = pdf.words();
  // The three rows have two, three and one cells. "Third" can only be placed if the table takes
  // its column count from the longest row, and "b" must still line up under "Key".
  const auto key = wordOf(words, u"Key"_s), description = wordOf(words, u"Description"_s),
             third = wordOf(words, u"Third"_s), b = wordOf(words, u"b"_s);
  // The short first column stays narrow, the long one takes the width.
  EXPECT_LT(description.xMin - key.xMin, 120);
  EXPECT_GT(third.xMin, description.xMin + 100);
  EXPECT_NEAR(b.xMin, key.xMin, 0.5);
  EXPECT_GT(b.yMin, third.yMin);
}

TEST(PdfWriter, HeadingSizes) {
  const Pdf pdf(renderPdf(parseDocumentBlocks(u"# One\n## Two\n#### Four\n##### Five\n###### Six\n\nBody"_s),
                          std::nullopt, u""_s));
  const auto words = pdf.words();
  // The height of a word's box grows with its font size, so it serves to compare sizes without
  // reading the font data.
  const auto height = [&](const QString &text) {
    const auto word = wordOf(words, text);
    return word.yMax - word.yMin;
  };
  EXPECT_NEAR(height(u"Four"_s), height(u"Five"_s), 0.01);
  EXPECT_NEAR(height(u"Five"_s), height(u"Six"_s), 0.01);
  EXPECT_GT(height(u"One"_s), height(u"Two"_s));
  EXPECT_GT(height(u"Two"_s), height(u"Four"_s));
  EXPECT_GT(height(u"Four"_s), height(u"Body"_s));
}

TEST(PdfWriter, WithoutAFontOnlyHelveticaCharactersPass) {
  try {
    renderPdf({ParagraphBlock{u"price € 5 • ok, then 中"_s}}, std::nullopt, u""_s);
    FAIL() << "expected a failure";
  } catch (const PdfLayoutError &error) {
    // The euro sign and the bullet come earlier in the text, so naming 中 shows that both were
    // accepted and that the message points at the character that failed.
    EXPECT_TRUE(error.message().contains(u"「中」（U+4E2D）"_s)) << error.message().toStdString();
  }
  // The title is drawn too, so it needs a font even when there are no blocks.
  EXPECT_THROW(renderPdf({}, std::nullopt, u"标题"_s), PdfLayoutError);
  const Pdf pdf(renderPdf({ParagraphBlock{u"Café € 5 • “quoted”"_s}}, std::nullopt, u""_s));
  EXPECT_TRUE(pdf.text().contains(u"Café € 5 • “quoted”"_s));
}

TEST(PdfWriter, BuildsOnAWorkerAndReportsFailures) {
  const QByteArray bytes = test::await(buildPdf({ParagraphBlock{u"异步生成"_s}}, cjkFont(), u"标题"_s));
  EXPECT_TRUE(Pdf(bytes).text().contains(u"异步生成"_s));
  // The exception thrown on the worker must come through await with its type intact.
  EXPECT_THROW(test::await(buildPdf({ParagraphBlock{u"中"_s}}, std::nullopt, u""_s)), PdfLayoutError);
  // Bad font bytes fail even though there is no text to draw with them.
  EXPECT_THROW(test::await(buildPdf({}, QByteArray("not a font"), u""_s)), PdfLayoutError);
}

}  // namespace
}  // namespace q7
