#include "core/pdf/pdf_objects.h"

#include <gtest/gtest.h>

namespace q7 {
namespace {

QByteArray zlibOf(const QByteArray &data) { return qCompress(data).mid(4); }

TEST(PdfObjects, HeaderScanUsesEcmaSpaceOverLatin1) {
  struct Case {
    QByteArray text;
    std::vector<qint64> numbers;
  };
  const Case cases[] = {
      {"1 0 obj 2 0 obj", {1, 2}},
      {"x12 0 obj", {12}},
      {"1 2 3 obj", {2}},
      {"7\x0B" "0\xA0obj", {7}},       // VT and NBSP are ECMAScript space
      {QByteArray("7\0" "0 obj", 7), {}},  // NUL is PDF space only
      {"5 0 objx", {5}},
      {"99999999999999999999 0 obj 3 0 obj", {3}},
      {"1 0 ob", {}},
      {"4 0obj", {}},
  };
  for (const Case &c : cases) {
    std::vector<qint64> numbers;
    for (const ObjectHeader &h : findObjectHeaders(c.text)) numbers.push_back(h.number);
    EXPECT_EQ(numbers, c.numbers) << c.text.toHex().constData();
  }
}

TEST(PdfObjects, LaterDefinitionsWinAtTheFirstPosition) {
  PdfObjects t = PdfObjects::scan("1 0 obj (a) endobj 2 0 obj (b) endobj 1 0 obj (c) endobj");
  ASSERT_EQ(t.objects().size(), 2u);
  EXPECT_EQ(t.objects()[0].first, 1);
  EXPECT_EQ(t.objects()[0].second.asString()->bytes, "c");
  EXPECT_FALSE(t.encrypted());
}

TEST(PdfObjects, HeadersInsideStreamDataCount) {
  PdfObjects t = PdfObjects::scan("1 0 obj << /Length 20 >> stream\n2 0 obj (inner) endobj\nendstream endobj");
  ASSERT_TRUE(t.object(1).asStream());
  EXPECT_EQ(t.object(2).asString()->bytes, "inner");
}

TEST(PdfObjects, ReferenceValuesAndChains) {
  PdfObjects t = PdfObjects::scan("1 0 obj 2 0 R endobj 2 0 obj 5 endobj 3 0 obj 4 0 Rx");
  EXPECT_EQ(*t.object(1).asRef(), PdfRef{2});
  EXPECT_EQ(*t.resolve(t.object(1)).asInt(), 5);
  EXPECT_EQ(*t.object(3).asInt(), 4);
  EXPECT_TRUE(t.resolve(PdfRef{99}).isNull());

  // Eight hops reach the end; nine references in a row stop short of it.
  QByteArray chain;
  for (int i = 1; i <= 9; ++i) chain += QByteArray::number(i) + " 0 obj " + QByteArray::number(i + 1) + " 0 R\n";
  chain += "10 0 obj (end)\n";
  PdfObjects c = PdfObjects::scan(chain);
  EXPECT_TRUE(c.resolve(PdfRef{3}).asString());
  ASSERT_TRUE(c.resolve(PdfRef{2}).asRef());
  EXPECT_EQ(*c.resolve(PdfRef{2}).asRef(), PdfRef{10});
}

TEST(PdfObjects, AnObjectTooDeepIsDroppedAlone) {
  QByteArray text = "1 0 obj " + QByteArray(1000, '[') + " endobj 2 0 obj (kept)";
  PdfObjects t = PdfObjects::scan(text);
  EXPECT_FALSE(t.contains(1));
  EXPECT_EQ(t.object(2).asString()->bytes, "kept");
}

TEST(PdfObjects, OnlyTheBookkeepingSaysAFileIsEncrypted) {
  struct Case {
    const char *what;
    QByteArray file;
    bool encrypted;
  };
  const Case cases[] = {
      {"the word in a page's text", "1 0 obj << /Length 20 >> stream\n(/Encrypt 2 0 R) Tj\nendstream endobj", false},
      {"a key of some object", "1 0 obj << /Encrypt 2 0 R >> endobj", false},
      {"the trailer", "1 0 obj (a) endobj\ntrailer\n<< /Root 1 0 R /Encrypt 2 0 R >>\nstartxref\n0\n", true},
      {"an earlier trailer of an updated file",
       "1 0 obj (a) endobj\ntrailer << /Encrypt 2 0 R >>\n1 0 obj (b) endobj\ntrailer << /Prev 9 >>\n", true},
      {"a cross-reference stream",
       "9 0 obj << /Type /XRef /Encrypt 2 0 R /Length 1 >> stream\nx\nendstream endobj", true},
  };
  for (const Case &c : cases) EXPECT_EQ(PdfObjects::scan(c.file).encrypted(), c.encrypted) << c.what;
}

TEST(PdfObjects, ObjectStreamsNeverOverrideTheFile) {
  const QByteArray inner = "10 0 11 9 12 18 (stream) (second) << /K 1 >>";
  const QByteArray packed = zlibOf(inner);
  QByteArray file = "10 0 obj (file) endobj\n";
  file += "20 0 obj << /Type /ObjStm /N 3 /First 16 /Filter /FlateDecode /Length " +
          QByteArray::number(packed.size()) + " >> stream\n" + packed + "\nendstream endobj\n";
  // A second object stream repeating 11 loses to the first.
  const QByteArray other = "11 0 (late)";
  file += "21 0 obj << /Type /ObjStm /N 1 /First 5 /Length 11 >> stream\n" + other + "\nendstream endobj\n";
  PdfObjects t = PdfObjects::scan(file);
  EXPECT_EQ(t.object(10).asString()->bytes, "file");
  EXPECT_EQ(t.object(11).asString()->bytes, "second");
  ASSERT_TRUE(t.object(12).asDict());
  EXPECT_EQ(*t.object(12).asDict()->value("K").asInt(), 1);
  EXPECT_EQ(t.objects().back().first, 12);
}

// A stream too large to keep gives every object it holds at once, as far as
// it was decoded: one of them the file holds itself must still be the
// file's own.
TEST(PdfObjects, AStreamTakenAllAtOnceNeverOverridesTheFile) {
  const qsizetype far = PdfObjects::kKeptStreamBytes + (1 << 20);
  const QByteArray index = "10 0 11 " + QByteArray::number(far) + " ";
  QByteArray body = "(stream)";
  body += QByteArray(far - body.size(), ' ') + "(far)";
  const QByteArray packed = zlibOf(index + body);
  QByteArray file = "10 0 obj (file) endobj\n";
  file += "20 0 obj << /Type /ObjStm /N 2 /First " + QByteArray::number(index.size()) +
          " /Filter /FlateDecode /Length " + QByteArray::number(packed.size()) + " >> stream\n" + packed +
          "\nendstream endobj\n";
  PdfObjects t = PdfObjects::scan(file);
  ASSERT_TRUE(t.object(11).asString());
  EXPECT_EQ(t.object(11).asString()->bytes, "far");
  ASSERT_TRUE(t.object(10).asString());
  EXPECT_EQ(t.object(10).asString()->bytes, "file");
}

TEST(PdfObjects, ObjectStreamHeadersThatAddNothing) {
  const char *dicts[] = {
      "/N 0 /First 4", "/N 1 /First 0", "/N 1 /First 99", "/N /One /First 4", "/N 1 /First 4 /Filter /Bogus",
  };
  for (const char *entries : dicts) {
    QByteArray file = QByteArray("1 0 obj << /Type /ObjStm ") + entries + " /Length 9 >> stream\n7 0 (x)\nendstream";
    PdfObjects t = PdfObjects::scan(file);
    EXPECT_FALSE(t.contains(7)) << entries;
  }
  // N and First by reference and as reals count too.
  PdfObjects t = PdfObjects::scan(
      "1 0 obj << /Type /ObjStm /N 2 0 R /First 4.9 /Length 9 >> stream\n7 0 (x)\nendstream 2 0 obj 1");
  EXPECT_EQ(t.object(7).asString()->bytes, "x");
}

TEST(PdfObjects, DictOfAndFirstOfType) {
  PdfObjects t = PdfObjects::scan(
      "1 0 obj << /Type /Pages >> 2 0 obj << /Type /Catalog /Pages 1 0 R >> 3 0 obj << /Type /Catalog >>");
  PdfValue catalog = t.firstOfType("Catalog");
  ASSERT_TRUE(catalog.asDict());
  EXPECT_TRUE(catalog.asDict()->find("Pages"));
  EXPECT_TRUE(t.dictOf(PdfRef{1}));
  EXPECT_FALSE(t.dictOf(PdfValue(3)));
}

}  // namespace
}  // namespace q7

