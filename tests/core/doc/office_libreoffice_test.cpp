// LibreOffice opens what the Office writers produce. It starts slowly, so
// one run converts all three formats.
#include "core/doc/block_parser.h"
#include "core/doc/docx_writer.h"
#include "core/doc/pptx_writer.h"
#include "core/doc/xlsx_writer.h"
#include "doc_test_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

TEST(OfficeWriters, LibreOfficeOpensEveryFormat) {
  const auto blocks = parseDocumentBlocks(
      u"# 第一章 Intro\n\n正文 **段落** with a & b < c\n\n- 苹果\n- pear\n\n```\nint x = 1;\n```\n\n"
      u"# 第二章\n\n| 名称 | 数量 |\n|---|---|\n| 香蕉 | 3 |\n| kiwi |"_s);
  const QString title = u"季度报告 \"Q3\""_s;
  QTemporaryDir dir;
  const QString docx = dir.filePath(u"doc.docx"_s), xlsx = dir.filePath(u"book.xlsx"_s),
                pptx = dir.filePath(u"deck.pptx"_s);
  test::writeFile(docx, buildDocx(blocks, title));
  test::writeFile(xlsx, buildXlsx(blocks, title));
  test::writeFile(pptx, buildPptx(blocks, title));

  const QStringList pdfs = test::convertWithLibreOffice({docx, xlsx, pptx}, dir.path());
  const auto squashed = [](const QString &pdf) { return test::pdfText(pdf).simplified(); };

  const QString word = squashed(pdfs[0]);
  for (const QString &expected : {u"季度报告 \"Q3\""_s, u"第一章 Intro"_s, u"正文 段落 with a & b < c"_s, u"• 苹果"_s,
                                  u"int x = 1;"_s, u"名称"_s, u"香蕉"_s, u"kiwi"_s})
    EXPECT_TRUE(word.contains(expected)) << expected.toStdString() << "\n" << word.toStdString();

  const QString sheet = squashed(pdfs[1]);
  for (const QString &expected : {u"名称"_s, u"数量"_s, u"香蕉"_s, u"3"_s, u"kiwi"_s})
    EXPECT_TRUE(sheet.contains(expected)) << expected.toStdString() << "\n" << sheet.toStdString();
  EXPECT_FALSE(sheet.contains(u"苹果"_s));  // only tables reach a workbook with tables

  const QString slides = squashed(pdfs[2]);
  // pdftotext may reorder a line that mixes scripts, so its halves are checked apart.
  for (const QString &expected : {u"第一章 Intro"_s, u"季度报告 \"Q3\""_s, u"正文 段落"_s, u"with a & b < c"_s, u"• 苹果"_s,
                                  u"第二章"_s, u"名称 ｜ 数量"_s})
    EXPECT_TRUE(slides.contains(expected)) << expected.toStdString() << "\n" << slides.toStdString();
  EXPECT_EQ(test::pdfPageCount(pdfs[2]), 2);
}

}  // namespace
}  // namespace q7
