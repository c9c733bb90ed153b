// What reading one document may hold at once: the budget of 128 MiB bounds
// what a read decodes and builds, and the peak of resident memory stays
// within a little more than it for any file. Measured in a child process:
// the address sanitizer keeps freed blocks resident for a while (its
// quarantine), which this process must not count, so the child runs with
// the quarantine off.

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#include "core/pdf/pdf_text.h"
#include "core/pdf/stream_filters.h"
#include "pdf_builder.h"
#include "read_measured.h"
#include "support/outside_programs.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

constexpr qint64 kPeakKiB = 160 * 1024;

QByteArray textPage(const QByteArray &text) { return "BT /F1 12 Tf 72 700 Td (" + text + ") Tj ET"; }

// Twenty pages of text, each with an annotation list of objects nobody
// reads for text, packed by qpdf into object streams, the way a real file
// of hundreds of thousands of objects comes. Taken out all at once they
// would cost more than the whole budget.
QByteArray packedManyObjects(const QString &dir, int pages, int objectsPerPage) {
  test::PdfBuilder b;
  QByteArray kids;
  int next = 100;
  const QByteArray border = QByteArray("1 ").repeated(40);
  for (int page = 0; page < pages; ++page) {
    const int pageNumber = next++;
    const int content = next++;
    const int list = next++;
    kids += QByteArray::number(pageNumber) + " 0 R ";
    b.object(pageNumber, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                             QByteArray::number(content) + " 0 R /Annots " + QByteArray::number(list) + " 0 R >>");
    b.stream(content, "", textPage("Page " + QByteArray::number(page + 1) + " of the packed report"));
    QByteArray refs;
    for (int k = 0; k < objectsPerPage; ++k) {
      const int annotation = next++;
      refs += QByteArray::number(annotation) + " 0 R ";
      b.object(annotation, "<< /Subtype /Link /Rect [0 0 " + QByteArray::number(k % 97) + " 1] /Border [" + border +
                               "] >>");
    }
    b.object(list, "[" + refs + "]");
  }
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) +
                  " /Resources << /Font << /F1 3 0 R >> >> >>");
  b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const QString plain = dir + u"/plain.pdf"_s;
  const QString packed = dir + u"/packed.pdf"_s;
  QFile out(plain);
  EXPECT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(b.build());
  out.close();
  QProcess qpdf;
  qpdf.start(test::outsideProgram(u"qpdf"_s), {u"--object-streams=generate"_s, plain, packed});
  EXPECT_TRUE(qpdf.waitForFinished(300000));
  EXPECT_EQ(qpdf.exitCode(), 0) << qpdf.readAllStandardError().toStdString();
  QFile in(packed);
  EXPECT_TRUE(in.open(QIODevice::ReadOnly));
  return in.readAll();
}

TEST(PdfMemory, AFilePackedIntoManyObjectsReadsWhole) {
  QTemporaryDir dir;
  const QByteArray file = packedManyObjects(dir.path(), 20, 3000);
  ASSERT_FALSE(file.isEmpty());
  std::printf("packed file: %lld bytes\n", qint64(file.size()));
  ASSERT_TRUE(file.contains("/ObjStm"));
  qint64 grew = 0;
  const PdfDocument doc = test::readMeasured(file, grew);
  ASSERT_FALSE(doc.error) << doc.error->toStdString();
  EXPECT_EQ(doc.pageCount, 20);
  ASSERT_EQ(doc.pages.size(), 20u);
  for (int page = 0; page < 20; ++page) {
    EXPECT_EQ(doc.pages[size_t(page)].text, u"Page %1 of the packed report"_s.arg(page + 1));
  }
  EXPECT_TRUE(doc.withheldPages.empty());
  EXPECT_FALSE(doc.damaged);
  // What its pages need, not what it holds.
  EXPECT_LT(grew, 32 * 1024);
}

// LZW whose codes each add one zero to the last string: 64 MiB from a few
// dozen KiB.
QByteArray lzwZeros(qint64 size) {
  test::LzwCodes codes;
  qint64 made = 0;
  while (made < size) {
    codes.put(256);
    codes.width = 9;
    codes.put(0);
    made += 1;
    // The reader widens its codes once its next entry plus one reaches the
    // next power of two.
    for (int code = 258; code < 4096 && made < size; ++code) {
      codes.put(code);
      made += code - 256;
      if (code + 2 >= (1 << codes.width) && codes.width < 12) ++codes.width;
    }
  }
  codes.put(257);
  return codes.finish();
}