namespace q7 {
namespace {

QByteArray objectStream(int number, const QByteArray &index, const QByteArray &body, qsizetype padding = 0,
                        qsizetype paddingBefore = 0) {
  // Padding before the objects moves them (and First) along.
  const QByteArray data = index + QByteArray(paddingBefore, ' ') + body + QByteArray(padding, ' ');
  const QByteArray packed = zlibOf(data);
  return QByteArray::number(number) + " 0 obj << /Type /ObjStm /N 1 /First " +
         QByteArray::number(index.size() + paddingBefore) + " /Filter /FlateDecode /Length " +
         QByteArray::number(packed.size()) + " >> stream\n" + packed + "\nendstream endobj\n";
}

TEST(PdfObjectsBudget, AnObjectStreamIsDecodedNoFurtherThanItsObjects) {
  const qsizetype padding = 60 << 20;
  // Its object sits past the first try, so the stream is decoded again
  // further, still short of the padding.
  const QByteArray late = QByteArray("(") + QByteArray(PdfObjects::kObjectStreamStart, 'x') + ")";
  PdfObjects t = PdfObjects::scan(objectStream(1, "7 0 ", "(seven)", padding) +
                                  objectStream(2, "8 0 ", late, padding));
  ASSERT_TRUE(t.object(7).asString());
  EXPECT_EQ(t.object(7).asString()->bytes, "seven");
  ASSERT_TRUE(t.object(8).asString());
  EXPECT_EQ(t.object(8).asString()->bytes.size(), PdfObjects::kObjectStreamStart);
  // What was decoded is a few times the objects, not the padding.
  EXPECT_GT(t.budget().left(), PdfBudget::kDocumentBytes - 8 * PdfObjects::kObjectStreamStart);
}

TEST(PdfObjectsBudget, WhatTheBudgetLeavesOutIsWithheldNotLost) {
  // Objects that sit behind 60 MiB of padding each: the budget holds two
  // such streams, the rest are left out, and a reference to their objects
  // is told apart from one to an object the file never held.
  QByteArray file;
  for (int i = 0; i < 4; ++i) {
    file += objectStream(100 + i, QByteArray::number(10 + i) + " 0 ", "(v)", 0, qsizetype(60) << 20);
  }
  PdfObjects t = PdfObjects::scan(file);
  EXPECT_TRUE(t.contains(10));
  EXPECT_TRUE(t.contains(11));
  EXPECT_FALSE(t.contains(13));
  EXPECT_EQ(t.missing(PdfRef{13}), PdfObjects::Missing::withheld);
  EXPECT_EQ(t.missing(PdfRef{10}), PdfObjects::Missing::none);

  // Parsed objects pay too: a small budget withholds a large array.
  PdfObjects small = PdfObjects::scan("2 0 obj (ok) endobj 1 0 obj [" + QByteArray("1 ").repeated(10000) + "] endobj",
                                      64 * 1024);
  EXPECT_FALSE(small.contains(1));
  EXPECT_EQ(small.missing(PdfRef{1}), PdfObjects::Missing::withheld);
  EXPECT_EQ(small.missing(PdfRef{2}), PdfObjects::Missing::none);
  EXPECT_EQ(small.missing(PdfRef{3}), PdfObjects::Missing::lost);
}

TEST(PdfObjectsBudget, DecodingPaysFromTheDocumentsBudget) {
  const QByteArray data = QByteArray(1 << 20, 'a');
  const QByteArray packed = zlibOf(data);
  PdfObjects t = PdfObjects::scan("1 0 obj << /Filter /FlateDecode /Length " + QByteArray::number(packed.size()) +
                                      " >> stream\n" + packed + "\nendstream endobj",
                                  (3 << 20) / 2);
  StreamFilters::Failure failure = StreamFilters::Failure::none;
  EXPECT_EQ(t.decode(*t.object(1).asStream(), &failure), data);
  // The second time the same stream no longer fits: spent, not too large.
  EXPECT_EQ(t.decode(*t.object(1).asStream(), &failure), std::nullopt);
  EXPECT_EQ(failure, StreamFilters::Failure::spent);
  EXPECT_EQ(t.budget().left(), 0);
}

// Where a chunk of a file is missing, an object's start joins another's
// end: its entries are not its own, and it counts as lost.
TEST(PdfObjects, AnObjectJoinedToAnothersBytesIsDropped) {
  struct Case {
    const char *what;
    QByteArray file;
    bool kept;
  };
  const Case cases[] = {
      {"runs over the next header", "1 0 obj << /Type /Font /Base 2 0 obj << /Length 3 >> >> endobj", false},
      {"followed by other bytes", "1 0 obj << /Type /Font >> /Length 3 >> endobj", false},
      {"an array followed by other bytes", "1 0 obj [1 2] 3] endobj", false},
      {"closed by endobj", "1 0 obj << /Type /Font >>\nendobj", true},
      {"without endobj before the next", "1 0 obj << /Type /Font >>\n2 0 obj (x) endobj", true},
      {"at the end of the file", "1 0 obj << /Type /Font >>  ", true},
      {"with a comment before endobj", "1 0 obj << /Type /Font >> % note\nendobj", true},
  };
  for (const Case &c : cases) EXPECT_EQ(PdfObjects::scan(c.file).contains(1), c.kept) << c.what;
}

TEST(PdfObjects, ACrossReferenceNotWhereTheFileSaysMeansBytesWentMissing) {
  const QByteArray sound = "%PDF-1.4\n1 0 obj (a) endobj\nxref\n0 1\ntrailer << >>\nstartxref\n28\n%%EOF\n";
  ASSERT_EQ(sound.indexOf("xref"), 28);
  EXPECT_FALSE(PdfObjects::scan(sound).xrefMisplaced());
  // Junk before the header: offsets count from "%PDF-".
  EXPECT_FALSE(PdfObjects::scan("junk" + sound).xrefMisplaced());
  // A cross-reference stream is an object.
  EXPECT_FALSE(PdfObjects::scan("%PDF-1.5\n1 0 obj << /Type /XRef >> endobj\nstartxref\n9\n").xrefMisplaced());
  QByteArray gapped = sound;
  gapped.remove(10, 5);
  EXPECT_TRUE(PdfObjects::scan(gapped).xrefMisplaced());
  EXPECT_TRUE(PdfObjects::scan(QByteArray(sound).replace("\n28\n", "\n99999\n")).xrefMisplaced());
  // No startxref at all is a file cut short, said the other way.
  const QByteArray cut = sound.left(sound.indexOf("startxref"));
  EXPECT_FALSE(PdfObjects::scan(cut).xrefMisplaced());
  EXPECT_TRUE(PdfObjects::scan(cut).unfinished());
}

}  // namespace
}  // namespace q7
