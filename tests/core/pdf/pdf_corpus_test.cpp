// Our text against poppler's pdftotext on PDFs that other programs wrote
// (tests/fixtures/pdf/make-corpus: groff, ghostscript, LibreOffice, Debian's
// shipped PDFs, qpdf and mutool rewrites) and one that Qt's PDF writer makes
// here.

#include <QDir>
#include <QFont>
#include <QPainter>
#include <QPdfWriter>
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
#include "support/outside_programs.h"
#include "support/paths.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// Runs a tool to its end; a tool that is missing or fails fails the test.
QByteArray run(const QString &program, const QStringList &args, const QByteArray &input = {}) {
  QProcess p;
  p.start(test::outsideProgram(program), args);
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

// Qt's writer embeds its fonts as composite fonts with ToUnicode maps.
void writeWithQt(const QString &path) {
  QPdfWriter writer(path);
  writer.setPageSize(QPageSize(QPageSize::A5));
  QPainter painter(&writer);
  const QStringList pages = {
      u"Qt 写的第一页：中文与 English 混排。"_s,
      u"Second page, with accents: déjà vu, Größe, œuvre — and “quotes”."_s,
  };
  for (qsizetype i = 0; i < pages.size(); ++i) {
    if (i > 0) writer.newPage();
    painter.setFont(QFont(u"DejaVu Sans"_s, 11));
    painter.drawText(QRect(0, 0, writer.width(), writer.height()), Qt::TextWordWrap, pages[i]);
  }
}

struct Corpus {
  QTemporaryDir dir;
  QStringList files;

  Corpus() {
    writeWithQt(dir.filePath(u"qt-writer.pdf"_s));
    run(u"bash"_s, {test::fixturePath(u"pdf/make-corpus"_s), dir.path()});
    for (const QString &name : QDir(dir.path()).entryList({u"*.pdf"_s}, QDir::Files, QDir::Name)) {
      files << dir.filePath(name);
    }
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
    // Sound files from sound writers: no warning of damage or of things left
    // out.
    EXPECT_FALSE(doc.damaged) << file.toStdString();
    EXPECT_TRUE(doc.withheldPages.empty() && doc.oversizedPages.empty()) << file.toStdString();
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
  EXPECT_GE(corpus.files.size(), 40);
  EXPECT_GT(pages, 100);
  // Layout alone leaves some pages different; decoding faults show up as
  // lost or wrong characters.
  EXPECT_GT(characters, 0.99);
}

}  // namespace
}  // namespace q7
