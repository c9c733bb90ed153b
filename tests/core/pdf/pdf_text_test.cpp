#include "core/pdf/pdf_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/pdf/page_text_reader.h"
#include "core/pdf/pdf_budget.h"
#include "core/pdf/pdf_objects.h"
#include "core/pdf/pdf_text_task.h"
#include "core/pdf/stream_filters.h"
#include "pdf_builder.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::PdfBuilder;

QString textOf(const QByteArray &content) {
  PdfDocument doc = PdfText::read(PdfBuilder::pages({content}));
  EXPECT_FALSE(doc.error) << doc.error->toStdString();
  return doc.pages.empty() ? u"<none>"_s : doc.pages[0].text;
}

TEST(PdfText, ContentOperators) {
  struct Case {
    QByteArray content;
    QString text;
  };
  const Case cases[] = {
      {"BT /F1 12 Tf (Hello) Tj ET", u"Hello"_s},
      {"BT [(Hel) -250 (lo)] TJ ET", u"Hel lo"_s},
      {"BT [(Hel) -200 (lo)] TJ ET", u"Hello"_s},
      {"BT (a) Tj 0 -14 Td (b) Tj ET", u"a\nb"_s},
      {"BT (a) Tj 10 0 Td (b) Tj ET", u"ab"_s},
      {"BT (a) Tj 1 0 0 1 50 700 Tm (b) Tj ET", u"a\nb"_s},
      {"BT 1 0 0 1 50 700 Tm (b) Tj ET", u"b"_s},
      {"BT (a) Tj T* (b) ' (x) (c) \" ET", u"a\n\nb\nc"_s},
      {"BT ' (a) Tj ET", u"a"_s},
      // Before any Tf the bytes read as Windows-1252.
      {"BT (caf\xE9 \x80) Tj ET", u"café €"_s},
      {"BT (a) Tj ET BT (b) Tj ET", u"a\nb"_s},
      {"BT (a  \t) Tj T* T* T* T* (b) Tj ET", u"a\n\nb"_s},
      {"BT (a\r\nb\rc) Tj ET", u"a\nb\nc"_s},
      // A stray delimiter empties the operands.
      {"BT (a) ] Tj ET", u""_s},
      // A value nested too deeply ends the page; the text before it stays.
      {"BT (kept) Tj ET " + QByteArray(1000, '[') + " (lost) Tj", u"kept"_s},
      // Operands beyond 32 push out the oldest.
      {"BT (s) " + QByteArray("1 ").repeated(32) + "Tj ET", u""_s},
      {"BT (s) " + QByteArray("1 ").repeated(31) + "Tj ET", u"s"_s},
  };
  for (const Case &c : cases) EXPECT_EQ(textOf(c.content), c.text) << c.content.left(80).constData();
}

TEST(PdfText, RefusalsAreData) {
  QByteArray limit(PdfText::kMaxBytes, ' ');
  PdfDocument atLimit = PdfText::read(limit);
  EXPECT_EQ(atLimit.error, u"这个 PDF 里找不到页面结构，可能是坏的，也可能是特殊生成的。"_s);
  limit.append(' ');
  PdfDocument over = PdfText::read(limit);
  EXPECT_EQ(over.error, u"这个 PDF 有 64.0 MB，太大了，读不动。"_s);
  EXPECT_TRUE(over.pages.empty());
  EXPECT_EQ(over.pageCount, 0);

  QByteArray encrypted = PdfBuilder::pages({"BT (a) Tj ET"}).replace("/Root 1 0 R", "/Root 1 0 R /Encrypt 9 0 R");
  PdfDocument refused = PdfText::read(encrypted, std::vector<PdfPageRange>{{50, 60}});
  EXPECT_EQ(refused.error, u"这个 PDF 加密过，读不了。要读得先请用户自己解开密码保护。"_s);
}

TEST(PdfText, RangesAndTruncation) {
  std::vector<QByteArray> contents;
  for (int i = 1; i <= 5; ++i) contents.push_back("BT (page " + QByteArray::number(i) + ") Tj ET");
  QByteArray file = PdfBuilder::pages(contents);

  PdfDocument some = PdfText::read(file, PdfPageRange::parse(u"4-2, 3, 9"_s));
  ASSERT_FALSE(some.error);
  EXPECT_EQ(some.pageCount, 5);
  ASSERT_EQ(some.pages.size(), 3u);
  EXPECT_EQ(some.pages[0].number, 2);
  EXPECT_EQ(some.pages[2].text, u"page 4"_s);

  PdfDocument outside = PdfText::read(file, std::vector<PdfPageRange>{{7, 9}});
  EXPECT_FALSE(outside.error);
  EXPECT_TRUE(outside.pages.empty());
  EXPECT_EQ(outside.pageCount, 5);

  QByteArray big = "BT (" + QByteArray(PdfText::kMaxTextUnits, 'x') + ") Tj ET";
  PdfDocument truncated = PdfText::read(PdfBuilder::pages({big, "BT (b) Tj ET", "BT (c) Tj ET"}));
  EXPECT_TRUE(truncated.truncated);
  EXPECT_EQ(truncated.pages.size(), 1u);
  EXPECT_EQ(truncated.pageCount, 3);
}

