/*
 * Builds workbooks from parsed blocks and checks them twice: as raw zip parts, for names, order
 * and relationship ids, and through openpyxl, for what a reader gets out of them. The Python
 * script prints one JSON object per sheet, which readXlsx returns. Two layouts are covered. If the
 * blocks hold tables, each becomes a sheet and the rest is left out; otherwise the title and every
 * line go down column A.
 */
#include "core/doc/xlsx_writer.h"

#include "core/doc/block_parser.h"
#include "doc_test_support.h"

#include <gtest/gtest.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// What openpyxl reads back: every sheet's cells (by reference), which are
// bold, and the custom column widths.
const QString kReadXlsx = uR"(
import sys, json, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
out = []
for ws in wb.worksheets:
    cells = {c.coordinate: c.value for row in ws.iter_rows() for c in row if c.value is not None}
    bold = sorted(c.coordinate for row in ws.iter_rows() for c in row if c.value is not None and c.font.b)
    widths = {k: v.width for k, v in ws.column_dimensions.items() if v.customWidth}
    out.append({"title": ws.title, "cells": cells, "bold": bold, "rows": ws.max_row, "widths": widths})
print(json.dumps(out, ensure_ascii=False))
)"_s;

// Cells without a value are skipped by the script, so a missing key in "cells" means an empty or
// unwritten cell.
Json readXlsx(const QByteArray &bytes) { return test::runPythonOn(kReadXlsx, bytes, u"book.xlsx"_s); }

// The map sorts by name and so loses the archive order; tests that care about order must read the
// zip entries themselves.
QMap<QString, QString> partsOf(const QByteArray &bytes) {
  QMap<QString, QString> parts;
  for (const auto &[name, data] : test::zipEntries(bytes)) parts.insert(name, QString::fromUtf8(data));
  return parts;
}

TEST(XlsxWriter, ColumnLetters) {
  // The index is zero-based, and the letters have no zero digit. One letter covers 0 to 25 and two
  // cover the next 676, up to 701, so 702 starts at AAA. 16383 is XFD, the last column Excel
  // allows.
  const std::pair<qsizetype, QString> cases[] = {
      {0, u"A"_s}, {25, u"Z"_s}, {26, u"AA"_s}, {27, u"AB"_s}, {701, u"ZZ"_s}, {702, u"AAA"_s}, {16383, u"XFD"_s}};
  for (const auto &[index, letters] : cases) EXPECT_EQ(columnLetters(index), letters) << index;
}

