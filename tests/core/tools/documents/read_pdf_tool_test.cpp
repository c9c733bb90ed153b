/*
 * Feeds ReadPdfTool with PDF files made on the spot and compares its answers with exact report
 * texts or with what pdftotext reads from the same file. The inputs are object lists put together
 * with PdfBuilder, files produced by programs such as ghostscript and qpdf, and a scripted corpus.
 * A test writes a file, passes its path and perhaps a `pages` text to the tool, and inspects the
 * ToolResult. Much of the checking leans on the report's layout: path on the first line, page
 * counts on the second, then warnings, then a heading before the text of a page. A change to that
 * layout breaks the slicing here as well as the literal comparisons.
 */
#include "core/tools/builtin/read_pdf_tool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTimer>

#include <functional>

#include <zlib.h>

#include "../../doc/doc_test_support.h"
#include "../../pdf/pdf_builder.h"
#include "../builtin/file_tool_fixture.h"
#include "core/doc/block_parser.h"
#include "core/doc/pdf_writer.h"
#include "core/pdf/stream_filters.h"
#include "core/util/stop_token.h"
#include "core/util/text.h"
#include "support/paths.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::PdfBuilder;

// The text goes into a PDF literal string unescaped, so a caller must not pass a backslash or an
// unbalanced parenthesis. The page's resources have to define /F1, or the text is shown in a font
// nobody declared.
QByteArray textPage(const QByteArray &text) { return "BT /F1 12 Tf 72 700 Td (" + text + ") Tj ET"; }

class ReadPdf : public test::filetools::FileToolTest {
 protected:
  // `path` is set last and so replaces a `path` already in extra. Since extra is taken by value, a
  // caller can reuse its own object between calls.
  ToolResult read(const QString &path, Json extra = Json::object()) {
    extra["path"] = toStd(path);
    return call(tool, extra);
  }
  // The base class is constructed first, so its resolver and policy exist by the time this
  // initializer uses them.
  ReadPdfTool tool{resolver, policy};
};

// The checks come in layers: the name must end in .pdf in either case, the path must exist, and it
// must be a regular file. Each refusal has its own text, so a change in the order of the checks
// shows up here.
TEST_F(ReadPdf, OnlyRegularPdfFilesAreRead) {
  const QByteArray pdf = PdfBuilder::pages({textPage("Hello")});
  const QString upper = write(u"LOUD.PDF"_s, pdf);
  EXPECT_TRUE(read(upper).ok);

  // The bytes are the same as those just read under LOUD.PDF. Only the name differs, which shows
  // that the last extension decides and not the content.
  const QString disguised = write(u"report.pdf.txt"_s, pdf);
  EXPECT_EQ(read(disguised),
            ToolResult::failure(u"`"_s + disguised + u"` 不是 PDF。别的格式用 read_file；PDF 才有必要抽文字。"_s));

  // The message names the resolved path and what lies beside it.
  write(u"docs/other.pdf"_s, pdf);
  // `~` stands for the scratch directory here, which is why the expected text can be built with
  // at().
  EXPECT_EQ(call(tool, Json{{"path", "~/docs/missing.pdf"}}),
            ToolResult::failure(u"找不到 `"_s + at(u"docs/missing.pdf"_s) + u"`。\n`"_s + at(u"docs"_s) +
                                u"` 里有：other.pdf"_s));

  // A folder passes the check of the extension, so it takes the later check of the file's kind to
  // refuse it.
  mkdir(u"folder.pdf"_s);
  EXPECT_FALSE(read(at(u"folder.pdf"_s)).ok);
  // Opening a FIFO would wait for a writer that never comes.
  const QString pipe = fifo(u"pipe.pdf"_s);
  EXPECT_EQ(read(pipe), ToolResult::failure(u"`"_s + pipe + u"` 既不是文件也不是目录。"_s));

  // A blank path is a malformed call, which throws, and not a failed read, which would come back
  // as a ToolResult.
  EXPECT_THROW(call(tool, Json{{"path", "  "}}), ToolInputException);
}