TEST(PdfText, PageTreeWalk) {
  // Kids that are not dictionaries: every Page object by ascending number.
  PdfBuilder broken;
  broken.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [(x) 99 0 R] >>")
      .object(9, "<< /Type /Page /Contents 10 0 R >>")
      .stream(10, "", "BT (nine) Tj ET")
      .object(5, "<< /Type /Page /Contents 6 0 R >>")
      .stream(6, "", "BT (five) Tj ET");
  PdfDocument fallback = PdfText::read(broken.build());
  ASSERT_EQ(fallback.pages.size(), 2u);
  EXPECT_EQ(fallback.pages[0].text, u"five"_s);

  // The same page listed twice is read once.
  PdfBuilder twice;
  twice.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R 3 0 R] >>")
      .object(3, "<< /Type /Page /Contents 4 0 R >>")
      .stream(4, "", "BT (once) Tj ET");
  EXPECT_EQ(PdfText::read(twice.build()).pageCount, 1);

  // A tree 70 levels deep: pages below depth 64 are not found.
  PdfBuilder deep;
  deep.object(1, "<< /Type /Catalog /Pages 10 0 R >>");
  for (int level = 0; level < 70; ++level) {
    int node = 10 + level;
    deep.object(node, "<< /Type /Pages /Kids [" + QByteArray::number(100 + level) + " 0 R " +
                          (level + 1 < 70 ? QByteArray::number(node + 1) + " 0 R" : QByteArray()) + "] >>");
    deep.object(100 + level, "<< /Type /Page >>");
  }
  EXPECT_EQ(PdfText::read(deep.build()).pageCount, 64);
}

TEST(PdfText, ResourcesAndContentLists) {
  const QByteArray cmap = "beginbfchar <01> <4E2D> <02> <6587> endbfchar";
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Resources << /Font << /C 5 0 R >> >> >>")
      // Inherits the parent's fonts; its content list holds itself.
      .object(3, "<< /Type /Page /Parent 2 0 R /Contents 7 0 R >>")
      .object(7, "[8 0 R 7 0 R 9 0 R]")
      // Own resources without fonts: the parent's are not consulted.
      .object(4, "<< /Type /Page /Parent 2 0 R /Resources << >> /Contents 9 0 R >>")
      .object(5, "<< /Type /Font /Subtype /TrueType /ToUnicode 6 0 R >>")
      .stream(6, "", cmap)
      .stream(8, "", "BT /C 1 Tf <0102> Tj ET")
      .stream(9, "", "BT /C 1 Tf <0103> Tj ET");
  PdfDocument doc = PdfText::read(b.build());
  ASSERT_EQ(doc.pages.size(), 2u);
  EXPECT_TRUE(doc.pages[0].text.startsWith(u"中文\n中"_s)) << doc.pages[0].text.toStdString();
  // Control codes in Windows-1252: no text, nothing counted.
  EXPECT_EQ(doc.pages[1].text, QString());
  EXPECT_GT(doc.unmapped, 0);
}

// Pages whose content is an array that holds itself three times and one
// stream: `/Contents 7 0 R` with 7 `[7 0 R 7 0 R 7 0 R 4 0 R]`. The last
// page has content of its own.
QByteArray selfHoldingContent(int sharing) {
  PdfBuilder b;
  QByteArray kids;
  for (int page = 0; page < sharing; ++page) {
    const int number = 100 + page;
    kids += QByteArray::number(number) + " 0 R ";
    b.object(number, "<< /Type /Page /Parent 2 0 R /Contents 7 0 R >>");
  }
  kids += "8 0 R";
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(sharing + 1) +
                     " /Resources << /Font << /F1 3 0 R >> >> >>")
      .object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
      .stream(4, "", "BT /F1 12 Tf (shared text) Tj ET")
      .object(7, "[7 0 R 7 0 R 7 0 R 4 0 R]")
      .object(8, "<< /Type /Page /Parent 2 0 R /Contents 9 0 R >>")
      .stream(9, "", "BT /F1 12 Tf (the last page) Tj ET");
  return b.build();
}

