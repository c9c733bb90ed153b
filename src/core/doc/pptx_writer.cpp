/*
 * Turns document blocks into a PowerPoint package. layOutSlides starts a slide at each heading and
 * collects the other blocks beneath it as text lines, slideXml draws a slide as text boxes, and
 * buildPptx adds the fixed master, layout and theme and zips everything. Part names, relationship
 * ids and content types come from separate functions that work from the same slide count, so a
 * change to the numbering in one has to be made in the others. User text is escaped where it
 * enters the XML, in textBox and bodyParagraph.
 */
#include "core/doc/pptx_writer.h"

#include "core/doc/ooxml_package.h"
#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;
using ooxml::esc;

namespace {

const QString kNamespaces =
    u"xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    u"xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    u"xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\""_s;

// The properties that open each shape tree. The group itself takes shape id 1, so the boxes on a
// slide use ids from 2 up.
const QString kGroupProps =
    u"<p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>"
    u"<p:grpSpPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"0\" cy=\"0\"/>"
    u"<a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"0\" cy=\"0\"/></a:xfrm></p:grpSpPr>"_s;

const QString kSlideMasterType = u"application/vnd.openxmlformats-officedocument.presentationml.slideMaster+xml"_s;

QString declared(const QString &xml) { return QString::fromUtf16(ooxml::kXmlDeclaration) + xml; }

// Positions and heights are in EMU, 12700 to a point, and size is in hundredths of a point, so
// 3600 is 36 points. The designated initialisers in slideXml must name the fields in this order,
// or they do not compile. A bold box is also centred vertically, while others start at the top.
struct TextBox {
  bool bold = false;
  int height = 0;
  int id = 0;
  QString name;
  int size = 0;
  int y = 0;
  std::optional<QString> body;  // ready paragraphs; none for a single run of text
  QString color = u"1F2328"_s;
  QString text;
};

// A text body needs at least one paragraph, so an empty body gets an empty one.
QString textBox(const TextBox &box) {
  QString paragraphs;
  if (box.body) {
    // A given body is inserted as it is, so it must already be escaped XML; size, color and text
    // are then unused.
    paragraphs = box.body->isEmpty() ? u"<a:p/>"_s : *box.body;
  } else {
    paragraphs = u"<a:p><a:r><a:rPr lang=\"zh-CN\" altLang=\"en-US\" sz=\"%1\" b=\"%2\" dirty=\"0\">"
                 u"<a:solidFill><a:srgbClr val=\"%3\"/></a:solidFill></a:rPr><a:t>%4</a:t></a:r></a:p>"_s.arg(
                     QString::number(box.size), box.bold ? u"1"_s : u"0"_s, box.color, esc(box.text));
  }
  // The left edge and width are fixed: 838200 on both sides of 10515600 adds up to the slide width
  // of 12192000. One arg() call fills the places in a single pass, so a %1 in user text stays as
  // typed.
  return u"<p:sp><p:nvSpPr><p:cNvPr id=\"%1\" name=\"%2\"/><p:cNvSpPr><a:spLocks noGrp=\"1\"/></p:cNvSpPr><p:nvPr/></p:nvSpPr>"
         u"<p:spPr><a:xfrm><a:off x=\"838200\" y=\"%3\"/><a:ext cx=\"10515600\" cy=\"%4\"/></a:xfrm>"
         u"<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr>"
         u"<p:txBody><a:bodyPr wrap=\"square\" anchor=\"%5\"><a:normAutofit/></a:bodyPr><a:lstStyle/>%6</p:txBody></p:sp>"_s
      .arg(QString::number(box.id), esc(box.name), QString::number(box.y), QString::number(box.height),
           box.bold ? u"ctr"_s : u"t"_s, paragraphs);
}

QString bodyParagraph(const QString &line) {
  // The negative indent equals the margin, which hangs the bullet to the left while wrapped lines
  // align with the text.
  return u"<a:p><a:pPr marL=\"342900\" indent=\"-342900\"><a:buFont typeface=\"Arial\"/><a:buChar char=\"•\"/></a:pPr>"
         u"<a:r><a:rPr lang=\"zh-CN\" altLang=\"en-US\" sz=\"2000\" dirty=\"0\"/><a:t>%1</a:t></a:r></a:p>"_s.arg(esc(line));
}

QString presentationXml(qsizetype count) {
  QString ids;
  // Slide ids must be 256 or higher. rId1 is the master, so the slide at index i uses rId(i + 2),
  // matching presentationRels: two slides get ids 256 and 257 with rId2 and rId3.
  for (qsizetype i = 0; i < count; ++i) ids += u"<p:sldId id=\"%1\" r:id=\"rId%2\"/>"_s.arg(256 + i).arg(i + 2);
  return declared(u"<p:presentation %1 saveSubsetFonts=\"1\">\n"
                  u"<p:sldMasterIdLst><p:sldMasterId id=\"2147483648\" r:id=\"rId1\"/></p:sldMasterIdLst>\n"
                  u"<p:sldIdLst>%2</p:sldIdLst>\n"
                  u"<p:sldSz cx=\"12192000\" cy=\"6858000\"/>\n<p:notesSz cx=\"6858000\" cy=\"9144000\"/>\n"
                  u"</p:presentation>"_s.arg(kNamespaces, ids));
}

QString presentationRels(qsizetype count) {
  QList<ooxml::Relationship> rels{{u"rId1"_s, u"slideMaster"_s, u"slideMasters/slideMaster1.xml"_s}};
  for (qsizetype k = 1; k <= count; ++k)
    rels.append({u"rId%1"_s.arg(k + 1), u"slide"_s, u"slides/slide%1.xml"_s.arg(k)});
  // The theme takes the first id after the slides: with three slides they hold rId2 to rId4 and
  // the theme is rId5.
  rels.append({u"rId%1"_s.arg(count + 2), u"theme"_s, u"theme/theme1.xml"_s});
  return ooxml::relationships(rels);
}

QString contentTypesXml(qsizetype count) {
  // The xml default says only application/xml, so these parts need their own types. Names here
  // start with a slash, unlike the names in the archive.
  QList<std::pair<QString, QString>> overrides{
      {u"/ppt/presentation.xml"_s, u"application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"_s},
      {u"/ppt/slideMasters/slideMaster1.xml"_s, kSlideMasterType},
      {u"/ppt/slideLayouts/slideLayout1.xml"_s, u"application/vnd.openxmlformats-officedocument.presentationml.slideLayout+xml"_s},
      {u"/ppt/theme/theme1.xml"_s, u"application/vnd.openxmlformats-officedocument.theme+xml"_s},
  };
  for (qsizetype k = 1; k <= count; ++k)
    overrides.append({u"/ppt/slides/slide%1.xml"_s.arg(k), u"application/vnd.openxmlformats-officedocument.presentationml.slide+xml"_s});
  return ooxml::contentTypes(overrides);
}

QString slideMasterXml() {
  // The layout's rId1 is resolved by the master's own relationships part in buildPptx. The ids of
  // master and layout share one range, hence 2147483648 in presentationXml and 2147483649 here.
  return declared(
      u"<p:sldMaster %1>\n<p:cSld><p:bg><p:bgRef idx=\"1001\"><a:schemeClr val=\"bg1\"/></p:bgRef></p:bg>"
      u"<p:spTree>%2</p:spTree></p:cSld>\n"
      u"<p:clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\" accent1=\"accent1\" accent2=\"accent2\" "
      u"accent3=\"accent3\" accent4=\"accent4\" accent5=\"accent5\" accent6=\"accent6\" hlink=\"hlink\" folHlink=\"folHlink\"/>\n"
      u"<p:sldLayoutIdLst><p:sldLayoutId id=\"2147483649\" r:id=\"rId1\"/></p:sldLayoutIdLst>\n"
      u"<p:txStyles><p:titleStyle/><p:bodyStyle/><p:otherStyle/></p:txStyles>\n"
      u"</p:sldMaster>"_s.arg(kNamespaces, kGroupProps));
}

QString slideLayoutXml() {
  return declared(u"<p:sldLayout %1 type=\"blank\" preserve=\"1\">\n<p:cSld name=\"空白\"><p:spTree>%2</p:spTree></p:cSld>\n"
                  u"<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr>\n</p:sldLayout>"_s.arg(kNamespaces, kGroupProps));
}

QString themeXml() {
  // The schema fixes the order of the twelve colours: these two come first, and the table below
  // continues with dk2, lt2, the accents and the links.
  QString colors = u"<a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
                   u"<a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1>"_s;
  const std::pair<const char16_t *, const char16_t *> rgb[] = {
      {u"dk2", u"1F2328"},     {u"lt2", u"F4F5F3"},     {u"accent1", u"4C7D5C"}, {u"accent2", u"8AA396"},
      {u"accent3", u"6B7280"}, {u"accent4", u"B4C7B8"}, {u"accent5", u"2F4A3B"}, {u"accent6", u"C9A227"},
      {u"hlink", u"0563C1"},   {u"folHlink", u"954F72"}};
  for (const auto &[name, value] : rgb)
    colors += u"<a:%1><a:srgbClr val=\"%2\"/></a:%1>"_s.arg(QString::fromUtf16(name), QString::fromUtf16(value));
  // phClr stands for the colour of whatever shape uses the style, so the fills vary in tint or
  // shade but name no colour.
  const auto fill = [](const QString &inner) {
    return u"<a:solidFill><a:schemeClr val=\"phClr\">%1</a:schemeClr></a:solidFill>"_s.arg(inner);
  };
  // Widths are in EMU: 6350, 12700 and 19050 are 0.5, 1 and 1.5 points. Each style list in the
  // theme needs at least three entries, which is why fills, lines and effects come in threes.
  const auto line = [&](int width) { return u"<a:ln w=\"%1\">%2</a:ln>"_s.arg(QString::number(width), fill({})); };
  return declared(
      u"<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"tolvane\">\n<a:themeElements>"
      u"<a:clrScheme name=\"tolvane\">"_s + colors + u"</a:clrScheme>"
      u"<a:fontScheme name=\"tolvane\">"
      u"<a:majorFont><a:latin typeface=\"Calibri Light\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/></a:majorFont>"
      u"<a:minorFont><a:latin typeface=\"Calibri\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/></a:minorFont>"
      u"</a:fontScheme><a:fmtScheme name=\"tolvane\"><a:fillStyleLst>"_s +
      fill({}) + fill(u"<a:tint val=\"50000\"/>"_s) + fill(u"<a:shade val=\"50000\"/>"_s) +
      u"</a:fillStyleLst><a:lnStyleLst>"_s + line(6350) + line(12700) + line(19050) +
      u"</a:lnStyleLst><a:effectStyleLst>"_s + u"<a:effectStyle><a:effectLst/></a:effectStyle>"_s.repeated(3) +
      u"</a:effectStyleLst><a:bgFillStyleLst>"_s + fill({}) + fill(u"<a:tint val=\"95000\"/>"_s) +
      fill(u"<a:shade val=\"95000\"/>"_s) + u"</a:bgFillStyleLst></a:fmtScheme></a:themeElements>\n</a:theme>"_s);
}

QString firstSlideTitle(const QString &title) { return trim(title).isEmpty() ? u"第 1 页"_s : title; }

}  // namespace