// Ten pages with distinct text let a selection be checked twice: by the count the report states
// and by the headings it prints.
TEST_F(ReadPdf, PagesSelectWhatIsRead) {
  std::vector<QByteArray> pages;
  for (int i = 1; i <= 10; ++i) pages.push_back(textPage("Page number " + QByteArray::number(i)));
  const QString path = write(u"ten.pdf"_s, PdfBuilder::pages(pages));
  // Every page with text has one heading line, so the list gives both how many pages were printed
  // and which ones.
  const auto headings = [](const ToolResult &result) {
    QStringList found;
    for (const QString &line : result.content.split(u'\n'))
      if (line.startsWith(u"—— 第 "_s)) found << line;
    return found;
  };

  struct Case {
    Json pages;  // null: not given
    QString header;
    int printed;
  };
  // Ranges are clamped to the document: "9-40" on ten pages leaves 9 and 10, so two are read. The
  // full-width comma separates as the ASCII one does, and a blank text counts as no selection.
  const QList<Case> cases{
      {Json(), u"共 10 页，读到 10 页。"_s, 10},
      {Json("2,4-5"), u"共 10 页，读到 3 页。"_s, 3},
      {Json("2，4-5"), u"共 10 页，读到 3 页。"_s, 3},
      {Json(3), u"共 10 页，读到 10 页。"_s, 10},  // not a text: the whole document
      {Json("   "), u"共 10 页，读到 10 页。"_s, 10},
      {Json::array({1, 2}), u"共 10 页，读到 10 页。"_s, 10},
      {Json("9-40"), u"共 10 页，读到 2 页。"_s, 2},
  };
  for (const Case &c : cases) {
    Json extra = Json::object();
    // A null leaves the key out of the call altogether; it is not sent as a JSON null.
    if (!c.pages.is_null()) extra["pages"] = c.pages;
    const ToolResult result = read(path, extra);
    ASSERT_TRUE(result.ok) << c.pages.dump() << ": " << result.content.toStdString();
    EXPECT_EQ(result.content.split(u'\n').value(1), c.header) << c.pages.dump();
    EXPECT_EQ(headings(result).size(), c.printed) << c.pages.dump();
  }
  // The count alone would also accept three wrong pages, so the numbers themselves are compared
  // once.
  EXPECT_EQ(headings(read(path, Json{{"pages", "2,4-5"}})),
            (QStringList{u"—— 第 2 页 ——"_s, u"—— 第 4 页 ——"_s, u"—— 第 5 页 ——"_s}));

  // A valid range wholly past the end is a successful answer with nothing in it, while a text that
  // cannot be parsed is a failure. The failure quotes the argument untrimmed, blanks included.
  EXPECT_EQ(read(path, Json{{"pages", "50-60"}}), ToolResult::success(path + u"：这个页范围里没有内容。"_s));
  EXPECT_EQ(read(path, Json{{"pages", " five "}}),
            ToolResult::failure(u"`pages` 看不懂：\" five \"。写成 `1-5` 或者 `2,4-6` 这种。"_s));
}

// The blank second page counts among the three pages read but gets no heading, so the headings go
// from 1 to 3.
TEST_F(ReadPdf, TheReportPrintsPagesWithTextAndWarnsOfWhatIsMissing) {
  const QString path = write(u"mixed.pdf"_s, PdfBuilder::pages({textPage("First"), "", textPage("Third")}));
  EXPECT_EQ(read(path), ToolResult::success(path + u"\n共 3 页，读到 3 页。\n\n—— 第 1 页 ——\nFirst\n\n—— 第 3 页 ——\nThird\n"_s));

  // A font whose map lacks a code: the characters are counted, not guessed.
  PdfBuilder partial;
  // The map covers codes 01 and 02 and the page shows 01, 02 and 03. The first two come out as 中文
  // and the third makes the count of one unknown character.
  partial.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Resources << /Font << /C 5 0 R >> >> >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>")
      .stream(4, "", "BT /C 12 Tf <010203> Tj ET")
      .object(5, "<< /Type /Font /Subtype /TrueType /ToUnicode 6 0 R >>")
      .stream(6, "", "beginbfchar <01> <4E2D> <02> <6587> endbfchar");
  const ToolResult unmapped = read(write(u"partial.pdf"_s, partial.build()));
  ASSERT_TRUE(unmapped.ok);
  EXPECT_TRUE(unmapped.content.contains(
      u"\n⚠️ 有约 1 个字认不出来（这几种字体的 PDF 没存字符对照表）。下面缺的地方不是我略过了，是文件里读不到。\n"_s))
      << unmapped.content.toStdString();
  EXPECT_TRUE(unmapped.content.contains(u"中文"_s));

  // Object 2, which /Encrypt refers to, is not in this file. The entry in the trailer is enough
  // for the refusal, whether or not the dictionary behind it can be loaded.
  const ToolResult encrypted = read(write(
      u"locked.pdf"_s, "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< /Root 1 0 R /Encrypt 2 0 R >>\n"));
  EXPECT_EQ(encrypted, ToolResult::failure(u"这个 PDF 加密过，读不了。要读得先请用户自己解开密码保护。"_s));
}

TEST_F(ReadPdf, AScannedPdfSaysItHasNoTextLayer) {
  // An image-only page the way a scanner's software makes it: ghostscript
  // wraps a JPEG that ffmpeg painted.
  const QString jpeg = at(u"scan.jpg"_s);
  test::runProgram(u"ffmpeg"_s, {u"-loglevel"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc=size=320x240"_s,
                                 u"-frames:v"_s, u"1"_s, jpeg});
  // Ghostscript keeps its library under a directory named after its version. The listing is sorted
  // by name, so last() takes the final one if several are installed.
  const QStringList viewer = QDir(u"/usr/share/ghostscript"_s).entryList({u"[0-9]*"_s}, QDir::Dirs);
  ASSERT_FALSE(viewer.isEmpty()) << "ghostscript is missing: scripts/setup installs it";
  const QString pdf = at(u"scan.pdf"_s);
  // Ghostscript limits which files a PostScript program may open. The scratch directory has to be
  // permitted explicitly, or viewjpeg.ps could not open the JPEG.
  test::runProgram(u"gs"_s, {u"-q"_s, u"-dNOPAUSE"_s, u"-dBATCH"_s, u"-sDEVICE=pdfwrite"_s, u"-o"_s, pdf,
                             u"--permit-file-read="_s + dir.path() + u"/"_s,
                             u"/usr/share/ghostscript/"_s + viewer.last() + u"/lib/viewjpeg.ps"_s, u"-c"_s,
                             u"("_s + jpeg + u") viewJPEG showpage"_s});
  EXPECT_EQ(read(pdf), ToolResult::success(pdf + u"\n共 1 页，读到 1 页。\n（没有文字层）这个 PDF 里读不到任何文字。最常见的原因是它由扫描件或照片做成——"
                                                 u"那上面是像素，不是字。要它的内容只能找原文，或者让用户自己复制一份出来。\n"_s));
}

