/*
 * Renders document blocks as WordprocessingML by joining strings and packs the result as a .docx.
 * buildDocx() gets the main part from docxDocumentXml(), which visits the blocks in order with
 * BlockXml; its overloads build their markup through paragraph(), codeParagraph() and table().
 * Formatting is written out on the paragraphs and runs, so no styles part is needed, and list
 * marks are typed as text. Block texts must pass through esc() on their way in, or a "<" in them
 * would break the XML.
 */
#include "core/doc/docx_writer.h"

#include "core/doc/ooxml_package.h"
#include "core/util/text.h"

#include <algorithm>
#include <optional>

namespace q7 {

using namespace Qt::StringLiterals;
using ooxml::esc;

namespace {

// Spacing and indent count twentieths of a point: 120 is 6 points, 360 a quarter inch. Callers use
// designated initializers, which must follow the order of declaration, so moving a field breaks
// them.
struct ParagraphStyle {
  int after = 120;
  bool bold = false;
  std::optional<int> indent;
  bool italic = false;
  std::optional<int> size;  // half-points
};

// Properties in the order the schema fixes (ind after spacing): Word
// repairs or refuses a document whose elements are out of order.
QString paragraph(const QString &text, const ParagraphStyle &style = {}) {
  QString runProps;
  if (style.bold) runProps += u"<w:b/>";
  if (style.italic) runProps += u"<w:i/>";
  // One arg() fills both places; szCs is the size for complex scripts.
  if (style.size) runProps += u"<w:sz w:val=\"%1\"/><w:szCs w:val=\"%1\"/>"_s.arg(*style.size);
  QString props = u"<w:spacing w:after=\"%1\"/>"_s.arg(style.after);
  if (style.indent) props += u"<w:ind w:left=\"%1\"/>"_s.arg(*style.indent);

  QString runs;
  // Word shows a raw newline inside w:t as a space, so each becomes a break: "a\nb" gives three
  // runs. An empty text still gives one empty run.
  const QStringList pieces = text.split(u'\n');
  for (qsizetype i = 0; i < pieces.size(); ++i) {
    if (i > 0) runs += u"<w:r><w:br/></w:r>";
    runs += u"<w:r><w:rPr>%1</w:rPr><w:t xml:space=\"preserve\">%2</w:t></w:r>"_s.arg(runProps, esc(pieces[i]));
  }
  return u"<w:p><w:pPr>%1</w:pPr>%2</w:p>"_s.arg(props, runs);
}

// Shading comes before spacing in the schema.
QString codeParagraph(const QString &line) {
  return u"<w:p><w:pPr><w:shd w:val=\"clear\" w:fill=\"F4F4F4\"/><w:spacing w:after=\"0\"/></w:pPr>"
         u"<w:r><w:rPr><w:rFonts w:ascii=\"Consolas\" w:hAnsi=\"Consolas\"/><w:sz w:val=\"20\"/></w:rPr>"
         u"<w:t xml:space=\"preserve\">%1</w:t></w:r></w:p>"_s.arg(esc(line));
}

// Follows code and tables. Word would otherwise merge two tables that stand next to each other.
const QString kSpacer = u"<w:p><w:pPr><w:spacing w:after=\"120\"/></w:pPr></w:p>"_s;

QString table(const TableBlock &block) {
  const QList<QStringList> &rows = block.rows;
  // At least one column, so the division below never divides by zero.
  const qsizetype columns = std::max<qsizetype>(1, block.columns());
  // In twentieths of a point, rounded down: 7 columns get 1285 each. The total stays within the
  // 9638 that docxDocumentXml() leaves between the margins.
  const qsizetype width = 9000 / columns;

  QString border;
  for (const char16_t *side : {u"top", u"left", u"bottom", u"right", u"insideH", u"insideV"})
    border += u"<w:%1 w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"AAAAAA\"/>"_s.arg(side);
  QString xml = u"<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/><w:tblBorders>%1</w:tblBorders></w:tblPr>"
                u"<w:tblGrid>"_s.arg(border);
  for (qsizetype c = 0; c < columns; ++c) xml += u"<w:gridCol w:w=\"%1\"/>"_s.arg(width);
  xml += u"</w:tblGrid>";
  for (qsizetype r = 0; r < rows.size(); ++r) {
    xml += u"<w:tr>";
    for (qsizetype c = 0; c < columns; ++c) {
      // Short rows are filled up to the grid. An empty cell still gets a paragraph, since a w:tc
      // must contain one.
      const QString cell = c < rows[r].size() ? rows[r][c] : QString();
      xml += u"<w:tc><w:tcPr><w:tcW w:w=\"%1\" w:type=\"dxa\"/></w:tcPr>%2</w:tc>"_s.arg(
          QString::number(width), paragraph(cell, {.after = 40, .bold = r == 0}));
    }
    xml += u"</w:tr>";
  }
  return xml + u"</w:tbl>"_s;
}

// In half-points: level 1 is 18 points, and levels 4 to 6 share 12.
int headingSize(int level) {
  switch (level) {
    case 1: return 36;
    case 2: return 32;
    case 3: return 28;
    default: return 24;
  }
}

// std::visit needs an overload for each DocBlock alternative, so a new kind of block does not
// compile until it has one here.
struct BlockXml {
  QString operator()(const HeadingBlock &b) const {
    return paragraph(b.text, {.after = 160, .bold = true, .size = headingSize(b.level)});
  }
  QString operator()(const ParagraphBlock &b) const { return paragraph(b.text); }
  QString operator()(const BulletBlock &b) const {
    QString xml;
    for (const auto &item : b.items) xml += paragraph(u"• "_s + item, {.indent = 360});
    return xml;
  }
  QString operator()(const OrderedBlock &b) const {
    QString xml;
    // The number is plain text, so Word will not renumber the items when someone edits the list.
    for (qsizetype i = 0; i < b.items.size(); ++i)
      xml += paragraph(QString::number(i + 1) + u". "_s + b.items[i], {.indent = 360});
    return xml;
  }
  QString operator()(const QuoteBlock &b) const {
    return paragraph(b.text, {.indent = 360, .italic = true});
  }
  QString operator()(const CodeBlock &b) const {
    QString xml;
    // split() keeps empty pieces, so blank lines in the code survive as empty paragraphs.
    for (const auto &line : b.text.split(u'\n')) xml += codeParagraph(line);
    return xml + kSpacer;
  }
  QString operator()(const TableBlock &b) const {
    return b.rows.isEmpty() ? QString() : table(b) + kSpacer;
  }
};

}  // namespace

QString docxDocumentXml(const QList<DocBlock> &blocks, const QString &title) {
  QString body;
  // Trimming only decides whether there is a title; the text is written as given, at 20 points.
  if (!trim(title).isEmpty()) body += paragraph(title, {.after = 240, .bold = true, .size = 40});
  for (const auto &block : blocks) body += std::visit(BlockXml{}, block);
  // The section properties must be the last child of w:body. The page is A4 with margins of 2 cm.
  return QString::fromUtf16(ooxml::kXmlDeclaration) +
         u"<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">\n"
         u"<w:body>%1<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
         u"<w:pgMar w:top=\"1134\" w:right=\"1134\" w:bottom=\"1134\" w:left=\"1134\"/></w:sectPr>"
         u"</w:body>\n</w:document>"_s.arg(body);
}

QByteArray buildDocx(const QList<DocBlock> &blocks, const QString &title) {
  // The document's path appears in the content types, the package relationship and the entry name.
  // The three must agree, though only the first has a leading slash, or Word cannot find the text.
  return ooxml::zip({
      {u"[Content_Types].xml"_s,
       ooxml::contentTypes({{u"/word/document.xml"_s,
                             u"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"_s}})},
      {u"_rels/.rels"_s, ooxml::packageRels(u"word/document.xml"_s)},
      {u"word/document.xml"_s, docxDocumentXml(blocks, title)},
  });
}

}  // namespace q7
