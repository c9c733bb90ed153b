/*
 * Follows a deck through its three stages: layOutSlides turns blocks into slide drafts, slideXml
 * turns one draft into XML, and buildPptx packs the numbered slides with the fixed parts. A draft
 * holds a title, an optional subtitle and body lines. Whether the subtitle is set matters beyond
 * its text, since it also decides the title size. The planning cases compare whole drafts, while
 * the later tests look for exact XML fragments and the order of elements and archive entries.
 */
#include "core/doc/pptx_writer.h"

#include "core/doc/block_parser.h"
#include "doc_test_support.h"

#include <gtest/gtest.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

using Drafts = QList<SlideDraft>;

TEST(PptxWriter, PlansSlidesFromHeadings) {
  // A heading opens a slide, and text before the first heading gets a slide of its own. When a
  // heading comes first, the deck title moves into the subtitle, and a blank title gives an empty
  // subtitle rather than nullopt. Body lines differ by kind: a list starting at 3 is renumbered
  // from 1, a quote stays one line with its break inside, and code gives one line per source line.
  // Table cells are joined by a full-width bar, and the short row ends without one.
  struct Case {
    const char *name;
    QString text;
    QString title;
    Drafts slides;
  } cases[] = {
      {"nothing, with a title", u""_s, u"Deck"_s, {{u"Deck"_s, std::nullopt, {}}}},
      {"nothing, blank title", u""_s, u" "_s, {{u"第 1 页"_s, std::nullopt, {}}}},
      {"heading first takes the title as subtitle", u"# One\ntext\n# Two"_s, u"Deck"_s,
       {{u"One"_s, u"Deck"_s, {u"text"_s}}, {u"Two"_s, std::nullopt, {}}}},
      {"heading first, blank title", u"# One"_s, u""_s, {{u"One"_s, u""_s, {}}}},
      {"text before the first heading", u"intro\n# One"_s, u""_s,
       {{u"第 1 页"_s, std::nullopt, {u"intro"_s}}, {u"One"_s, std::nullopt, {}}}},
      {"body lines of every kind", u"- a\n- b\n\n3. c\n\n> q1\n> q2\n\n```\nx\ny\n```\n\n| h | i |\n|--|--|\n| 1 | 2 |\n| 3 |"_s,
       u"T"_s,
       {{u"T"_s, std::nullopt,
         {u"a"_s, u"b"_s, u"1. c"_s, u"q1\nq2"_s, u"x"_s, u"y"_s, u"h  ｜  i"_s, u"1  ｜  2"_s, u"3"_s}}}},
  };
  for (const auto &c : cases) EXPECT_EQ(layOutSlides(parseDocumentBlocks(c.text), c.title), c.slides) << c.name;
}

TEST(PptxWriter, SlideShapes) {
  // The subtitle is set, so the title gets size 4400, or 44 points, as sz counts hundredths of a
  // point.
  const QString first = slideXml({u"One & <two>"_s, u" Deck "_s, {u"line"_s}});
  EXPECT_TRUE(first.contains(u"name=\"标题\""_s));
  EXPECT_TRUE(first.contains(u"sz=\"4400\" b=\"1\""_s));
  EXPECT_TRUE(first.contains(u"<a:t>One &amp; &lt;two&gt;</a:t>"_s));
  EXPECT_TRUE(first.contains(u"<a:t>Deck</a:t>"_s));  // trimmed subtitle
  EXPECT_TRUE(first.contains(u"<a:srgbClr val=\"6B7280\"/>"_s));
  EXPECT_TRUE(first.contains(u"<a:buChar char=\"•\"/></a:pPr><a:r><a:rPr lang=\"zh-CN\" altLang=\"en-US\" sz=\"2000\" dirty=\"0\"/><a:t>line</a:t>"_s));

  // A blank subtitle is still set: the title keeps the large size, but no subtitle shape is
  // written. With nullopt, as in the next case, the title drops to 3600.
  const QString blankSubtitle = slideXml({u"One"_s, u"  "_s, {}});
  EXPECT_TRUE(blankSubtitle.contains(u"sz=\"4400\""_s));
  EXPECT_FALSE(blankSubtitle.contains(u"副标题"_s));
  const QString later = slideXml({u"Two"_s, std::nullopt, {}});
  EXPECT_TRUE(later.contains(u"sz=\"3600\""_s));
  // A text body needs a paragraph even when the slide has no lines.
  EXPECT_TRUE(later.contains(u"<a:lstStyle/><a:p/></p:txBody>"_s));
  // Each entry maps a parent to the order its children must keep. The schema defines these as
  // sequences, so the right elements in the wrong order would still make an invalid slide.
  const QMap<QString, QStringList> order{
      {u"p:txBody"_s, {u"a:bodyPr"_s, u"a:lstStyle"_s, u"a:p"_s}},
      {u"p:sp"_s, {u"p:nvSpPr"_s, u"p:spPr"_s, u"p:txBody"_s}},
      {u"a:pPr"_s, {u"a:buFont"_s, u"a:buChar"_s}},
      {u"p:sld"_s, {u"p:cSld"_s, u"p:clrMapOvr"_s}},
  };
  EXPECT_EQ(test::checkElementOrder(first, order), u""_s);
  EXPECT_EQ(test::checkElementOrder(later, order), u""_s);
}

