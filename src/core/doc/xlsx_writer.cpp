/*
 * Builds a workbook as a list of named XML parts and zips them. buildXlsx first asks planSheets
 * for the rows of each sheet, then writes the package parts from the sheet count and adds one
 * worksheet part per sheet from sheetXml. Sheets are numbered from 1, and that number must agree
 * between the workbook, its relationships, the content types and the part names, which is why the
 * paths come from sheetPath.
 */
#include "core/doc/xlsx_writer.h"

#include "core/doc/ooxml_package.h"
#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

const QString kMainNs = u"http://schemas.openxmlformats.org/spreadsheetml/2006/main"_s;

QString sheetPath(qsizetype k) { return u"worksheets/sheet%1.xml"_s.arg(k); }

QString workbookXml(qsizetype count) {
  QString sheets;
  for (qsizetype k = 1; k <= count; ++k)
    sheets += u"<sheet name=\"Sheet%1\" sheetId=\"%1\" r:id=\"rId%1\"/>"_s.arg(k);
  return QString::fromUtf16(ooxml::kXmlDeclaration) +
         u"<workbook xmlns=\"%1\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">\n"
         u"<sheets>%2</sheets>\n</workbook>"_s.arg(kMainNs, sheets);
}

// Sheet k gets the id rId plus k, the one workbookXml refers to. The styles take the next free id,
// so with 3 sheets they are rId4.
QString workbookRels(qsizetype count) {
  QList<ooxml::Relationship> rels;
  for (qsizetype k = 1; k <= count; ++k) rels.append({u"rId%1"_s.arg(k), u"worksheet"_s, sheetPath(k)});
  rels.append({u"rId%1"_s.arg(count + 1), u"styles"_s, u"styles.xml"_s});
  return ooxml::relationships(rels);
}

// The order inside cellXfs matters: entry 0 uses the plain font and entry 1 the bold one, and
// sheetXml picks the bold one by its index.
QString stylesXml() {
  return QString::fromUtf16(ooxml::kXmlDeclaration) +
         u"<styleSheet xmlns=\"%1\">\n"
         u"<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
         u"<font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>\n"
         u"<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
         u"<fill><patternFill patternType=\"gray125\"/></fill></fills>\n"
         u"<borders count=\"1\"><border/></borders>\n"
         u"<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>\n"
         u"<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
         u"<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/></cellXfs>\n"
         u"</styleSheet>"_s.arg(kMainNs);
}

struct SheetRows {
  QList<QStringList> &rows;
  void line(const QString &text) const { rows.append(QStringList{text}); }
  void operator()(const HeadingBlock &b) const { line(b.text); }
  void operator()(const ParagraphBlock &b) const { line(b.text); }
  void operator()(const BulletBlock &b) const { for (const auto &item : b.items) line(item); }
  void operator()(const OrderedBlock &b) const { for (const auto &item : b.items) line(item); }
  void operator()(const QuoteBlock &b) const { line(b.text); }
  // A blank code line becomes a row with one empty cell, so the spacing of the code survives in
  // the sheet.
  void operator()(const CodeBlock &b) const { for (const auto &l : b.text.split(u'\n')) line(l); }
  // planSheets visits blocks only when none is a table, but std::visit still needs an overload for
  // this alternative.
  void operator()(const TableBlock &) const {}
};

}  // namespace

QString columnLetters(qsizetype index) {
  QString letters;
  qsizetype j = index;
  while (true) {
    letters.prepend(QChar(u'A' + int(j % 26)));
    if (j / 26 < 1) break;
    // The minus 1 is there because the letters have no zero digit. Index 26 gives A, then 26 / 26
    // - 1 = 0 gives another A, hence AA; 701 gives ZZ and 702 AAA.
    j = j / 26 - 1;
  }
  return letters;
}

QList<QList<QStringList>> planSheets(const QList<DocBlock> &blocks, const QString &title) {
  QList<QList<QStringList>> sheets;
  for (const auto &block : blocks)
    if (const auto *table = std::get_if<TableBlock>(&block)) sheets.append(table->rows);
  // A single table is enough to leave out the title and every block that is not a table.
  if (!sheets.isEmpty()) return sheets;

  QList<QStringList> rows;
  if (!trim(title).isEmpty()) rows.append(QStringList{title});
  for (const auto &block : blocks) std::visit(SheetRows{rows}, block);
  // Without tables there is still one sheet, even if it has no rows.
  return {rows};
}

QString sheetXml(const QList<QStringList> &rows) {
  QString data;
  for (qsizetype r = 0; r < rows.size(); ++r) {
    const QString number = QString::number(r + 1);
    data += u"<row r=\"%1\">"_s.arg(number);
    for (qsizetype c = 0; c < rows[r].size(); ++c) {
      const QString &text = rows[r][c];
      // An empty cell is left out, but c still advances, so the row a, empty, b is written as A1
      // and C1.
      if (text.isEmpty()) continue;
      data += u"<c r=\""_s + columnLetters(c) + number + (r == 0 ? u"\" s=\"1"_s : QString()) +
              u"\" t=\"inlineStr\"><is><t xml:space=\"preserve\">"_s + ooxml::esc(text) + u"</t></is></c>"_s;
    }
    data += u"</row>";
  }
  // Both values go into one arg call, which replaces in a single pass; with chained calls a cell
  // text containing %2 would itself be substituted.
  return QString::fromUtf16(ooxml::kXmlDeclaration) +
         u"<worksheet xmlns=\"%1\">\n<cols><col min=\"1\" max=\"26\" width=\"22\" customWidth=\"1\"/></cols>\n"
         u"<sheetData>%2</sheetData>\n</worksheet>"_s.arg(kMainNs, data);
}

QByteArray buildXlsx(const QList<DocBlock> &blocks, const QString &title) {
  const auto sheets = planSheets(blocks, title);
  QList<std::pair<QString, QString>> overrides{
      {u"/xl/workbook.xml"_s, u"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"_s}};
  for (qsizetype k = 1; k <= sheets.size(); ++k)
    overrides.append({u"/xl/"_s + sheetPath(k),
                      u"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"_s});
  overrides.append({u"/xl/styles.xml"_s, u"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"_s});

  QList<ooxml::Part> parts{
      {u"[Content_Types].xml"_s, ooxml::contentTypes(overrides)},
      {u"_rels/.rels"_s, ooxml::packageRels(u"xl/workbook.xml"_s)},
      {u"xl/workbook.xml"_s, workbookXml(sheets.size())},
      {u"xl/_rels/workbook.xml.rels"_s, workbookRels(sheets.size())},
      {u"xl/styles.xml"_s, stylesXml()},
  };
  for (qsizetype k = 1; k <= sheets.size(); ++k)
    parts.append({u"xl/"_s + sheetPath(k), sheetXml(sheets[k - 1])});
  return ooxml::zip(parts);
}

}  // namespace q7
