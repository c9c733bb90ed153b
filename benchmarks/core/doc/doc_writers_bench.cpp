// Large documents: a PDF of about 200 pages and a 10,000-row sheet.
#include "core/doc/pdf_writer.h"
#include "core/doc/xlsx_writer.h"
#include "support/paths.h"

#include <QFile>
#include <QGuiApplication>

#include <benchmark/benchmark.h>

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// Fonts and PDF painting need an application object of the GUI kind.
void ensureGuiApplication() {
  if (QCoreApplication::instance()) return;
  // Static because the application keeps a reference to argc and uses argv for as long as it
  // lives, well past the return of this function.
  static int argc = 1;
  static char name[] = "core_doc_bench";
  static char *argv[] = {name, nullptr};
  // Must be set before the constructor below, which picks the platform plugin; offscreen needs no
  // display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  new QGuiApplication(argc, argv);  // lives as long as the process
}

// Builds 150 chapters of 15 blocks each (a heading, 12 paragraphs, one bullet list, one table of a
// header and 10 rows), 2,250 blocks in all.
QList<DocBlock> longDocument() {
  QList<DocBlock> blocks;
  for (int chapter = 1; chapter <= 150; ++chapter) {
    blocks.append(HeadingBlock{1, u"第 %1 章 Chapter"_s.arg(chapter)});
    for (int p = 0; p < 12; ++p)
      blocks.append(ParagraphBlock{u"这是一段用来测量排版速度的中文正文，mixed with English words. "_s.repeated(4)});
    blocks.append(BulletBlock{{u"第一项"_s, u"第二项"_s, u"第三项"_s}});
    QList<QStringList> rows{{u"名称"_s, u"数量"_s, u"说明"_s}};
    for (int r = 0; r < 10; ++r) rows.append({u"项目 %1"_s.arg(r), QString::number(r * 7), u"说明文字"_s});
    blocks.append(TableBlock{rows});
  }
  return blocks;
}

void BM_Pdf200Pages(benchmark::State &state) {
  ensureGuiApplication();
  QFile file(test::sourcePath(u"assets/fonts/NotoSansSC-subset.ttf"_s));
  file.open(QIODevice::ReadOnly);
  const QByteArray font = file.readAll();
  // Font and blocks are ready before the loop, so only renderPdf is timed.
  const auto blocks = longDocument();
  QByteArray pdf;
  for (auto _ : state) pdf = renderPdf(blocks, font, u"基准文档"_s);
  state.counters["bytes"] = double(pdf.size());
  state.counters["pages"] = double(pdf.count("/Type /Page\n") + pdf.count("/Type /Page ") - pdf.count("/Type /Pages"));
}
BENCHMARK(BM_Pdf200Pages)->Unit(benchmark::kMillisecond);

void BM_Xlsx10000Rows(benchmark::State &state) {
  QList<QStringList> rows;
  // 10,000 rows of 5 cells make 50,000 cells; the third cell of each row holds an ampersand and
  // angle brackets, characters that XML reserves.
  for (int r = 0; r < 10000; ++r)
    rows.append({u"行 %1"_s.arg(r), QString::number(r), u"文本 & <特殊> 字符"_s, u"more"_s, u"cells"_s});
  const QList<DocBlock> blocks{TableBlock{rows}};
  qsizetype size = 0;
  for (auto _ : state) size = buildXlsx(blocks, u""_s).size();
  state.counters["bytes"] = double(size);
}
BENCHMARK(BM_Xlsx10000Rows)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace q7