TEST(PptxWriter, PackageNumbersSlidesAndRelationships) {
  const QByteArray bytes = buildPptx(parseDocumentBlocks(u"# A\n# B\n# C"_s), u""_s);
  QStringList names;
  QMap<QString, QString> parts;
  for (const auto &[name, data] : test::zipEntries(bytes)) {
    names.append(name);
    parts.insert(name, QString::fromUtf8(data));
    EXPECT_EQ(test::checkElementOrder(parts[name], {}), u""_s) << name.toStdString();
  }
  EXPECT_EQ(names.mid(0, 9),
            (QStringList{u"[Content_Types].xml"_s, u"_rels/.rels"_s, u"ppt/presentation.xml"_s,
                         u"ppt/_rels/presentation.xml.rels"_s, u"ppt/slideMasters/slideMaster1.xml"_s,
                         u"ppt/slideMasters/_rels/slideMaster1.xml.rels"_s, u"ppt/slideLayouts/slideLayout1.xml"_s,
                         u"ppt/slideLayouts/_rels/slideLayout1.xml.rels"_s, u"ppt/theme/theme1.xml"_s}));
  // The nine fixed parts come first, then each slide is followed directly by its relationships.
  EXPECT_EQ(names.mid(9), (QStringList{u"ppt/slides/slide1.xml"_s, u"ppt/slides/_rels/slide1.xml.rels"_s,
                                       u"ppt/slides/slide2.xml"_s, u"ppt/slides/_rels/slide2.xml.rels"_s,
                                       u"ppt/slides/slide3.xml"_s, u"ppt/slides/_rels/slide3.xml.rels"_s}));
  // Slide n gets id 255 + n and relationship rId(n + 1), so slide 3 is 258 and rId4. The format
  // does not allow slide ids below 256.
  EXPECT_TRUE(parts[u"ppt/presentation.xml"_s].contains(
      uR"(<p:sldIdLst><p:sldId id="256" r:id="rId2"/><p:sldId id="257" r:id="rId3"/><p:sldId id="258" r:id="rId4"/></p:sldIdLst>)"_s));
  const QString rels = parts[u"ppt/_rels/presentation.xml.rels"_s];
  EXPECT_TRUE(rels.contains(uR"(Id="rId4" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide" Target="slides/slide3.xml")"_s));
  // The theme takes the number after the last slide, so it moves with the slide count: three
  // slides give rId5.
  EXPECT_TRUE(rels.contains(uR"(Id="rId5" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/theme" Target="theme/theme1.xml")"_s));
  EXPECT_TRUE(parts[u"[Content_Types].xml"_s].contains(uR"(<Override PartName="/ppt/slides/slide3.xml")"_s));
}

}  // namespace
}  // namespace q7