TEST_F(ReadPdf, AFileCutShortIsCalledDamagedNeverAScan) {
  // Two writers' real files: ours (Qt's PDF painter with an embedded subset
  // font, written at the end) and ghostscript's (fonts by name).
  QString article;
  // Forty numbered paragraphs give the file enough text that a cut near its end can still leave
  // some of it behind.
  for (int i = 0; i < 40; ++i) article += u"Short article, line %1 of the report.\n\n"_s.arg(i);
  QFile font(test::sourcePath(u"assets/fonts/NotoSansSC-subset.ttf"_s));
  ASSERT_TRUE(font.open(QIODevice::ReadOnly));
  // renderPdf is called directly, without the writing tool, because this test needs the bytes to
  // cut and not a file on disk.
  const QByteArray ours = renderPdf(parseDocumentBlocks(article), font.readAll(), u"Short article"_s);
  const QString postscript = at(u"article.ps"_s);
  QFile ps(postscript);
  ASSERT_TRUE(ps.open(QIODevice::WriteOnly));
  // The PostScript loop runs from 1 to 3 and calls showpage each time, which makes three pages
  // ending in their own number.
  ps.write("/Times-Roman findfont 14 scalefont setfont\n"
           "1 1 3 { 72 700 moveto (Short article, page ) show 3 string cvs show showpage } for\n");
  ps.close();
  const QString ghostscript = at(u"gs.pdf"_s);
  test::runProgram(u"gs"_s, {u"-q"_s, u"-dNOPAUSE"_s, u"-dBATCH"_s, u"-dSAFER"_s, u"-sDEVICE=pdfwrite"_s, u"-o"_s,
                             ghostscript, postscript});
  QFile gsFile(ghostscript);
  ASSERT_TRUE(gsFile.open(QIODevice::ReadOnly));
  const QByteArray theirs = gsFile.readAll();

  const QString scan = u"（没有文字层）"_s;
  const QString damaged = u"这个 PDF 文件不完整或已经损坏"_s;
  for (const auto &[writer, whole] : {std::pair{"ours", ours}, std::pair{"ghostscript", theirs}}) {
    // The uncut file is the control: it must read without a damage warning, or a warning on the
    // shortened copies would prove nothing about the cut.
    const ToolResult complete = read(write(u"whole.pdf"_s, whole));
    ASSERT_TRUE(complete.ok) << writer;
    EXPECT_TRUE(complete.content.contains(u"article"_s)) << writer << complete.content.toStdString();
    EXPECT_FALSE(complete.content.contains(damaged)) << writer;
    // The cuts range from a file that has lost nearly everything to one that lacks only its last
    // bytes. The length is rounded down: 12,345 bytes at 10 percent leave 1,234.
    for (const int percent : {10, 50, 90, 99}) {
      const QString name = u"cut-%1.pdf"_s.arg(percent);
      const ToolResult cut = read(write(name, whole.left(whole.size() * percent / 100)));
      const std::string what = std::string(writer) + " cut at " + std::to_string(percent) + " %: " + cut.content.toStdString();
      EXPECT_FALSE(cut.content.contains(scan)) << what;
      // Either nothing could be read and it says why, or what was read
      // comes under a warning, never as a sound file's text.
      EXPECT_TRUE(cut.content.contains(damaged) || cut.content.contains(u"找不到页面结构，可能是坏的"_s)) << what;
      // The equality works in both directions. A result is ok exactly when it holds words of the
      // article and does not say the text is unreadable, so neither an empty success nor a failure
      // that carries page text gets through.
      EXPECT_EQ(cut.ok, !cut.content.contains(u"读不出文字"_s) && cut.content.contains(u"article"_s)) << what;
    }
  }
}

