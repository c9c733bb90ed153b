// Pages per second of our reader and of poppler's pdftotext on the same
// corpus (tests/fixtures/pdf/make-corpus). pdftotext's figure includes
// starting one process per file, as a caller of the tool would.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "core/pdf/pdf_text.h"
#include "support/paths.h"

namespace {

using namespace Qt::StringLiterals;

struct CorpusFile {
  QString path;
  QByteArray bytes;
  // Counted by our own reader while the corpus is built; BM_Pdftotext credits this number for each
  // file it converts.
  qint64 pages = 0;
};

// Runs the script on the first call and keeps each file's bytes in memory for our reader. The
// folder is static too, because pdftotext opens the files by path in later calls.
const std::vector<CorpusFile> &corpus() {
  static QTemporaryDir dir;
  static const std::vector<CorpusFile> files = [] {
    std::vector<CorpusFile> out;
    QProcess make;
    make.start(u"bash"_s, {q7::test::fixturePath(u"pdf/make-corpus"_s), dir.path()});
    if (!make.waitForFinished(300000) || make.exitCode() != 0) {
      std::fprintf(stderr, "make-corpus failed: %s\n", make.readAllStandardError().constData());
      // Without a corpus neither benchmark has input, so the whole process ends here with status
      // 1.
      std::exit(1);
    }
    for (const QString &name : QDir(dir.path()).entryList({u"*.pdf"_s}, QDir::Files, QDir::Name)) {
      QFile f(dir.filePath(name));
      if (!f.open(QIODevice::ReadOnly)) continue;
      CorpusFile file{dir.filePath(name), f.readAll(), 0};
      file.pages = q7::PdfText::read(file.bytes).pageCount;
      out.push_back(std::move(file));
    }
    return out;
  }();
  return files;
}

void BM_PdfTextRead(benchmark::State &state) {
  qint64 pages = 0;
  for (auto _ : state) {
    for (const CorpusFile &file : corpus()) {
      q7::PdfDocument doc = q7::PdfText::read(file.bytes);
      benchmark::DoNotOptimize(doc);
      pages += qint64(doc.pages.size());
    }
  }
  // kIsRate divides the total by the elapsed time: 300 pages in 2 seconds print as 150 per second.
  state.counters["pages"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PdfTextRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pdftotext(benchmark::State &state) {
  qint64 pages = 0;
  for (auto _ : state) {
    for (const CorpusFile &file : corpus()) {
      QProcess p;
      // The final dash sends the text to standard output, so passing it through the pipe is part
      // of the measured time.
      p.start(u"pdftotext"_s, {u"-enc"_s, u"UTF-8"_s, file.path, u"-"_s});
      if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        state.SkipWithError("pdftotext failed");
        return;
      }
      benchmark::DoNotOptimize(p.readAllStandardOutput());
      pages += file.pages;
    }
  }
  state.counters["pages"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
}
// Wall time is needed here: the work happens in child processes, whose CPU time the benchmark's
// own clock would not count.
BENCHMARK(BM_Pdftotext)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  // Builds the corpus before any timing starts; otherwise the first loop to call it would include
  // the script's run.
  corpus();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
