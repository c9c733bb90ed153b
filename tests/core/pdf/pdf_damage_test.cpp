// Damaged files from real writers, damaged the ways files are: objects
// lost, a chunk gone from the middle, the end cut off. The writers: ours
// (Qt's painter: composite fonts with ToUnicode maps, glyph numbers as
// codes), qpdf's rewrite of it into object streams, ghostscript's (simple
// subset fonts with encodings of their own) and ghostscript's round trip of
// LibreOffice's through PostScript (fonts without any map).
//
// What must hold for every damaged form: no character that the sound file
// does not show (a lost map read as Windows-1252 prints glyph numbers as
// "6789:;<=>"), any difference from the sound reading comes with the
// damage warning, and pages the tree still lists are counted.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>


#include <gtest/gtest.h>

#include "core/doc/block_parser.h"
#include "core/doc/pdf_writer.h"
#include "core/pdf/pdf_objects.h"
#include "core/pdf/pdf_text.h"
#include "pdf_builder.h"
#include "read_measured.h"
#include "support/outside_programs.h"
#include "support/paths.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// Runs a tool to its end; a tool that is missing or fails fails the test.
void run(const QString &program, const QStringList &args) {
  QProcess p;
  p.start(test::outsideProgram(program), args);
  ASSERT_TRUE(p.waitForStarted(10000)) << program.toStdString() << " (scripts/setup installs it)";
  p.closeWriteChannel();
  p.waitForFinished(120000);
  ASSERT_TRUE(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
      << program.toStdString() << " failed: " << p.readAllStandardError().toStdString();
}

QByteArray readFile(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

struct Writer {
  std::string name;
  QByteArray sound;
};

// Made once: rendering and the outside programs take a while.
const std::vector<Writer> &writers() {
  static QTemporaryDir dir;
  static std::vector<Writer> made = [] {
    std::vector<Writer> out;
    // Letters and Chinese only, so that digits and punctuation in a reading
    // can only come from the page footers or from codes misread.
    QString article;
    for (int i = 0; i < 220; ++i) {
      article += u"报告正文第一段，读文件要诚实 reading files honestly matters for every page of this report\n\n"_s;
    }
    QFile font(test::sourcePath(u"assets/fonts/NotoSansSC-subset.ttf"_s));
    EXPECT_TRUE(font.open(QIODevice::ReadOnly));
    const QByteArray ours = renderPdf(parseDocumentBlocks(article), font.readAll(), u"Damage"_s);
    out.push_back({"ours", ours});

    const QString oursPath = dir.filePath(u"ours.pdf"_s);
    writeFile(oursPath, ours);
    const QString packed = dir.filePath(u"ours-objstm.pdf"_s);
    run(u"qpdf"_s, {u"--object-streams=generate"_s, oursPath, packed});
    out.push_back({"ours through qpdf", readFile(packed)});

    const QString postscript = dir.filePath(u"report.ps"_s);
    writeFile(postscript, "/Times-Roman findfont 12 scalefont setfont\n"
                          "1 1 17 { pop 1 1 50 { 72 exch 14 mul 60 add moveto "
                          "(reading files honestly matters for every page) show } for showpage } for\n");
    const QString gsPath = dir.filePath(u"gs.pdf"_s);
    run(u"gs"_s, {u"-q"_s, u"-dNOPAUSE"_s, u"-dBATCH"_s, u"-dSAFER"_s, u"-sDEVICE=pdfwrite"_s, u"-o"_s, gsPath,
                  postscript});
    out.push_back({"ghostscript", readFile(gsPath)});

    // Ghostscript gives our Type 0 fonts Type 3 maps of its own; the
    // TrueType subsets of LibreOffice's file come back symbolic, without
    // Encoding or map.
    const QString roundPs = dir.filePath(u"round.ps"_s);
    const QString roundPdf = dir.filePath(u"round.pdf"_s);
    run(u"pdf2ps"_s, {test::fixturePath(u"pdf/libreoffice-report.pdf"_s), roundPs});
    run(u"ps2pdf"_s, {roundPs, roundPdf});
    out.push_back({"LibreOffice's through pdf2ps and ps2pdf", readFile(roundPdf)});
    return out;
  }();
  return made;
}

QString allText(const PdfDocument &doc) {
  QString text;
  for (const PdfPageText &page : doc.pages) text += page.text + u'\n';
  return text;
}

QSet<char16_t> charactersOf(const QString &text) {
  QSet<char16_t> set;
  for (QChar c : text) set.insert(c.unicode());
  return set;
}

// Makes the objects of these numbers lost: their headers no longer read as
// headers, and every byte stays where it was (the cross-reference agrees).
QByteArray lose(QByteArray bytes, const QSet<qint64> &numbers) {
  for (const ObjectHeader &header : findObjectHeaders(bytes)) {
    if (numbers.contains(header.number)) bytes.replace(header.valueStart - 3, 3, "jbo");
  }
  return bytes;
}

// The numbers of the sound file's parts that damage is made of.
// Only objects with a header of their own can be lost this way, not those
// inside object streams.
struct Parts {
  QSet<qint64> fonts, toUnicode, encodings, contents, objectStreams;
  std::optional<qint64> root, thirdPage;
};

Parts partsOf(const QByteArray &sound) {
  Parts parts;
  PdfObjects objects = PdfObjects::scan(sound);
  QSet<qint64> headed;
  for (const ObjectHeader &header : findObjectHeaders(sound)) headed.insert(header.number);
  const auto refNumber = [&](const PdfValue &value) -> std::optional<qint64> {
    const PdfRef *ref = value.asRef();
    if (ref && headed.contains(ref->number)) return ref->number;
    return std::nullopt;
  };
  if (auto catalog = objects.firstOfType("Catalog").dictPtr()) {
    parts.root = refNumber(catalog->value("Pages"));
    if (auto root = objects.dictOf(catalog->value("Pages"))) {
      const PdfValue kids = objects.resolve(root->value("Kids"));
      if (kids.asArray() && kids.asArray()->size() > 2) {
        const PdfValue third = (*kids.asArray())[2];
        if (auto page = objects.dictOf(third); page && page->value("Type").isName("Page")) {
          parts.thirdPage = refNumber(third);
        }
      }
    }
  }
  const std::vector<PdfPageSlot> pages = PdfText::pages(objects);
  for (size_t i = 0; i < pages.size(); ++i) {
    if (i == 1) {
      if (auto n = refNumber(pages[i].dict->value("Contents"))) parts.contents.insert(*n);
    }
  }
  for (const auto &entry : objects.objects()) {
    if (const PdfStream *stream = entry.second.asStream(); stream && stream->dict.value("Type").isName("ObjStm")) {
      parts.objectStreams.insert(entry.first);
    }
    const PdfDict *dict = entry.second.asDict();
    if (!dict || !dict->value("Type").isName("Font")) continue;
    if (headed.contains(entry.first)) parts.fonts.insert(entry.first);
    if (auto n = refNumber(dict->value("ToUnicode"))) parts.toUnicode.insert(*n);
    if (auto n = refNumber(dict->value("Encoding"))) parts.encodings.insert(*n);
  }
  return parts;
}

// What must hold for any damaged form of `sound`.
void expectHonest(const std::string &what, const PdfDocument &sound, const PdfDocument &doc,
                  const std::optional<qint64> &root, const QByteArray &damaged) {
  if (doc.error) return;  // said so: no page structure
  const QSet<char16_t> allowed = charactersOf(allText(sound)) + QSet<char16_t>{u' ', u'\n'};
  for (const PdfPageText &page : doc.pages) {
    for (QChar c : page.text) {
      if (!allowed.contains(c.unicode())) {
        ADD_FAILURE() << what << ": page " << page.number << " shows a character the sound file does not have: U+"
                      << QString::number(c.unicode(), 16).toStdString() << " in \""
                      << page.text.left(80).toStdString() << "\"";
        break;
      }
    }
  }
  bool same = doc.pages.size() == sound.pages.size() && doc.unmapped == sound.unmapped;
  for (size_t i = 0; same && i < doc.pages.size(); ++i) same = doc.pages[i].text == sound.pages[i].text;
  EXPECT_TRUE(same || doc.damaged || !doc.withheldPages.empty()) << what << ": read differently without a warning";
  // While the tree's root is there, every page it lists is counted.
  if (root) {
    PdfObjects objects = PdfObjects::scan(damaged);
    if (objects.dictOf(PdfRef{*root})) EXPECT_EQ(doc.pageCount, sound.pageCount) << what;
  }
}

TEST(PdfDamage, LostPartsAreCountedNeverGuessed) {
  for (const Writer &writer : writers()) {
    SCOPED_TRACE(writer.name);
    const PdfDocument sound = PdfText::read(writer.sound);
    ASSERT_FALSE(sound.error);
    ASSERT_GE(sound.pageCount, 2);
    EXPECT_FALSE(sound.damaged);
    const Parts parts = partsOf(writer.sound);

    struct Form {
      const char *what;
      QSet<qint64> lost;
      // What the reading must show beyond the common rules.
      std::function<void(const PdfDocument &)> check;
    };
    const auto fontsUnread = [&](const PdfDocument &doc) {
      EXPECT_TRUE(doc.damaged);
      // A sound file may have had every code unread already.
      EXPECT_GT(doc.unmapped, 0);
      EXPECT_GE(doc.unmapped, sound.unmapped);
    };
    const std::vector<Form> forms = {
        {"every ToUnicode map lost", parts.toUnicode, fontsUnread},
        {"every Encoding lost", parts.encodings, fontsUnread},
        {"every font lost", parts.fonts, fontsUnread},
        {"the second page's content lost", parts.contents,
         [&](const PdfDocument &doc) {
           EXPECT_TRUE(doc.damaged);
           ASSERT_GE(doc.pages.size(), 2u);
           EXPECT_EQ(doc.pages[1].text, QString());
         }},
        {"the third page lost", parts.thirdPage ? QSet<qint64>{*parts.thirdPage} : QSet<qint64>{},
         [&](const PdfDocument &doc) {
           EXPECT_TRUE(doc.damaged);
           EXPECT_EQ(doc.lostPages, std::vector<qint64>{3});
           EXPECT_EQ(doc.pageCount, sound.pageCount);
           EXPECT_EQ(qint64(doc.pages.size()), sound.pageCount - 1);
         }},
        {"the page tree's root lost", parts.root ? QSet<qint64>{*parts.root} : QSet<qint64>{},
         [&](const PdfDocument &doc) { EXPECT_TRUE(doc.damaged); }},
        {"every object stream lost", parts.objectStreams, [&](const PdfDocument &doc) { EXPECT_TRUE(doc.damaged); }},
    };
    int tried = 0;
    for (const Form &form : forms) {
      if (form.lost.isEmpty()) continue;  // this writer has no such part of its own
      ++tried;
      const QByteArray damaged = lose(writer.sound, form.lost);
      const PdfDocument doc = PdfText::read(damaged);
      const std::string what = writer.name + ", " + form.what;
      SCOPED_TRACE(what);
      // Without any object stream the page tree is gone too: said so.
      if (form.lost == parts.objectStreams && doc.error) continue;
      ASSERT_FALSE(doc.error) << what;
      expectHonest(what, sound, doc, std::nullopt, damaged);
      if (!testing::Test::HasFailure()) form.check(doc);
    }
    EXPECT_GE(tried, 3);
  }
}

TEST(PdfDamage, AChunkGoneOrTheEndCutOffIsNeverReadAsSound) {
  for (const Writer &writer : writers()) {
    SCOPED_TRACE(writer.name);
    const PdfDocument sound = PdfText::read(writer.sound);
    ASSERT_FALSE(sound.error);
    const Parts parts = partsOf(writer.sound);
    const qsizetype size = writer.sound.size();
    for (int i = 1; i < 20; ++i) {
      const qsizetype at = size * i / 20;
      for (const qsizetype length : {qsizetype(7), size / 50, size / 8}) {
        QByteArray gapped = writer.sound;
        gapped.remove(at, std::min(length, size - at - 1));
        const std::string what = writer.name + ", " + std::to_string(length) + " bytes gone at " + std::to_string(at);
        expectHonest(what, sound, PdfText::read(gapped), parts.root, gapped);
      }
      const QByteArray cut = writer.sound.left(at);
      const PdfDocument doc = PdfText::read(cut);
      expectHonest(writer.name + ", cut at " + std::to_string(at), sound, doc, parts.root, cut);
      if (!doc.error) EXPECT_TRUE(doc.damaged) << "cut at " << at;
    }
  }
}

TEST(PdfDamage, FontsWithoutAMapAreCountedUnreadNotReadAsLetters) {
  // The round trip keeps the glyphs and drops every map: the codes are
  // glyph numbers (1, 2, 3… in order of use). Nothing is damaged, and
  // nothing may read as text.
  const PdfDocument doc = PdfText::read(writers().back().sound);
  ASSERT_FALSE(doc.error);
  EXPECT_FALSE(doc.damaged);
  EXPECT_GT(doc.unmapped, 200);
  EXPECT_EQ(allText(doc).trimmed(), QString());
}

// A raw deflate of `data` ending in a full flush, so that such pieces joined
// and closed by `deflateClose()` make one stream: a huge padding is
// compressed once and joined into many streams.
QByteArray deflatePiece(const QByteArray &data, int flush = Z_FULL_FLUSH) {
  return test::Deflater(-MAX_WBITS).feed(data, flush);
}
QByteArray deflateClose() { return deflatePiece({}, Z_FINISH); }

// A file of 48 pages, each page's dictionary and font in an object stream of
// its own that holds 63 MiB of blanks, after its objects or before them.
QByteArray paddedObjectStreams(bool paddingFirst) {
  const QByteArray padding = deflatePiece(QByteArray(qsizetype(63) << 20, ' '));
  test::PdfBuilder b;
  QByteArray kids;
  for (int page = 0; page < 48; ++page) {
    const int pageNumber = 10 + 3 * page;
    kids += QByteArray::number(pageNumber) + " 0 R ";
    const QByteArray pageDict = "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 " +
                                QByteArray::number(pageNumber + 1) + " 0 R >> >> /Contents " +
                                QByteArray::number(pageNumber + 2) + " 0 R >>";
    const QByteArray font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    const qsizetype gap = paddingFirst ? (qsizetype(63) << 20) : 0;
    const QByteArray index = QByteArray::number(pageNumber) + " 0 " + QByteArray::number(pageNumber + 1) + " " +
                             QByteArray::number(pageDict.size() + 1) + " ";
    const QByteArray objects = pageDict + " " + font;
    const QByteArray data = paddingFirst ? deflatePiece(index) + padding + deflatePiece(objects) + deflateClose()
                                         : deflatePiece(index + objects) + padding + deflateClose();
    b.object(200 + page, "<< /Type /ObjStm /N 2 /First " + QByteArray::number(index.size() + gap) +
                             " /Filter /FlateDecode /Length " + QByteArray::number(data.size()) + " >>\nstream\n" +
                             data + "\nendstream");
    b.stream(pageNumber + 2, "", "BT /F1 12 Tf 72 700 Td (page " + QByteArray::number(page + 1) + ") Tj ET");
  }
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count 48 >>");
  return b.build();
}

TEST(PdfDamage, FortyEightPaddedObjectStreamsAreReadWithinTheBudget) {
  const QByteArray file = paddedObjectStreams(false);
  ASSERT_LT(file.size(), 4 << 20);
  qint64 grew = 0;
  const PdfDocument doc = test::readMeasured(file, grew);
  ASSERT_FALSE(doc.error) << doc.error->toStdString();
  EXPECT_EQ(doc.pageCount, 48);
  ASSERT_EQ(doc.pages.size(), 48u);
  EXPECT_EQ(doc.pages[47].text, u"page 48"_s);
  EXPECT_TRUE(doc.withheldPages.empty());
  EXPECT_FALSE(doc.damaged);
  EXPECT_LT(grew, 200 * 1024) << "peak grew by " << grew << " KiB";
}

TEST(PdfDamage, ObjectsBehindPaddingAreLeftOutAndNamedOnceTheBudgetIsSpent) {
  qint64 grew = 0;
  const PdfDocument doc = test::readMeasured(paddedObjectStreams(true), grew);
  ASSERT_FALSE(doc.error) << doc.error->toStdString();
  // Two streams fit in the budget; the other pages are named, not dropped
  // and not called damaged.
  EXPECT_EQ(doc.pageCount, 48);
  std::vector<qint64> leftOut;
  for (qint64 page = 3; page <= 48; ++page) leftOut.push_back(page);
  EXPECT_EQ(doc.withheldPages, leftOut);
  ASSERT_EQ(doc.pages.size(), 2u);
  EXPECT_EQ(doc.pages[1].text, u"page 2"_s);
  EXPECT_FALSE(doc.damaged);
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  // The sanitizer keeps freed blocks resident for a while (its quarantine of
  // 256 MiB).
  constexpr qint64 kQuarantineKiB = 256 * 1024;
#else
  constexpr qint64 kQuarantineKiB = 0;
#endif
#else
  constexpr qint64 kQuarantineKiB = 0;
#endif
  EXPECT_LT(grew, 200 * 1024 + kQuarantineKiB) << "peak grew by " << grew << " KiB";
}

}  // namespace
}  // namespace q7