TEST_F(ReadPdf, LostAndLeftOutPagesAreNamed) {
  const QString damaged = u"⚠️ 这个 PDF 文件不完整或已经损坏（可能没下载完或被截断），下面是还读得出来的部分，可能缺页、缺字。\n"_s;
  // The tree lists a page the file no longer holds: counted and named.
  PdfBuilder lost;
  // /Kids lists object 6, but neither it nor a content stream for it is ever added. Objects 4 and
  // 8 are whole, so the gap falls on page 2 and the third page must keep its number.
  lost.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [4 0 R 6 0 R 8 0 R] /Count 3 /Resources << /Font << /F1 3 0 R >> >> >>")
      .object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
      .object(4, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>")
      .stream(5, "", textPage("First"))
      .object(8, "<< /Type /Page /Parent 2 0 R /Contents 9 0 R >>")
      .stream(9, "", textPage("Third"));
  const QString path = write(u"lost.pdf"_s, lost.build());
  EXPECT_EQ(read(path), ToolResult::success(path + u"\n共 3 页，读到 2 页。\n"_s + damaged +
                                            u"⚠️ 第 2 页在文件里已经找不到了，没法读。\n\n—— 第 1 页 ——\nFirst\n\n"
                                            u"—— 第 3 页 ——\nThird\n"_s));
  // Asked for alone, the lost page is no empty range.
  EXPECT_FALSE(read(path, Json{{"pages", "2"}}).ok);

  // A damaged file whose tree lost a whole branch: only the count its root
  // states tells how many pages went with it.
  QByteArray branchLost = lost.build();
  // The tree now lists two pages and states nine, so the report gives nine in total and 9 - 2 = 7
  // lost. No reference to the lost pages is left, which is why their places cannot be named.
  branchLost.replace("/Kids [4 0 R 6 0 R 8 0 R] /Count 3", "/Kids [4 0 R 8 0 R] /Count 9");
  const ToolResult branch = read(write(u"branch.pdf"_s, branchLost));
  EXPECT_TRUE(branch.content.contains(u"\n共 9 页，读到 2 页。\n"_s)) << branch.content.toStdString();
  EXPECT_TRUE(branch.content.contains(u"⚠️ 文件里记着的页数比找到的多 7 页，那些页丢了，也不知道原来排在第几页。\n"_s));

  // Three pages share content of 60 MiB: the document's budget holds two.
  const QByteArray large = qCompress("%" + QByteArray(qsizetype(60) << 20, 'x') + "\n").mid(4);
  PdfBuilder heavy;
  heavy.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [4 0 R 6 0 R 8 0 R] /Count 3 /Resources << /Font << /F1 3 0 R >> >> >>")
      .object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
      .stream(10, "/Filter /FlateDecode", large);
  // Pages take objects 4, 6 and 8 and their own short streams 5, 7 and 9, matching /Kids. The
  // shared stream counts again for each page: two uses make 120 MiB, a third would make 180 and
  // pass the limit of 128.
  for (int page = 0; page < 3; ++page) {
    const int number = 4 + 2 * page;
    heavy.object(number, "<< /Type /Page /Parent 2 0 R /Contents [" + QByteArray::number(number + 1) + " 0 R 10 0 R] >>")
        .stream(number + 1, "", textPage("Page " + QByteArray::number(page + 1)));
  }
  const QString heavyPath = write(u"heavy.pdf"_s, heavy.build());
  // Page 3 still prints its heading and text, because its short stream fits in what remains of the
  // budget. Only the large stream is left out, and the warning names the page that lost it.
  EXPECT_EQ(read(heavyPath),
            ToolResult::success(heavyPath + u"\n共 3 页，读到 3 页。\n⚠️ 第 3 页要解压的数据超过了读一份 PDF 的上限（128.0 MB），"
                                            u"为了不把内存撑爆没有读全，那部分文字缺了。\n\n—— 第 1 页 ——\nPage 1\n\n"
                                            u"—— 第 2 页 ——\nPage 2\n\n—— 第 3 页 ——\nPage 3\n"_s));
}

TEST_F(ReadPdf, FontsWithoutAMapAreATextLayerNotAScan) {
  // LibreOffice's file through ghostscript's round trip to PostScript and
  // back: the glyphs stay, every map is gone.
  const QString postscript = at(u"round.ps"_s);
  const QString round = at(u"round.pdf"_s);
  // The helpers run one after the other and the second reads what the first wrote, so their order
  // is fixed.
  test::runProgram(u"pdf2ps"_s, {test::fixturePath(u"pdf/libreoffice-report.pdf"_s), postscript});
  test::runProgram(u"ps2pdf"_s, {postscript, round});
  const ToolResult result = read(round);
  ASSERT_TRUE(result.ok) << result.content.toStdString();
  EXPECT_FALSE(result.content.contains(u"扫描件或照片"_s)) << result.content.toStdString();
  EXPECT_FALSE(result.content.contains(u"损坏"_s)) << result.content.toStdString();
  EXPECT_TRUE(result.content.contains(u"个字认不出来（这几种字体的 PDF 没存字符对照表）"_s));
  // The explanation must be the last thing in the report. The result is still a success although
  // no character was recognized, since the text layer was found and the reader is told why it is
  // useless.
  EXPECT_TRUE(result.content.endsWith(u"（读不出文字）这个 PDF 有文字层，但用的字体没存字符对照表，上面的字一个也认不出来。"
                                      u"这不是扫描件；要它的内容只能找原文，或者把页面转成图片再做文字识别。\n"_s))
      << result.content.toStdString();
}

TEST_F(ReadPdf, ALongReportIsCutAtItsLimit) {
  // About 2,000 units a page: the extractor stops past 120,000, the report
  // at 40,000.
  std::vector<QByteArray> pages;
  for (int i = 0; i < 100; ++i) {
    QByteArray content = "BT /F1 10 Tf 40 780 Td ";
    // Each line is about 33 units with its break, so 60 lines make about 2,000 a page and 100
    // pages about 200,000, well past both limits. The baseline falls by 12 a line, from 780 to 72,
    // and stays on the page.
    for (int line = 0; line < 60; ++line) content += "(line " + QByteArray::number(line) + " of page, some words here) Tj 0 -12 Td ";
    pages.push_back(content + "ET");
  }
  const QString path = write(u"long.pdf"_s, PdfBuilder::pages(pages));
  const ToolResult result = read(path);
  ASSERT_TRUE(result.ok);
  const QString note = u"\n\n（后面还很长，用 pages 指定页码再看）"_s;
  EXPECT_TRUE(result.content.endsWith(note));
  // The text is cut at exactly kReportLimit units and the note is added on top, so the note's
  // length does not count against the limit.
  EXPECT_EQ(result.content.size(), ReadPdfTool::kReportLimit + note.size());
  // This is the extractor's own warning, separate from the closing note. It survives the cut at
  // 40,000 because warnings stand before the page text.
  EXPECT_TRUE(result.content.contains(u"\n⚠️ 太长，只读到一部分。要后面的内容用 pages 指定页码。\n"_s));
  // Fewer pages fit in the limit: no note.
  EXPECT_FALSE(read(path, Json{{"pages", "1-3"}}).content.contains(u"后面还很长"_s));
}

// Stopping the answer reaches the read on its worker: a document that takes
// long to read (64 MiB of drawing operators from a small file) ends soon
// after, and is not told as read.
TEST_F(ReadPdf, StoppingTheAnswerEndsALongRead) {
  // One operator line is 15 bytes and changes nothing on the page, so the reader is kept busy
  // without collecting text.
  const QByteArray line = "1 0 0 1 0 0 cm\n";
  QByteArray plain = textPage("begun") + "\n";
  // The 64 bytes held back leave room for the text in front, which takes 37 with its line break.
  // The stream so stays within kInflateBudget; above it the content would be left out and the read
  // would be over before it could be stopped.
  plain += line.repeated((StreamFilters::kInflateBudget - 64) / line.size());
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [4 0 R] /Count 1 /Resources << /Font << /F1 3 0 R >> >> >>")
      .object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
      .object(4, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>")
      .stream(5, "/Filter /FlateDecode", qCompress(plain, 9).mid(4));
  // Drops the test's own copy of some 64 MiB before the tool unpacks the same amount.
  plain = QByteArray();
  const QString path = write(u"long.pdf"_s, b.build());

  StopSource run;
  context->stop = run.token();
  // A timer fires only from a running event loop, so the stop request cannot arrive before
  // tool.call() has been made. It then comes while await is waiting for the result.
  QTimer::singleShot(100, [&run] { run.requestStop(); });
  // A generous deadline for "it ends at all": unstopped it reads for long.
  const ToolResult result = test::await(tool.call(Json{{"path", toStd(path)}}, context), 20'000);
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.content.contains(u"没读完就停下了"_s)) << result.content.toStdString();
}

TEST_F(ReadPdf, TheSizeLimitIsSixtyFourMebibytes) {
  QFile exact(at(u"exact.pdf"_s));
  ASSERT_TRUE(exact.open(QIODevice::WriteOnly));
  ASSERT_TRUE(exact.resize(ReadPdfTool::kMaxBytes));  // sparse: no page structure, but read
  exact.close();
  // A file of exactly kMaxBytes gets past the size check: the complaint is about its structure,
  // not its size. This pins the limit as inclusive.
  EXPECT_EQ(read(exact.fileName()),
            ToolResult::failure(u"这个 PDF 里找不到页面结构，可能是坏的，也可能是特殊生成的。"_s));

  QFile over(at(u"over.pdf"_s));
  ASSERT_TRUE(over.open(QIODevice::WriteOnly));
  // 200 KiB is about 0.195 MiB, so the size shown rounds to 64.2. A single byte over would be
  // refused under a rounded figure that looks like the limit itself.
  ASSERT_TRUE(over.resize(ReadPdfTool::kMaxBytes + 200 * 1024));
  over.close();
  EXPECT_EQ(read(over.fileName()), ToolResult::failure(u"这个 PDF 有 64.2 MB，太大了。"_s));
}

// A stream of 1 GiB of zeros, deflated to about a megabyte.
QByteArray deflatedZeros(qint64 size) {
  // One block of 1 MiB is fed again and again, so the full plain size never sits in memory.
  test::Deflater deflater;
  const QByteArray zeros(1 << 20, '\0');
  QByteArray out;
  for (qint64 fed = 0; fed < size; fed += zeros.size()) {
    // The block that reaches size is sent with Z_FINISH, which closes the stream. For 1 GiB that
    // is the 1,024th, where fed is 1,023 MiB. A size that is not a multiple of 1 MiB is rounded up
    // to one, and a size of 0 gives an empty result.
    out += deflater.feed(zeros, fed + zeros.size() >= size ? Z_FINISH : Z_NO_FLUSH);
  }
  return out;
}

// One oversized page must not cost the rest of the document: page 1 gets a warning and no heading,
// page 2 is read as usual, and the result stays a success.
TEST_F(ReadPdf, AnInflateBombIsNotUnpacked) {
  const QByteArray bomb = deflatedZeros(qint64(1) << 30);
  // Keeps the file far below the tool's limit on file size, so that the limit on unpacked content
  // is the one being tested.
  ASSERT_LT(bomb.size(), 4 << 20);
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [4 0 R 6 0 R] /Resources << /Font << /F1 3 0 R >> >> >>")
      .object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
      .object(4, "<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>")
      .stream(5, "/Filter /FlateDecode", bomb)
      .object(6, "<< /Type /Page /Parent 2 0 R /Contents 7 0 R >>")
      .stream(7, "", textPage("After the bomb"));
  const QString path = write(u"bomb.pdf"_s, b.build());
  EXPECT_EQ(read(path), ToolResult::success(path + u"\n共 2 页，读到 2 页。\n⚠️ 第 1 页内容解压后超过 64.0 MB，为了不把内存撑爆没有读，"
                                                   u"那部分文字缺了。\n\n—— 第 2 页 ——\nAfter the bomb\n"_s));
}

// With no other page to fall back on, the same oversized stream turns the answer from a success
// with a warning into a failure that gives the reason.
TEST_F(ReadPdf, ContentLeftOutForItsSizeIsNamedByPage) {
  const QByteArray bomb = deflatedZeros(qint64(1) << 30);
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>")
      .stream(4, "/Filter /FlateDecode", bomb);
  const QString path = write(u"huge.pdf"_s, b.build());
  // Not a scan: the page's content is there, only too large to unpack.
  EXPECT_EQ(read(path), ToolResult::failure(u"`"_s + path + u"` 读不出文字：第 1 页内容解压后超过 64.0 MB，为了不把内存撑爆没有读。"_s));
}

// A page of several lines, as a writer lays them out.
QByteArray linesPage(const QByteArray &name) {
  QByteArray content = "BT /F1 11 Tf 72 740 Td 14 TL\n";
  for (int line = 1; line <= 30; ++line) {
    content += "(" + name + " line " + QByteArray::number(line) + " of the page, packed the way old writers did) '\n";
  }
  return content + "ET";
}

// The same number for -f and -l limits pdftotext to one page, and the final `-` sends the text to
// standard output.
QString pdftotextPage(const QString &path, int page) {
  return QString::fromUtf8(test::runProgram(u"pdftotext"_s, {u"-enc"_s, u"UTF-8"_s, u"-f"_s, QString::number(page),
                                                             u"-l"_s, QString::number(page), path, u"-"_s}));
}

// Two extractors seldom agree on blanks and line breaks, so both texts are stripped before an
// exact comparison of characters and their order.
QString withoutSpace(const QString &text) {
  QString out;
  for (QChar c : text)
    if (!isEcmaSpace(c.unicode())) out += c;
  return out;
}

TEST_F(ReadPdf, EveryFilterOfAPageIsReadAsPdftotextReadsItOrNamed) {
  struct Filtered {
    const char *what;
    QByteArray entries;
    std::function<QByteArray(const QByteArray &)> encode;
  };
  // `encode` has to mirror `entries`. A reader undoes a filter list from left to right, so the
  // last filter named is the first applied here: for ASCII85 and Flate the content is deflated
  // first and then put in ASCII85. /EarlyChange 0 goes with lzwOf(c, false).
  const std::vector<Filtered> filters = {
      {"LZW", "/Filter /LZWDecode", [](const QByteArray &c) { return test::lzwOf(c); }},
      {"LZW, late code change", "/Filter /LZWDecode /DecodeParms << /EarlyChange 0 >>",
       [](const QByteArray &c) { return test::lzwOf(c, false); }},
      {"LZW in a list", "/Filter [/LZWDecode] /DecodeParms [<< /EarlyChange 0 >>]",
       [](const QByteArray &c) { return test::lzwOf(c, false); }},
      {"RunLength", "/Filter /RunLengthDecode", [](const QByteArray &c) { return test::runLengthOf(c); }},
      {"ASCII85 of Flate", "/Filter [/ASCII85Decode /FlateDecode]",
       [](const QByteArray &c) { return test::ascii85Of(qCompress(c).mid(4)); }},
      {"RunLength of LZW", "/Filter [/RunLengthDecode /LZWDecode]",
       [](const QByteArray &c) { return test::runLengthOf(test::lzwOf(c)); }},
  };
  PdfBuilder b;
  QByteArray kids;
  int next = 4;
  // Each page takes two object numbers, the page and its content. Numbering starts at 4 because 1
  // to 3 are kept for the catalog, the page tree and the font.
  auto addPage = [&](const QByteArray &entries, const QByteArray &data) {
    kids += QByteArray::number(next) + " 0 R ";
    b.object(next, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                       QByteArray::number(next + 1) + " 0 R >>");
    b.stream(next + 1, entries, data);
    next += 2;
  };
  for (size_t i = 0; i < filters.size(); ++i) {
    // The filter's index is part of the text, so a page whose content was mixed up with another's
    // cannot pass.
    addPage(filters[i].entries, filters[i].encode(linesPage("Filter" + QByteArray::number(qsizetype(i)))));
  }
  // A filter this reader lacks, last.
  addPage("/Filter /JBIG2Decode", "\x97JB2\r\n\x1A\n");
  // The catalog and tree are added last, because kids and the page count are complete only after
  // the pages have been added.
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(qsizetype(filters.size() + 1)) +
                  " /Resources << /Font << /F1 3 0 R >> >> >>");
  b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const QString path = write(u"filters.pdf"_s, b.build());

  const ToolResult result = read(path);
  ASSERT_TRUE(result.ok) << result.content.toStdString();
  // Six filters come before it, so the unreadable page is number 7.
  const QString unread = u"第 %1 页用了读不了的压缩方式（JBIG2）"_s.arg(filters.size() + 1);
  EXPECT_TRUE(result.content.contains(u"⚠️ "_s + unread + u"，那部分文字缺了。\n"_s)) << result.content.toStdString();
  EXPECT_FALSE(result.content.contains(u"损坏"_s)) << result.content.toStdString();
  for (size_t i = 0; i < filters.size(); ++i) {
    const int page = int(i) + 1;
    const QString theirs = pdftotextPage(path, page);
    // Makes sure that pdftotext itself read the page down to its last line. Otherwise two empty or
    // equally shortened texts would count as agreement.
    ASSERT_TRUE(theirs.contains(u"Filter%1 line 30"_s.arg(i))) << filters[i].what << ": " << theirs.toStdString();
    const QString heading = u"—— 第 %1 页 ——\n"_s.arg(page);
    const qsizetype from = result.content.indexOf(heading);
    ASSERT_GE(from, 0) << filters[i].what;
    // A page's text ends where the next heading starts. The last page with text has none after it,
    // and the length of -1 then takes everything to the end.
    const qsizetype to = result.content.indexOf(u"\n—— 第 "_s, from + heading.size());
    const QString ours = result.content.mid(from + heading.size(), to < 0 ? -1 : to - from - heading.size());
    EXPECT_EQ(withoutSpace(ours), withoutSpace(theirs)) << filters[i].what;
  }

  // Where no page reads, the answer names the filter and is no scan.
  PdfBuilder alone;
  // The literal is split after \x01 because F is a hexadecimal digit and would be read as part of
  // the escape. The answer shows that control character as a question mark, so a name from the
  // file cannot put raw control bytes into the report.
  alone.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
      .object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
      .object(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>")
      .stream(4, "/Filter [/FlateDecode /Bogus\x01" "Filter]", qCompress(QByteArray("BT ET")).mid(4));
  const QString alonePath = write(u"unread.pdf"_s, alone.build());
  EXPECT_EQ(read(alonePath),
            ToolResult::failure(u"`"_s + alonePath + u"` 读不出文字：第 1 页用了读不了的压缩方式（Bogus?Filter）。"_s));
}

TEST_F(ReadPdf, OnlyAnEncryptedFileIsCalledEncrypted) {
  // The word in a page's text is text.
  const QString plain = write(u"plain.pdf"_s, PdfBuilder::pages({textPage("see the /Encrypt entry")}));
  const ToolResult read1 = read(plain);
  EXPECT_TRUE(read1.ok);
  EXPECT_TRUE(read1.content.contains(u"see the /Encrypt entry"_s)) << read1.content.toStdString();
  // qpdf's encryption, with a classic trailer and with a cross-reference
  // stream.
  const QString refused = u"这个 PDF 加密过，读不了。要读得先请用户自己解开密码保护。"_s;
  for (const QStringList &layout : {QStringList{}, QStringList{u"--object-streams=generate"_s}}) {
    const QString locked = at(u"locked.pdf"_s);
    // Without this, a qpdf run that wrote nothing would leave the previous layout's file in place
    // to be read a second time.
    QFile::remove(locked);
    // The arguments from --encrypt up to `--` are the user password, the owner password and the
    // key length in bits. The input and output files follow.
    test::runProgram(u"qpdf"_s, layout + QStringList{u"--encrypt"_s, u"user"_s, u"owner"_s, u"256"_s, u"--"_s, plain,
                                                     locked});
    EXPECT_EQ(read(locked), ToolResult::failure(refused)) << layout.join(u' ').toStdString();
  }
}

TEST_F(ReadPdf, ALengthThatMissesEndstreamIsDamageAndTheTextIsStillRead) {
  const QByteArray content = linesPage("Counted");
  // With -40 the stated length ends inside the content; with 25 it runs past `endstream`, which
  // takes up only the 10 bytes after the content including its line break.
  for (const qsizetype wrongBy : {qsizetype(-40), qsizetype(25)}) {
    PdfBuilder b;
    // Object 5 is written out with object() so that the test controls /Length itself.
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .object(2, "<< /Type /Pages /Kids [4 0 R] /Count 1 /Resources << /Font << /F1 3 0 R >> >> >>")
        .object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
        .object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R >>")
        .object(5, "<< /Length " + QByteArray::number(content.size() + wrongBy) + " >>\nstream\n" + content +
                       "\nendstream");
    const QString path = write(u"miscounted.pdf"_s, b.build());
    const ToolResult result = read(path);
    const std::string what = std::to_string(wrongBy) + ": " + result.content.toStdString();
    ASSERT_TRUE(result.ok) << what;
    EXPECT_TRUE(result.content.contains(u"⚠️ 这个 PDF 文件不完整或已经损坏"_s)) << what;
    EXPECT_FALSE(result.content.contains(u"扫描件"_s)) << what;
    const qsizetype from = result.content.indexOf(u"—— 第 1 页 ——\n"_s);
    ASSERT_GE(from, 0) << what;
    // The heading is 11 units long without its line break, and withoutSpace drops the break that
    // stays in front.
    EXPECT_EQ(withoutSpace(result.content.mid(from + 11)), withoutSpace(pdftotextPage(path, 1))) << what;
  }
}

// Characters both texts hold, white space aside, counted with
// multiplicity; and the length of the longer text. Layout moves text around
// (columns, footnotes) but a wrong decoding changes characters.
struct Agreement {
  qsizetype shared = 0;
  // Dividing by the longer text lowers the score for characters that are missing as well as for
  // characters that were added.
  qsizetype longer = 0;
};
// For "aab" and "abbc" the counts are a=2 and b=1. One a and one b match, the second b finds its
// count used up and c is unknown, so the result is 2 shared out of 4.
Agreement agreement(const QString &ours, const QString &theirs) {
  QHash<char16_t, qsizetype> counts;
  qsizetype a = 0, b = 0, shared = 0;
  for (QChar c : ours)
    if (!isEcmaSpace(c.unicode())) ++counts[c.unicode()], ++a;
  for (QChar c : theirs) {
    if (isEcmaSpace(c.unicode())) continue;
    ++b;
    auto it = counts.find(c.unicode());
    if (it != counts.end() && *it > 0) --*it, ++shared;
  }
  return {shared, std::max(a, b)};
}

// Compares real extraction with pdftotext over a whole set of files. Exact equality is not
// demanded; the characters are pooled and a share of them must agree, while which pages are blank
// must match exactly.
TEST(ReadPdfCorpus, PagesAgreeWithPdftotext) {
  QTemporaryDir corpus;
  ASSERT_TRUE(corpus.isValid());
  test::runProgram(u"bash"_s, {test::fixturePath(u"pdf/make-corpus"_s), corpus.path()});
  const auto resolver = std::make_shared<PathResolver>(Environment{{u"HOME"_s, corpus.path()}}, corpus.path(),
                                                       KnownFolderMap{}, PathStyle::posix);
  const auto policy = std::make_shared<FilePolicy>(FilePolicy::standard({}, PathStyle::posix));
  ReadPdfTool tool{resolver, policy};
  const auto context = std::make_shared<ToolContext>(ToolContext::Services{});

  const QStringList files = QDir(corpus.path()).entryList({u"*.pdf"_s}, QDir::Files, QDir::Name);
  // Guards against a corpus script that produced little or nothing, in which case the loop below
  // would pass without testing much.
  ASSERT_GE(files.size(), 20);
  int pagesCompared = 0;
  Agreement total;
  for (const QString &name : files) {
    const QString path = corpus.filePath(name);
    const int count = test::pdfPageCount(path);
    // The first page and the last two, as a model would ask for them.
    const QString pages = count <= 3 ? u"1-%1"_s.arg(count) : u"1,%1-%2"_s.arg(count - 1).arg(count);
    const ToolResult result = test::await(tool.call(Json{{"path", toStd(path)}, {"pages", toStd(pages)}}, context), 240'000);
    ASSERT_TRUE(result.ok) << name.toStdString() << ": " << result.content.toStdString();
    // The total is that of the document, not of the selection, so it must equal the count obtained
    // independently even though at most three pages are requested.
    EXPECT_TRUE(result.content.split(u'\n').value(1).startsWith(u"共 %1 页，读到 "_s.arg(count))) << name.toStdString();

    // Split the report at its page headings.
    QHash<int, QString> ours;
    int current = 0;
    // mid(2) skips the path and the counts. Warnings before the first heading are dropped as well,
    // because current is still 0 then.
    for (const QString &line : result.content.split(u'\n').mid(2)) {
      if (line.startsWith(u"—— 第 "_s) && line.endsWith(u" 页 ——"_s)) {
        // Five units before the number and five after it are fixed, so a heading of 12 units
        // leaves two digits: page 12 comes from mid(5, 2).
        current = line.mid(5, line.size() - 10).toInt();
        continue;
      }
      if (current > 0) ours[current] += line + u'\n';
    }
    // The same text that was sent to the tool is parsed again, so the loop visits the pages
    // requested. It was built above in a valid form, which makes the dereference sound.
    const std::vector<PdfPageRange> ranges = *PdfPageRange::parse(pages);
    for (const PdfPageRange &range : ranges) {
      for (qint64 pageNumber = range.first; pageNumber <= range.last; ++pageNumber) {
        const QString theirs = QString::fromUtf8(test::runProgram(
            u"pdftotext"_s, {u"-enc"_s, u"UTF-8"_s, u"-f"_s, QString::number(pageNumber), u"-l"_s, QString::number(pageNumber), path, u"-"_s}));
        // A page pdftotext finds blank is left out of the report.
        EXPECT_EQ(ours.contains(int(pageNumber)), !trim(theirs).isEmpty()) << name.toStdString() << " page " << pageNumber;
        // A page without text on our side has nothing to add to the totals; whether it should be
        // blank was checked just before.
        if (!ours.contains(int(pageNumber))) continue;
        const Agreement page = agreement(ours[int(pageNumber)], theirs);
        total.shared += page.shared;
        total.longer += page.longer;
        ++pagesCompared;
      }
    }
  }
  EXPECT_GT(pagesCompared, 40);
  // The totals are pooled, so a long page weighs more than a short one. The casts matter: dividing
  // the integers would give 0 for anything short of full agreement.
  EXPECT_GT(double(total.shared) / double(total.longer), 0.98);
}

}  // namespace
}  // namespace q7
