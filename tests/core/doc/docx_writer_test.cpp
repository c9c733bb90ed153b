/*
 * Builds .docx packages in memory and checks them from two sides. The raw ZIP entries show the
 * parts, their order and the order of XML elements, while python-docx shows what a separate reader
 * makes of the same bytes. The script kReadDocx prints paragraphs, tables, body tags and page
 * sizes as JSON, and the tests compare single values from it. Sizes come back in points, but page
 * measures and column widths in EMU.
 */
#include "core/doc/docx_writer.h"

#include "core/doc/block_parser.h"
#include "doc_test_support.h"

#include <gtest/gtest.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::checkElementOrder;

// Children in the order the WordprocessingML schema requires.
const QMap<QString, QStringList> kWordOrder{
    {u"w:pPr"_s, {u"w:shd"_s, u"w:spacing"_s, u"w:ind"_s}},
    {u"w:rPr"_s, {u"w:rFonts"_s, u"w:b"_s, u"w:i"_s, u"w:sz"_s, u"w:szCs"_s}},
    {u"w:p"_s, {u"w:pPr"_s, u"w:r"_s}},
    {u"w:r"_s, {u"w:rPr"_s, u"w:t"_s, u"w:br"_s}},
    {u"w:tbl"_s, {u"w:tblPr"_s, u"w:tblGrid"_s, u"w:tr"_s}},
    {u"w:tblPr"_s, {u"w:tblW"_s, u"w:tblBorders"_s}},
    {u"w:tblBorders"_s, {u"w:top"_s, u"w:left"_s, u"w:bottom"_s, u"w:right"_s, u"w:insideH"_s, u"w:insideV"_s}},
    {u"w:tc"_s, {u"w:tcPr"_s, u"w:p"_s}},
    {u"w:body"_s, {u"w:p"_s, u"w:sectPr"_s}},
    {u"w:sectPr"_s, {u"w:pgSz"_s, u"w:pgMar"_s}},
};

// What python-docx reads back: paragraphs with their runs and formatting,
// tables with their cells and grid widths, the section's page set-up.
const QString kReadDocx = uR"(
import sys, json, docx
d = docx.Document(sys.argv[1])
def pt(v): return None if v is None else round(v.pt, 2)
def run(r): return {"text": r.text, "bold": r.bold, "italic": r.italic, "size": pt(r.font.size), "font": r.font.name}
def para(p):
    f = p.paragraph_format
    return {"text": p.text, "runs": [run(r) for r in p.runs], "after": pt(f.space_after), "indent": pt(f.left_indent)}
s = d.sections[0]
print(json.dumps({
    "paragraphs": [para(p) for p in d.paragraphs],
    "tables": [{"rows": [[c.text for c in row.cells] for row in t.rows],
                "bold": [[all(r.bold for p in c.paragraphs for r in p.runs) for c in row.cells] for row in t.rows],
                "widths": [c.width for c in t.columns]} for t in d.tables],
    "body": [c.tag.split("}")[1] for c in d.element.body],
    "page": [s.page_width, s.page_height, s.top_margin, s.left_margin],
}, ensure_ascii=False))
)"_s;

Json readDocx(const QByteArray &bytes) { return test::runPythonOn(kReadDocx, bytes, u"doc.docx"_s); }

// Gives an empty string when the part is missing, which checkElementOrder() then reports as not
// well-formed.
QString documentXml(const QByteArray &docx) {
  for (const auto &[name, data] : test::zipEntries(docx))
    if (name == u"word/document.xml") return QString::fromUtf8(data);
  return {};
}

