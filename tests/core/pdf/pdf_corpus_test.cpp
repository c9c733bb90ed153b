// Our text against poppler's pdftotext on PDFs that other programs wrote:
// groff's own PDF writer, groff through ghostscript, the PDFs that Debian's
// groff package ships, and rewrites of them by qpdf (object streams) and
// mutool (hexadecimal and uncompressed streams).

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "core/pdf/pdf_text.h"
#include "core/util/text.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// Runs a tool to its end; a tool that is missing or fails fails the test.
QByteArray run(const QString &program, const QStringList &args, const QByteArray &input = {}) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForStarted(10000)) {
    ADD_FAILURE() << "cannot start " << program.toStdString() << " (scripts/setup installs it)";
    return {};
  }
  p.write(input);
  p.closeWriteChannel();
  p.waitForFinished(120000);
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    ADD_FAILURE() << program.toStdString() << " " << args.join(u' ').toStdString() << " failed: "
                  << p.readAllStandardError().toStdString();
  }
  return p.readAllStandardOutput();
}

void writeFile(const QString &path, const QByteArray &bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

QByteArray readFile(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Layout differs between a text-layer reader and poppler's, which joins
// words hyphenated at a line end: compare the characters only.
QString normalise(const QString &text) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'-' && i + 1 < text.size() && text[i + 1] == u'\n') {
      ++i;
      continue;
    }
    if (!isEcmaSpace(text[i].unicode())) out += text[i];
  }
  return out;
}

// Characters both texts hold, counted with their multiplicity: layout moves
// text around (page numbers, footnotes, columns) but a wrong decoding
// changes characters.
qsizetype sharedCharacters(const QString &a, const QString &b) {
  QHash<char16_t, qsizetype> counts;
  for (QChar c : a) ++counts[c.unicode()];
  qsizetype shared = 0;
  for (QChar c : b) {
    auto it = counts.find(c.unicode());
    if (it != counts.end() && *it > 0) {
      --*it;
      ++shared;
    }
  }
  return shared;
}

struct Corpus {
  QTemporaryDir dir;
  QStringList files;

  Corpus() {
    const QString source = QStringLiteral(Q7_TEST_FIXTURES "/pdf/report.ms");
    const QString gropdf = dir.filePath(u"groff-gropdf.pdf"_s);
    writeFile(gropdf, run(u"groff"_s, {u"-ms"_s, u"-Tpdf"_s, source}));
    const QString gs = dir.filePath(u"groff-ghostscript.pdf"_s);
    QByteArray postscript = run(u"groff"_s, {u"-ms"_s, u"-Tps"_s, source});
    run(u"ps2pdf"_s, {u"-"_s, gs}, postscript);
    files << gropdf << gs;

    for (const char *shipped : {"examples/mom/letter.pdf.gz", "examples/mom/mon_premier_doc.pdf.gz",
                                "examples/mom/sample_docs.pdf.gz", "examples/mom/typesetting.pdf.gz",
                                "pdf/automake.pdf.gz", "pdf/pdfmark.pdf.gz"}) {
      const QString path = u"/usr/share/doc/groff-base/"_s + QString::fromLatin1(shipped);
      const QString out = dir.filePath(QFileInfo(path).completeBaseName());
      writeFile(out, run(u"gzip"_s, {u"-dc"_s, path}));
      files << out;
    }

    QStringList rewritten;
    for (const QString &file : files) {
      const QString base = file.chopped(4);
      run(u"qpdf"_s, {u"--object-streams=generate"_s, file, base + u"-qpdf-objstm.pdf"_s});
      run(u"mutool"_s, {u"clean"_s, u"-a"_s, file, base + u"-mutool-hex.pdf"_s});
      run(u"mutool"_s, {u"clean"_s, u"-d"_s, file, base + u"-mutool-plain.pdf"_s});
      rewritten << base + u"-qpdf-objstm.pdf"_s << base + u"-mutool-hex.pdf"_s << base + u"-mutool-plain.pdf"_s;
    }
    files << rewritten;
  }
};

TEST(PdfCorpus, AgreesWithPdftotext) {
  Corpus corpus;
  ASSERT_TRUE(corpus.dir.isValid());
  int pages = 0;
  int agreeing = 0;
  qsizetype shared = 0;
  qsizetype longer = 0;
  for (const QString &file : corpus.files) {
    const QByteArray bytes = readFile(file);
    ASSERT_FALSE(bytes.isEmpty()) << file.toStdString();
    PdfDocument doc = PdfText::read(bytes);
    ASSERT_FALSE(doc.error) << file.toStdString() << ": " << doc.error->toStdString();
    // pdftotext ends every page with a form feed.
    QStringList theirs = QString::fromUtf8(run(u"pdftotext"_s, {u"-enc"_s, u"UTF-8"_s, file, u"-"_s})).split(u'\f');
    if (!theirs.isEmpty() && normalise(theirs.back()).isEmpty()) theirs.removeLast();
    ASSERT_EQ(qsizetype(doc.pageCount), theirs.size()) << file.toStdString();
    int fileAgreeing = 0;
    for (const PdfPageText &page : doc.pages) {
      QString ours = normalise(page.text);
      QString reference = normalise(theirs[page.number - 1]);
      ++pages;
      shared += sharedCharacters(ours, reference);
      longer += std::max(ours.size(), reference.size());
      if (ours == reference) {
        ++fileAgreeing;
      } else if (qEnvironmentVariableIsSet("Q7_PDF_CORPUS_DIFF")) {
        qsizetype at = 0;
        while (at < ours.size() && at < reference.size() && ours[at] == reference[at]) ++at;
        std::printf("--- %s page %lld from %lld\nours:   %s\ntheirs: %s\n", qPrintable(QFileInfo(file).fileName()),
                    page.number, qint64(at), qPrintable(ours.mid(std::max<qsizetype>(0, at - 20), 100)),
                    qPrintable(reference.mid(std::max<qsizetype>(0, at - 20), 100)));
      }
    }
    agreeing += fileAgreeing;
    std::printf("%-48s %3d/%3lld pages agree\n", qPrintable(QFileInfo(file).fileName()), fileAgreeing,
                qint64(doc.pages.size()));
  }
  const double rate = pages ? double(agreeing) / pages : 0;
  const double characters = longer ? double(shared) / double(longer) : 0;
  std::printf("agreement with pdftotext: %d of %d pages identical (%.1f%%), %.2f%% of characters\n", agreeing,
              pages, rate * 100, characters * 100);
  EXPECT_GT(pages, 100);
  // Layout alone leaves some pages different; decoding faults show up as
  // lost or wrong characters.
  EXPECT_GT(characters, 0.99);
}

}  // namespace
}  // namespace q7