TEST(XlsxWriter, EveryTableIsASheetAndNothingElseIsWritten) {
  const auto blocks = parseDocumentBlocks(
      u"| a | b |\n|--|--|\n| 1 | 2 |\n\nignored paragraph\n\n| x | y |\n|--|--|\n| & < > \" ' |  |"_s);
  const QByteArray bytes = buildXlsx(blocks, u"ignored title"_s);

  const auto entries = test::zipEntries(bytes);
  QStringList names;
  for (const auto &entry : entries) names.append(entry.first);
  EXPECT_EQ(names, (QStringList{u"[Content_Types].xml"_s, u"_rels/.rels"_s, u"xl/workbook.xml"_s,
                                u"xl/_rels/workbook.xml.rels"_s, u"xl/styles.xml"_s,
                                u"xl/worksheets/sheet1.xml"_s, u"xl/worksheets/sheet2.xml"_s}));
  const auto parts = partsOf(bytes);
  EXPECT_TRUE(parts[u"xl/workbook.xml"_s].contains(
      uR"(<sheet name="Sheet1" sheetId="1" r:id="rId1"/><sheet name="Sheet2" sheetId="2" r:id="rId2"/>)"_s));
  const QString rels = parts[u"xl/_rels/workbook.xml.rels"_s];
  EXPECT_TRUE(rels.contains(uR"(Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet2.xml")"_s));
  // Sheets take rId1 to rIdN and the styles the number after them, so two sheets put the styles at
  // rId3.
  EXPECT_TRUE(rels.contains(uR"(Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml")"_s));
  const QString types = parts[u"[Content_Types].xml"_s];
  EXPECT_LT(types.indexOf(u"/xl/workbook.xml"_s), types.indexOf(u"/xl/worksheets/sheet1.xml"_s));
  EXPECT_LT(types.indexOf(u"/xl/worksheets/sheet2.xml"_s), types.indexOf(u"/xl/styles.xml"_s));
  for (const auto &name : names)
    EXPECT_EQ(test::checkElementOrder(parts[name], {{u"worksheet"_s, {u"cols"_s, u"sheetData"_s}},
                                                    {u"styleSheet"_s, {u"fonts"_s, u"fills"_s, u"borders"_s,
                                                                       u"cellStyleXfs"_s, u"cellXfs"_s}}}),
              u""_s)
        << name.toStdString();

  const Json book = readXlsx(bytes);
  ASSERT_EQ(book.size(), 2u);
  EXPECT_EQ(book[0]["title"], "Sheet1");
  EXPECT_EQ(book[0]["cells"], Json::parse(R"({"A1":"a","B1":"b","A2":"1","B2":"2"})"));
  EXPECT_EQ(book[0]["bold"], Json::parse(R"(["A1","B1"])"));
  // The last table cell is blank, so B2 has no key at all. The other one shows that all five XML
  // special characters survive the round trip.
  EXPECT_EQ(book[1]["cells"], Json::parse(R"({"A1":"x","B1":"y","A2":"& < > \" '"})"));
  EXPECT_EQ(book[1]["widths"]["A"], 22.0);
}

TEST(XlsxWriter, WithoutTablesEveryLineIsARowInColumnA) {
  const auto blocks = parseDocumentBlocks(
      u"# Head\n\npara\n\n- one\n2. two\n\n> q1\n> q2\n\n```\nc1\n\nc3\n```"_s);
  const Json book = readXlsx(buildXlsx(blocks, u"题目"_s));
  ASSERT_EQ(book.size(), 1u);
  // Rows run on across blocks: title, heading, paragraph, two list items, the quote as one cell
  // with a line break, then one row per code line. The list number of "two" is dropped. A8 is
  // missing because the middle code line is empty, yet c3 still lands in row 9.
  EXPECT_EQ(book[0]["cells"],
            Json::parse(R"({"A1":"题目","A2":"Head","A3":"para","A4":"one","A5":"two","A6":"q1\nq2","A7":"c1","A9":"c3"})"));
  // Just the title is bold here; the heading in A2 is not.
  EXPECT_EQ(book[0]["bold"], Json::parse(R"(["A1"])"));
  EXPECT_EQ(book[0]["rows"], 9);
  // The empty code line is still a row, written empty.
  EXPECT_TRUE(partsOf(buildXlsx(blocks, u"题目"_s))[u"xl/worksheets/sheet1.xml"_s].contains(u"<row r=\"8\"></row>"_s));
}

TEST(XlsxWriter, WideRowsAndEmptyInput) {
  QStringList wide;
  // 28 columns go two past Z, so the last value must land in AB, index 27.
  for (int i = 1; i <= 28; ++i) wide.append(QString::number(i));
  const Json book = readXlsx(buildXlsx({TableBlock{{wide, {u""_s, u"b"_s}}}}, u""_s));
  // Cell values are written as text, so the number comes back as a string.
  EXPECT_EQ(book[0]["cells"]["AB1"], "28");
  EXPECT_FALSE(book[0]["cells"].contains("AC1"));
  EXPECT_FALSE(book[0]["cells"].contains("A2"));  // empty text writes no cell
  EXPECT_EQ(book[0]["cells"]["B2"], "b");
  // openpyxl files a column range under its first letter, so the whole widened range counts as one
  // entry.
  EXPECT_EQ(book[0]["widths"].size(), 1u);  // only A:Z are widened

  // A blank title writes no cell, but the workbook still gets one sheet, since a workbook without
  // sheets is not valid.
  const Json empty = readXlsx(buildXlsx({}, u"  "_s));
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_TRUE(empty[0]["cells"].empty());
}

}  // namespace
}  // namespace q7