// Files that spend the whole budget, each its own way.
struct Hostile {
  const char *what;
  QByteArray file;
};

std::vector<Hostile> hostileFiles() {
  std::vector<Hostile> out;
  // Deflated ASCII85 whose "z"s give more zeros than one stream may hold,
  // shown on three pages: the inflated text fills one stream's limit, the
  // zeros the rest of the budget, and both are held at once.
  {
    const QByteArray zs = test::Deflater().feed(QByteArray(64 << 20, 'z'), Z_FINISH);
    test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [4 0 R 5 0 R 6 0 R] /Count 3 >>")
        .stream(3, "/Filter [/FlateDecode /ASCII85Decode]", zs);
    for (int page = 4; page <= 6; ++page) b.object(page, "<< /Type /Page /Parent 2 0 R /Contents 3 0 R >>");
    out.push_back({"Flate then ASCII85", b.build()});
  }
  // Flate inside Flate: the outer filter gives nearly one stream's limit of
  // stored deflate blocks, which the inner one gives again, so both
  // outputs would be held at once at their largest.
  {
    QByteArray plain = "BT /F1 12 Tf (inside) Tj ET\n%";
    plain += QByteArray(StreamFilters::kInflateBudget - (128 << 10) - plain.size(), ' ');
    uLongf storedSize = compressBound(uLong(plain.size()));
    QByteArray stored(qsizetype(storedSize), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef *>(stored.data()), &storedSize, reinterpret_cast<const Bytef *>(plain.constData()),
              uLong(plain.size()), 0);
    stored.truncate(qsizetype(storedSize));
    plain = QByteArray();
    const QByteArray twice = test::Deflater().feed(stored, Z_FINISH);
    test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [4 0 R 5 0 R 6 0 R] /Count 3 >>")
        .stream(3, "/Filter [/FlateDecode /FlateDecode]", twice);
    for (int page = 4; page <= 6; ++page) b.object(page, "<< /Type /Page /Parent 2 0 R /Contents 3 0 R >>");
    out.push_back({"Flate then Flate", b.build()});
  }
  // The same through LZW: 64 MiB of zeros from a few hundred KiB.
  {
    test::PdfBuilder b;
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [4 0 R 5 0 R 6 0 R] /Count 3 >>")
        .stream(3, "/Filter [/RunLengthDecode /LZWDecode]",
                test::runLengthOf(lzwZeros(qint64(64) << 20)));
    for (int page = 4; page <= 6; ++page) b.object(page, "<< /Type /Page /Parent 2 0 R /Contents 3 0 R >>");
    out.push_back({"RunLength then LZW", b.build()});
  }
  // Nothing but small objects, more than the budget has entries for.
  {
    QByteArray file = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                      "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
                      "3 0 obj << /Type /Page /Parent 2 0 R >> endobj\n";
    const qsizetype size = qsizetype(24) << 20;
    file.reserve(size + 64);
    char line[64];
    for (int number = 10; file.size() < size; ++number) {
      file.append(line, std::snprintf(line, sizeof line, "%d 0 obj %d endobj\n", number, number));
    }
    out.push_back({"small objects", file});
  }
  return out;
}

TEST(PdfMemory, NoFileHoldsMuchMoreThanTheBudget) {
  if (qEnvironmentVariableIsEmpty("Q7_PDF_MEMORY_CHILD")) {
    // The parent: runs this test again in a child without the quarantine.
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"Q7_PDF_MEMORY_CHILD"_s, u"1"_s);
    const QString asan = environment.value(u"ASAN_OPTIONS"_s);
    environment.insert(u"ASAN_OPTIONS"_s, (asan.isEmpty() ? QString() : asan + u':') +
                                              u"quarantine_size_mb=0:thread_local_quarantine_size_kb=0"_s);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QFile::symLinkTarget(u"/proc/self/exe"_s),
                {u"--gtest_filter=PdfMemory.NoFileHoldsMuchMoreThanTheBudget"_s});
    ASSERT_TRUE(child.waitForFinished(600000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    return;
  }
  for (const Hostile &hostile : hostileFiles()) {
    SCOPED_TRACE(hostile.what);
    qint64 grew = 0;
    const PdfDocument doc = test::readMeasured(hostile.file, grew);
    EXPECT_FALSE(doc.error);
    EXPECT_LT(grew, kPeakKiB) << hostile.what << ": peak grew by " << grew << " KiB";
  }
}

}  // namespace
}  // namespace q7