TEST(PdfText, AContentArrayThatHoldsItselfGivesItsTextOnce) {
  for (const int sharing : {1, 1000}) {
    SCOPED_TRACE(sharing);
    const PdfDocument doc = PdfText::read(selfHoldingContent(sharing));
    ASSERT_FALSE(doc.error);
    EXPECT_EQ(doc.pageCount, sharing + 1);
    ASSERT_EQ(doc.pages.size(), size_t(sharing + 1));
    for (int page = 0; page < sharing; ++page) ASSERT_EQ(doc.pages[size_t(page)].text, u"shared text"_s) << page;
    EXPECT_EQ(doc.pages.back().text, u"the last page"_s);
    EXPECT_FALSE(doc.truncated);
    EXPECT_TRUE(doc.withheldPages.empty());
  }
}

// Every element a content walk visits costs the document's budget: pages
// that all name one long list of parts stop costing once it is spent, and
// the pages past that are named as left out.
TEST(PdfText, ContentPartsAreBoundByTheDocumentsBudget) {
  constexpr int kPages = 200;
  constexpr int kParts = 20000;
  QByteArray list = "[";
  for (int part = 0; part < kParts; ++part) list += "4 0 R ";
  list += "]";
  PdfBuilder b;
  QByteArray kids;
  for (int page = 0; page < kPages; ++page) {
    kids += QByteArray::number(100 + page) + " 0 R ";
    b.object(100 + page, "<< /Type /Page /Parent 2 0 R /Contents 7 0 R >>");
  }
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(kPages) + " >>")
      .stream(4, "", "BT (part) Tj ET")
      .object(7, list);
  const PdfDocument doc = PdfText::read(b.build());
  ASSERT_EQ(doc.pageCount, kPages);
  ASSERT_FALSE(doc.withheldPages.empty());
  const qint64 read = kPages - qint64(doc.withheldPages.size());
  // What the budget pays for, within a page.
  EXPECT_LE(read * kParts * PageTextReader::kContentPartCost, PdfBudget::kDocumentBytes + kParts * 64);
  EXPECT_EQ(doc.pages.front().text, u"part"_s);
}