QStringList slideLinesOf(const DocBlock &block) {
  if (const auto *b = std::get_if<ParagraphBlock>(&block)) return {b->text};
  if (const auto *b = std::get_if<QuoteBlock>(&block)) return {b->text};
  if (const auto *b = std::get_if<BulletBlock>(&block)) return b->items;
  if (const auto *b = std::get_if<OrderedBlock>(&block)) {
    QStringList lines;
    // The number becomes part of the text: the second item "x" gives "2. x". bodyParagraph still
    // puts its bullet in front.
    for (qsizetype i = 0; i < b->items.size(); ++i) lines.append(QString::number(i + 1) + u". "_s + b->items[i]);
    return lines;
  }
  // Each line of code becomes a paragraph of its own, blank lines included.
  if (const auto *b = std::get_if<CodeBlock>(&block)) return b->text.split(u'\n');
  if (const auto *b = std::get_if<TableBlock>(&block)) {
    QStringList lines;
    for (const auto &row : b->rows) lines.append(row.join(u"  ｜  "_s));
    return lines;
  }
  // Headings end up here, but layOutSlides turns them into slide titles before it calls this.
  return {};
}

QList<SlideDraft> layOutSlides(const QList<DocBlock> &blocks, const QString &title) {
  QList<SlideDraft> slides;
  for (const auto &block : blocks) {
    if (const auto *heading = std::get_if<HeadingBlock>(&block)) {
      // The document title becomes the subtitle only when a heading opens the first slide. For
      // title T and the blocks heading A, text p, heading B, the result is A with subtitle T and
      // line p, then B with neither.
      slides.append({heading->text, slides.isEmpty() ? std::optional(title) : std::nullopt, {}});
      continue;
    }
    // Content before the first heading needs a slide to go on, and that slide carries the document
    // title itself. Later headings then find the list non-empty and get no subtitle.
    if (slides.isEmpty()) slides.append({firstSlideTitle(title), std::nullopt, {}});
    slides.last().lines += slideLinesOf(block);
  }
  // A presentation without blocks still gets one slide, so the returned list is not empty.
  if (slides.isEmpty()) slides.append({firstSlideTitle(title), std::nullopt, {}});
  return slides;
}