TEST(DocxWriter, PackageHoldsThreePartsInOrder) {
  const QByteArray bytes = buildDocx({}, u""_s);
  const auto entries = test::zipEntries(bytes);
  // Stops the test here if the count is wrong, because the next lines index the entries.
  ASSERT_EQ(entries.size(), 3);
  EXPECT_EQ(entries[0].first, u"[Content_Types].xml"_s);
  EXPECT_EQ(entries[1].first, u"_rels/.rels"_s);
  EXPECT_EQ(entries[2].first, u"word/document.xml"_s);
  EXPECT_TRUE(entries[0].second.contains(
      R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"));
  EXPECT_TRUE(entries[1].second.contains(R"(Id="rId1")"));
  EXPECT_TRUE(entries[1].second.contains(R"(Target="word/document.xml")"));
  for (const auto &[name, data] : entries)
    EXPECT_TRUE(data.startsWith(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)" "\n")) << name.toStdString();

  // Without blocks and title the body holds only the section properties.
  const Json doc = readDocx(bytes);
  EXPECT_EQ(doc["body"], Json::parse(R"(["sectPr"])"));
  // A twip is 1/1440 inch and an inch has 914,400 EMU, which gives 635. The page width 11906 × 635
  // = 7,560,310 EMU is the 210 mm of A4, and the margins of 1134 twips are about 20 mm.
  const qint64 twip = 635;  // EMU
  EXPECT_EQ(doc["page"], Json::array({11906 * twip, 16838 * twip, 1134 * twip, 1134 * twip}));
}

TEST(DocxWriter, WordReadsEveryBlockKind) {
  // The input is uneven on purpose: the ordered items all say 7, the code ends with an empty line,
  // and the table rows have two, three and one cells. The checks below show the items renumbered
  // from 1, the empty line kept as a paragraph, and the rows filled up to three cells.
  const auto blocks = parseDocumentBlocks(
      u"##### Five\n\nplain text\n\n- apple\n- pear\n\n7. one\n7. two\n7. three\n\n"
      u"> said\n> twice\n\n```\n  code line\n\n```\n\n| h1 | h2 |\n|--|--|\n| a | b | c |\n| d |"_s);
  const QByteArray bytes = buildDocx(blocks, u"标题 Title"_s);
  // Checked on the raw XML, since a tolerant reader may accept children in the wrong order.
  EXPECT_EQ(checkElementOrder(documentXml(bytes), kWordOrder), u""_s);

  const Json doc = readDocx(bytes);
  const Json &p = doc["paragraphs"];
  const auto text = [&](int i) { return QString::fromStdString(p[i]["text"].get<std::string>()); };
  // Guards the fixed indexes below, which follow the order of the blocks: title 0, heading 1, text
  // 2, bullets 3 and 4, numbers 5 to 7, quote 8, code 9 and 10, spacer 11.
  ASSERT_GE(p.size(), 13u);
  EXPECT_EQ(text(0), u"标题 Title"_s);
  EXPECT_EQ(p[0]["runs"][0]["size"], 20.0);
  EXPECT_EQ(p[0]["runs"][0]["bold"], true);
  EXPECT_EQ(p[0]["after"], 12.0);
  EXPECT_EQ(text(1), u"Five"_s);
  EXPECT_EQ(p[1]["runs"][0]["size"], 12.0);  // level 5: 24 half-points
  EXPECT_EQ(p[1]["runs"][0]["bold"], true);
  EXPECT_EQ(p[1]["after"], 8.0);
  EXPECT_EQ(text(2), u"plain text"_s);
  EXPECT_EQ(p[2]["after"], 6.0);
  // Null means that the run sets no bold of its own and inherits it, which python-docx keeps apart
  // from an explicit false.
  EXPECT_EQ(p[2]["runs"][0]["bold"], nullptr);
  EXPECT_EQ(text(3), u"• apple"_s);
  EXPECT_EQ(p[3]["indent"], 18.0);
  EXPECT_EQ(text(5), u"1. one"_s);
  EXPECT_EQ(text(6), u"2. two"_s);
  EXPECT_EQ(text(7), u"3. three"_s);
  // The two quote lines stay in one paragraph; python-docx reads the line break between them as a
  // newline.
  EXPECT_EQ(text(8), u"said\ntwice"_s);
  EXPECT_EQ(p[8]["runs"][0]["italic"], true);
  EXPECT_EQ(text(9), u"  code line"_s);
  EXPECT_EQ(p[9]["runs"][0]["font"], "Consolas");
  EXPECT_EQ(p[9]["runs"][0]["size"], 10.0);
  EXPECT_EQ(p[9]["after"], 0.0);
  EXPECT_EQ(text(10), u""_s);  // the empty code line
  EXPECT_EQ(text(11), u""_s);  // the spacer
  EXPECT_EQ(p[11]["after"], 6.0);

  ASSERT_EQ(doc["tables"].size(), 1u);
  const Json &table = doc["tables"][0];
  EXPECT_EQ(table["rows"], Json::parse(R"([["h1","h2",""],["a","b","c"],["d","",""]])"));
  // Python's all() is true for a cell without runs, so the filled-up third cell passes even if it
  // holds none.
  EXPECT_EQ(table["bold"][0], Json::parse("[true,true,true]"));
  // An unset bold counts as false in all(), so this holds for a plain run with or without an
  // explicit setting.
  EXPECT_EQ(table["bold"][1][0], false);
  EXPECT_EQ(table["widths"], Json::array({3000 * 635, 3000 * 635, 3000 * 635}));
  // The section properties have to stay the last child of the body, also when a table comes before
  // them.
  EXPECT_EQ(doc["body"].back(), "sectPr");
}

TEST(DocxWriter, EscapesTextAndDropsWhatXmlCannotCarry) {
  // Besides the characters that XML reserves, the text holds %1 and %2, which QString::arg() would
  // take for placeholders if it were run over text already filled in.
  const QString nasty = u"a & b < c > d \"q\" 'x' %1 %2"_s;
  QString forbidden = u"x\u0001y\u0008z\uFFFEw"_s;
  forbidden += QChar(0xD800);  // a lone surrogate
  forbidden += u"end"_s;
  const QByteArray bytes =
      buildDocx({ParagraphBlock{nasty}, ParagraphBlock{forbidden}, TableBlock{{{nasty}}}}, nasty);
  const Json doc = readDocx(bytes);
  // The title is paragraph 0, so the two paragraph blocks follow at 1 and 2.
  EXPECT_EQ(doc["paragraphs"][0]["text"], nasty.toStdString());
  EXPECT_EQ(doc["paragraphs"][1]["text"], nasty.toStdString());
  // The characters XML cannot hold vanish without a substitute, and the text on both sides of each
  // closes up.
  EXPECT_EQ(doc["paragraphs"][2]["text"], "xyzwend");
  EXPECT_EQ(doc["tables"][0]["rows"][0][0], nasty.toStdString());
}

}  // namespace
}  // namespace q7