// Content of many operators (64 MiB of them, from a small file): long enough
// to read that a stop raised early comes while it is still read.
QByteArray longToRead() {
  const QByteArray line = "1 0 0 1 0 0 cm\n";
  QByteArray plain = "BT /F1 12 Tf (begun) Tj ET\n";
  plain += line.repeated((StreamFilters::kInflateBudget - 64) / line.size());
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [4 0 R 6 0 R] /Count 2 >>")
      .object(4, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>")
      .stream(5, "/Filter /FlateDecode", qCompress(plain, 9).mid(4))
      .object(6, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>");
  return b.build();
}

TEST(PdfText, AStoppedReadEndsSoon) {
  const QByteArray file = longToRead();
  // Stopped before it began: nothing is read.
  std::atomic<bool> stopped{true};
  const PdfDocument before = PdfText::read(file, {}, &stopped);
  EXPECT_TRUE(before.stopped);
  EXPECT_TRUE(before.pages.empty());

  // Stopped from another thread while it reads.
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  PdfDocument doc;
  std::thread reader([&] {
    doc = PdfText::read(file, {}, &stop);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  const auto raised = std::chrono::steady_clock::now();
  // A generous deadline for "it ends at all": unstopped it runs on for long.
  while (!done && std::chrono::steady_clock::now() - raised < std::chrono::seconds(20)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const bool ended = done;
  reader.join();
  EXPECT_TRUE(ended);
  EXPECT_TRUE(doc.stopped);
  EXPECT_LT(doc.pages.size(), 2u);
}

TEST(PdfText, JoinedContentKeepsTheInflateBudget) {
  auto part = [](const char *text) {
    // A third of the budget: a comment line pads the shown text.
    QByteArray plain = QByteArray(text) + "\n%" + QByteArray(StreamFilters::kInflateBudget / 3, 'x');
    return qCompress(plain).mid(4);
  };
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] >>")
      .object(3, "<< /Type /Page /Contents [4 0 R 5 0 R 6 0 R 4 0 R] >>")
      .stream(4, "/Filter /FlateDecode", part("BT (one) Tj ET"))
      .stream(5, "/Filter /FlateDecode", part("BT (two) Tj ET"))
      .stream(6, "/Filter /FlateDecode", part("BT (three) Tj ET"));
  PdfDocument doc = PdfText::read(b.build());
  ASSERT_EQ(doc.pages.size(), 1u);
  EXPECT_EQ(doc.pages[0].text, u"one\ntwo"_s);
  // What was left out is said, so its page is not taken for one without text.
  EXPECT_EQ(doc.oversizedPages, std::vector<qint64>{1});
  EXPECT_FALSE(doc.damaged);
}

// A page whose text is shown in a subset font with its own encoding, the
// font written last, as most writers do: cut before it, its codes are glyph
// numbers that Windows-1252 would turn into letters ("$VKRU" for "Short").
QByteArray pageInALateFont() {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>")
      .stream(4, "", "BT /F1 12 Tf ($VKRU) Tj ET")
      .object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Times /Encoding << /Differences "
                 "[36 /S 75 /o 82 /r 85 /t 86 /h] >> >>");
  return b.build();
}

TEST(PdfText, AFileCutShortOrMissingObjectsIsDamaged) {
  const QByteArray whole = pageInALateFont();
  PdfDocument complete = PdfText::read(whole);
  ASSERT_EQ(complete.pages.size(), 1u);
  EXPECT_EQ(complete.pages[0].text, u"Short"_s);
  EXPECT_FALSE(complete.damaged);

  const qsizetype fontAt = whole.indexOf("5 0 obj");
  struct Case {
    const char *what;
    QByteArray file;
    QString text;
    qint64 unmapped;
  };
  const Case cases[] = {
      // The font is named but gone: its codes are counted, never guessed.
      {"cut before the font", whole.left(fontAt), u""_s, 5},
      {"cut inside the font", whole.left(fontAt + 20), u""_s, 5},
      // The font survives, the cross-reference after it does not.
      {"cut before startxref", whole.left(whole.indexOf("xref")), u"Short"_s, 0},
      {"content that is not there", QByteArray(whole).replace("/Contents 4 0 R", "/Contents 40 0 R"), u""_s, 0},
      {"a font that is not there", QByteArray(whole).replace("/F1 5 0 R", "/F1 50 0 R"), u""_s, 5},
      // Without its resources any font the page names might have been lost.
      {"resources that are not there",
       QByteArray(whole).replace("/Resources << /Font << /F1 5 0 R >> >>", "/Resources 50 0 R"), u""_s, 5},
      {"a font map that is not there", QByteArray(whole).replace("/Font << /F1 5 0 R >>", "/Font 50 0 R"), u""_s, 5},
  };
  for (const Case &c : cases) {
    PdfDocument doc = PdfText::read(c.file);
    ASSERT_EQ(doc.pages.size(), 1u) << c.what;
    EXPECT_TRUE(doc.damaged) << c.what;
    EXPECT_EQ(doc.pages[0].text, c.text) << c.what;
    EXPECT_EQ(doc.unmapped, c.unmapped) << c.what;
  }

  // Pages found only by searching every object: the page tree was lost.
  QByteArray treeless = PdfBuilder::pages({"BT (x) Tj ET"});
  treeless.replace("/Type /Catalog", "/Type /Katalog");
  PdfDocument found = PdfText::read(treeless);
  ASSERT_EQ(found.pages.size(), 1u);
  EXPECT_TRUE(found.damaged);
  // A font the page never lists is no loss: Windows-1252 as always.
  EXPECT_FALSE(PdfText::read(PdfBuilder::pages({"BT /F9 12 Tf (plain) Tj ET"})).damaged);

  // Content whose compressed data is broken (a chunk gone from a stream) is
  // damage; a filter this reader lacks is not.
  for (const auto &[filter, isDamage] : {std::pair{"/Filter /FlateDecode", true}, std::pair{"/Filter /JBIG2Decode", false}}) {
    PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        .object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>")
        .stream(4, filter, "x\x9C broken data");
    EXPECT_EQ(PdfText::read(b.build()).damaged, isDamage) << filter;
  }
}

TEST(PdfText, APageStopsAtTheTextLimit) {
  // One string whose codes each map to a thousand letters: the limit holds
  // within it.
  const QByteArray cmap = "beginbfchar <01> <" + QByteArray("0041").repeated(1000) + "> endbfchar";
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /C 5 0 R >> >> /Contents 4 0 R >>")
      .stream(4, "", "BT /C 1 Tf (" + QByteArray(100000, '\x01') + ") Tj ET")
      .object(5, "<< /Type /Font /Subtype /Type1 /ToUnicode 6 0 R >>")
      .stream(6, "", cmap);
  PdfDocument doc = PdfText::read(b.build());
  ASSERT_EQ(doc.pages.size(), 1u);
  EXPECT_TRUE(doc.truncated);
  EXPECT_GE(doc.pages[0].text.size(), PdfText::kMaxTextUnits);
  EXPECT_LE(doc.pages[0].text.size(), PdfText::kMaxTextUnits + 1000);
}

TEST(PdfText, ReadsOffTheCallingThread) {
  QByteArray file = PdfBuilder::pages({"BT (async) Tj ET"});
  PdfDocument doc = test::await(readPdfInBackground(file));
  ASSERT_EQ(doc.pages.size(), 1u);
  EXPECT_EQ(doc.pages[0].text, u"async"_s);
}

}  // namespace
}  // namespace q7