QString slideXml(const SlideDraft &draft) {
  const QString titleBox = textBox({.bold = true, .height = 1325563, .id = 2, .name = u"标题"_s,
                                    .size = draft.subtitle ? 4400 : 3600, .y = 365125, .text = draft.title});
  QString subtitleBox;
  if (draft.subtitle && !trim(*draft.subtitle).isEmpty())
    subtitleBox = textBox({.height = 600000, .id = 4, .name = u"副标题"_s, .size = 1800, .y = 1750000,
                           .color = u"6B7280"_s, .text = trim(*draft.subtitle)});
  QString body;
  for (const auto &line : draft.lines) body += bodyParagraph(line);
  // With no lines the body is set but empty, and textBox then writes the empty paragraph that a
  // text body requires.
  const QString bodyBox = textBox({.height = 4351338, .id = 3, .name = u"正文"_s, .y = 1825625, .body = body});
  return declared(u"<p:sld %1>\n<p:cSld><p:spTree>%2%3\n%4\n%5</p:spTree></p:cSld>\n"
                  u"<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr>\n</p:sld>"_s.arg(
                      kNamespaces, kGroupProps, titleBox, subtitleBox, bodyBox));
}

QByteArray buildPptx(const QList<DocBlock> &blocks, const QString &title) {
  const auto slides = layOutSlides(blocks, title);
  const qsizetype count = slides.size();
  // Relationship targets are relative to the folder of the part that owns them, so slides and
  // master both step up one level to reach the layout.
  const QString layoutRel = u"../slideLayouts/slideLayout1.xml"_s;
  QList<ooxml::Part> parts{
      {u"[Content_Types].xml"_s, contentTypesXml(count)},
      {u"_rels/.rels"_s, ooxml::packageRels(u"ppt/presentation.xml"_s)},
      {u"ppt/presentation.xml"_s, presentationXml(count)},
      {u"ppt/_rels/presentation.xml.rels"_s, presentationRels(count)},
      {u"ppt/slideMasters/slideMaster1.xml"_s, slideMasterXml()},
      {u"ppt/slideMasters/_rels/slideMaster1.xml.rels"_s,
       ooxml::relationships({{u"rId1"_s, u"slideLayout"_s, layoutRel},
                             {u"rId2"_s, u"theme"_s, u"../theme/theme1.xml"_s}})},
      {u"ppt/slideLayouts/slideLayout1.xml"_s, slideLayoutXml()},
      {u"ppt/slideLayouts/_rels/slideLayout1.xml.rels"_s,
       ooxml::relationships({{u"rId1"_s, u"slideMaster"_s, u"../slideMasters/slideMaster1.xml"_s}})},
      {u"ppt/theme/theme1.xml"_s, themeXml()},
  };
  // File names count from 1 and the list from 0. A slide is written together with its
  // relationships part, which ties it to the shared layout.
  for (qsizetype k = 1; k <= count; ++k) {
    parts.append({u"ppt/slides/slide%1.xml"_s.arg(k), slideXml(slides[k - 1])});
    parts.append({u"ppt/slides/_rels/slide%1.xml.rels"_s.arg(k),
                  ooxml::relationships({{u"rId1"_s, u"slideLayout"_s, layoutRel}})});
  }
  return ooxml::zip(parts);
}

}  // namespace q7
