/*
 * Has WriteDocumentTool generate documents in a scratch directory, then judges them by their
 * bytes, by the message returned and by programs that read the formats independently. A call picks
 * a format, checks the destination, backs up a file that is already there and only then replaces
 * it; the tests stop that sequence at different points and check what is left on disk. The backup
 * store and the ledger are shared between tool and test, so a test can force a failure or look at
 * what was recorded. Rebuilding Markdown and plain text from parsed blocks is also tested
 * directly, without files.
 */
#include "core/tools/builtin/write_document_tool.h"

#include "core/doc/block_parser.h"
#include "core/tools/builtin/read_pdf_tool.h"
#include "core/files/file_context_ledger.h"
#include "core/util/text.h"
#include "services/fs/local_file_backup_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "../../doc/doc_test_support.h"
#include "../builtin/file_tool_fixture.h"
#include "support/paths.h"
#include "support/test_backups.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;

// The tool is given a function that loads the font, not the font itself, so a test can swap in one
// that finds nothing. A file that cannot be opened gives nullopt, which the tool has to treat as
// having no font.
QCoro::Task<std::optional<QByteArray>> loadCjkFont() {
  QFile file(test::sourcePath(u"assets/fonts/NotoSansSC-subset.ttf"_s));
  if (!file.open(QIODevice::ReadOnly)) co_return std::nullopt;
  co_return file.readAll();
}

QCoro::Task<std::optional<QByteArray>> noFont() { co_return std::nullopt; }

// A missing file and an empty one both give an empty array, so tests that care about the
// difference check for existence separately.
QByteArray bytesOf(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

using test::TestBackups;

// Adds a backup store and the tool to the scratch directory of the base class. Both belong to the
// fixture, so each test starts with no backups.
class WriteDocument : public test::filetools::FileToolTest {
 protected:
  // Path and content are written into extra last and replace keys of the same name. A test that
  // leaves out content or gives it a wrong type has to use call() directly.
  ToolResult document(const QString &path, const QString &content, Json extra = Json::object()) {
    extra["path"] = toStd(path);
    extra["content"] = toStd(content);
    return call(tool, extra);
  }

  // Declared before tool because members are initialized in order of declaration and the tool
  // takes this pointer. The 1 is the number of copies the store keeps, which makes pruning visible
  // on the second replacement.
  std::shared_ptr<TestBackups> backups = std::make_shared<TestBackups>(at(u"backups"_s), 1);
  WriteDocumentTool tool{backups, &loadCjkFont, resolver, policy};
};

// What the package or text at path is, judged by its bytes.
QString kindOf(const QByteArray &bytes) {
  if (bytes.startsWith("%PDF-")) return u"pdf"_s;
  if (!bytes.startsWith("PK")) return u"text"_s;
  // The three Office formats are all ZIP packages and begin with the same two letters, so only the
  // name of the main part inside tells them apart.
  for (const auto &[name, data] : test::zipEntries(bytes)) {
    if (name == u"word/document.xml") return u"docx"_s;
    if (name == u"xl/workbook.xml") return u"xlsx"_s;
    if (name == u"ppt/presentation.xml") return u"pptx"_s;
  }
  return u"zip"_s;
}

TEST_F(WriteDocument, FormatComesFromTheArgumentElseTheExtension) {
  struct Case {
    QString path;
    std::optional<QString> format;
    QString kind;  // "" when the call fails
    QString named = {};  // the format the failure names
  };
  // The argument wins over the extension, as a.pdf with md shows, and it is trimmed and lowercased
  // first. Without it the format is whatever follows the last dot of the path: nothing for
  // "trailing.", and "2/notes" for "v1.2/notes", where the dot belongs to the folder.
  const QList<Case> cases{
      {u"Report.DOCX"_s, {}, u"docx"_s},
      {u"notes.txt"_s, u"  DOCX "_s, u"docx"_s},
      {u"sheet.xlsx"_s, {}, u"xlsx"_s},
      {u"deck.PpTx"_s, {}, u"pptx"_s},
      {u"paper.pdf"_s, {}, u"pdf"_s},
      {u"readme.md"_s, {}, u"text"_s},
      {u"a.pdf"_s, u"md"_s, u"text"_s},
      {u"a.md"_s, u"   "_s, u"text"_s},  // a blank format counts as none
      {u"noextension"_s, {}, u""_s, u""_s},
      {u"v1.2/notes"_s, {}, u""_s, u"2/notes"_s},
      {u"old.doc"_s, {}, u""_s, u"doc"_s},
      {u"a.docx"_s, u"HTML"_s, u""_s, u"html"_s},
      {u"trailing."_s, {}, u""_s, u""_s},
  };
  // The folder must exist so that v1.2/notes fails because of its format and not because its
  // parent is missing.
  mkdir(u"v1.2"_s);
  for (const Case &c : cases) {
    Json extra = Json::object();
    if (c.format) extra["format"] = toStd(*c.format);
    const ToolResult result = document(at(c.path), u"# Heading\n\nBody"_s, extra);
    if (c.kind.isEmpty()) {
      EXPECT_EQ(result, ToolResult::failure(u"认不出要生成什么格式（`"_s + c.named +
                                            u"`）。支持：pdf / docx / xlsx / pptx / md / txt。扩展名要和格式一致，或者显式给 format。"_s))
          << c.path.toStdString();
      // A failed call must not leave an empty or partial file behind.
      EXPECT_FALSE(QFileInfo::exists(at(c.path))) << c.path.toStdString();
    } else {
      ASSERT_TRUE(result.ok) << c.path.toStdString() << ": " << result.content.toStdString();
      EXPECT_EQ(kindOf(bytesOf(at(c.path))), c.kind) << c.path.toStdString();
    }
  }
}

TEST_F(WriteDocument, MissingParentsAreMadeOnlyWhenAskedWithTrue) {
  const QString path = at(u"deep/er/doc.md"_s);
  // Only the JSON value true gives consent. The text "true", the number 1 and a missing key are
  // answered exactly like false, so no folder is made by loose conversion.
  for (const Json &flag : {Json(), Json("true"), Json(1), Json(false)}) {
    Json extra = Json::object();
    if (!flag.is_null()) extra["create_parents"] = flag;
    EXPECT_EQ(document(path, u"text"_s, extra),
              ToolResult::failure(u"`"_s + at(u"deep/er"_s) +
                                  u"` 这个目录不存在。如果确实要建，重新调一次并带上 create_parents: true。"_s))
        << flag.dump();
    // The topmost missing folder is checked, which also rules out a path that was made only in
    // part.
    EXPECT_FALSE(QFileInfo::exists(at(u"deep"_s)));
  }
  const ToolResult made = document(path, u"text"_s, Json{{"create_parents", true}});
  EXPECT_EQ(made, ToolResult::success(u"已生成 `"_s + path + u"`（md，4 字节）"_s, Json{{"path", toStd(path)}}));
  EXPECT_EQ(bytesOf(path), "text");

  // A file where a folder should be: the folder cannot be made.
  write(u"plain"_s, "x");
  const ToolResult blocked = document(at(u"plain/sub/doc.md"_s), u"text"_s, Json{{"create_parents", true}});
  EXPECT_FALSE(blocked.ok);
  // Only the start is compared, because the reason after the colon is not fixed by this test.
  EXPECT_TRUE(blocked.content.startsWith(u"建不了目录 `"_s + at(u"plain/sub"_s) + u"`："_s)) << blocked.content.toStdString();
}

TEST_F(WriteDocument, FoldersAndSpecialFilesAreNotReplaced) {
  mkdir(u"folder.pdf"_s);
  EXPECT_EQ(document(at(u"folder.pdf"_s), u"x"_s), ToolResult::failure(u"`"_s + at(u"folder.pdf"_s) + u"` 是个目录，写不了。"_s));
  // A FIFO would block the backup copy for ever.
  const QString pipe = fifo(u"pipe.md"_s);
  EXPECT_EQ(document(pipe, u"x"_s), ToolResult::failure(u"`"_s + pipe + u"` 既不是文件也不是目录。"_s));
  // The guard runs first: a protected system folder is never written.
  EXPECT_FALSE(document(u"/etc/q7-report.md"_s, u"x"_s).ok);
  // A failed result alone would not show that nothing was written, so the path is checked as well.
  EXPECT_FALSE(QFileInfo::exists(u"/etc/q7-report.md"_s));
}

TEST_F(WriteDocument, ReplacingBacksUpPrunesAndNotesTheWrite) {
  const QString path = write(u"report.md"_s, "old one");
  const ToolResult first = document(path, u"new"_s);
  ASSERT_TRUE(first.ok) << first.content.toStdString();
  const QStringList lines = first.content.split(u'\n');
  // One line tells of the replacement and one of the backup. The second must be there before it is
  // taken apart below.
  ASSERT_EQ(lines.size(), 2) << first.content.toStdString();
  EXPECT_EQ(lines[0], u"已覆盖 `"_s + path + u"`（md，3 字节）"_s);
  ASSERT_TRUE(lines[1].startsWith(u"原来的那份备份在 `"_s + at(u"backups/"_s))) << lines[1].toStdString();
  // Takes the path from between the backticks. chopped(1) removes the closing one, which works
  // only because nothing was pruned this time: a pruning note would follow the backtick.
  const QString copy = lines[1].mid(lines[1].indexOf(u'`') + 1).chopped(1);
  EXPECT_EQ(bytesOf(copy), "old one");
  EXPECT_EQ(bytesOf(path), "new");
  // The session's ledger knows the new bytes, so write_file may follow.
  ASSERT_TRUE(ledger->recordFor(path));
  EXPECT_EQ(ledger->recordFor(path)->hash, FileToolBase::fingerprintOf("new", 3));

  // The store keeps one copy: the second replacement prunes the first.
  const ToolResult second = document(path, u"newer"_s);
  // The store now has to hold a copy of "new". With room for one, the copy of "old one" goes, and
  // the message counts it.
  EXPECT_TRUE(second.content.endsWith(u"`（顺手清掉了 1 个更老的备份）"_s)) << second.content.toStdString();
  EXPECT_FALSE(QFileInfo::exists(copy));
}

TEST_F(WriteDocument, AFailedBackupLeavesTheFileAlone) {
  const QString path = write(u"keep.txt"_s, "precious");
  // The tool holds the same store through a shared pointer, so setting the flag after the tool was
  // built still takes effect.
  backups->failBackup = true;
  EXPECT_EQ(document(path, u"replacement"_s),
            ToolResult::failure(u"要覆盖 `"_s + path +
                                u"`，但备份失败（磁盘满了），所以没动它。告诉用户这件事，让他自己决定。"_s));
  // The backup comes before the write, so when it fails the original bytes must still be in place.
  // Writing first would lose them with no copy to go back to.
  EXPECT_EQ(bytesOf(path), "precious");
}

TEST_F(WriteDocument, ContentIsRequiredButMayBeEmpty) {
  // Missing content and content of the wrong type are both malformed calls and throw. An empty
  // text is valid, as the calls further down show.
  EXPECT_THROW(call(tool, Json{{"path", toStd(at(u"a.md"_s))}}), ToolInputException);
  EXPECT_THROW(call(tool, Json{{"path", toStd(at(u"a.md"_s))}, {"content", 5}}), ToolInputException);
  // Repeats the call to compare the message. That it does throw was established above; without
  // that, a call that returned normally would skip the check unnoticed.
  try {
    call(tool, Json{{"path", toStd(at(u"a.md"_s))}});
  } catch (const ToolInputException &e) {
    EXPECT_EQ(e.message(), u"缺少必填参数 `content`（要字符串）"_s);
  }

  // A title alone: a heading in Markdown, the bare title in text, cell A1 of
  // the only sheet of a workbook. A blank title is no title.
  EXPECT_TRUE(document(at(u"t.md"_s), u""_s, Json{{"title", " 标题 "}}).ok);
  EXPECT_EQ(bytesOf(at(u"t.md"_s)), "# 标题\n\n");
  EXPECT_TRUE(document(at(u"t.txt"_s), u""_s, Json{{"title", "标题"}}).ok);
  EXPECT_EQ(bytesOf(at(u"t.txt"_s)), "标题");
  EXPECT_TRUE(document(at(u"blank.md"_s), u"正文"_s, Json{{"title", "  "}}).ok);
  EXPECT_EQ(bytesOf(at(u"blank.md"_s)), "正文");
  EXPECT_TRUE(document(at(u"t.xlsx"_s), u""_s, Json{{"title", "标题"}}).ok);
  // The script prints a list of sheets, each a list of rows, each a list of cell values. The
  // expected value therefore means exactly one sheet with one row and one cell.
  const Json sheets = test::runPythonOn(uR"(
import sys, json, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print(json.dumps([[[c.value for c in row] for row in ws.iter_rows()] for ws in wb.worksheets], ensure_ascii=False))
)"_s,
                                        bytesOf(at(u"t.xlsx"_s)), u"t.xlsx"_s);
  EXPECT_EQ(sheets, Json::parse(R"([[["标题"]]])"));
}

TEST(DocumentTextBodies, MarkdownAndPlainTextAreRebuiltFromTheBlocks) {
  // The sample has each kind of block once, with inline marks and odd list numbers, to show what
  // survives parsing. Bold, link and code marks are dropped and their text kept, and the items 5
  // and 9 come out as 1 and 2.
  const QList<DocBlock> blocks = parseDocumentBlocks(
      u"## 小节 **重点**\n\n一段 [链接](https://example.com) 和 `code`\n\n- 苹果\n- pear\n\n5. 五\n9. 九\n\n"
      u"> 引用一\n> 引用二\n\n```\nint x = 1;\n  indented\n```\n\n| 名称 | 数量 |\n|---|---|\n| 香蕉 | 3 |\n\n"_s);
  EXPECT_EQ(WriteDocumentTool::markdownBody(blocks),
            u"## 小节 重点\n\n一段 链接 和 code\n\n- 苹果\n- pear\n\n1. 五\n2. 九\n\n> 引用一\n> 引用二\n\n"
            u"```\nint x = 1;\n  indented\n```\n\n| 名称 | 数量 |\n| --- | --- |\n| 香蕉 | 3 |"_s);
  // Plain text starts with the title, marks bullets with a dot, indents quotations by four spaces
  // and separates table cells with tabs. Code keeps its own indentation but loses the fences.
  EXPECT_EQ(WriteDocumentTool::plainText(blocks, u"标题"_s),
            u"标题\n\n小节 重点\n\n一段 链接 和 code\n\n· 苹果\n· pear\n\n1. 五\n2. 九\n\n    引用一\n    引用二\n\n"
            u"int x = 1;\n  indented\n\n名称\t数量\n香蕉\t3"_s);

  // A table without rows leaves no trace in Markdown, not even its blank line.
  EXPECT_EQ(WriteDocumentTool::markdownBody({ParagraphBlock{u"a"_s}, TableBlock{}, ParagraphBlock{u"b"_s}}),
            u"a\n\nb"_s);
  EXPECT_EQ(WriteDocumentTool::markdownBody({}), u""_s);
}

TEST_F(WriteDocument, PdfFailuresOfTheWriterWriteNothing) {
  // 120 lines inside one fence are a single code block that the PDF writer refuses. The tool must
  // pass this on as a failed result and leave no file.
  QStringList lines;
  for (int i = 1; i <= 120; ++i) lines << u"line %1"_s.arg(i);
  const ToolResult tall = document(at(u"tall.pdf"_s), u"```\n"_s + lines.join(u'\n') + u"\n```"_s);
  EXPECT_FALSE(tall.ok);
  EXPECT_TRUE(tall.content.startsWith(u"生成 pdf 失败："_s)) << tall.content.toStdString();
  EXPECT_FALSE(QFileInfo::exists(at(u"tall.pdf"_s)));

  // Without the font only Helvetica's characters can be painted.
  WriteDocumentTool fontless{backups, &noFont, resolver, policy};
  // The Chinese text is once in the content and once only in the title. Either is enough to fail,
  // so both must be checked against the characters that can be painted.
  for (const Json &arguments : {Json{{"content", "中文内容"}}, Json{{"content", "plain"}, {"title", "标题"}}}) {
    Json call = arguments;
    call["path"] = toStd(at(u"cjk.pdf"_s));
    // The local variable named call hides the fixture's method, hence this->.
    const ToolResult result = this->call(fontless, call);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.content.startsWith(u"生成 pdf 失败："_s)) << result.content.toStdString();
    EXPECT_FALSE(QFileInfo::exists(at(u"cjk.pdf"_s)));
  }
  Json latin{{"path", toStd(at(u"latin.pdf"_s))}, {"content", "Plain text"}};
  // The missing font is no error in itself: text within Helvetica's characters still gives a PDF.
  EXPECT_TRUE(call(fontless, latin).ok);
}

// Two top-level headings, inline marks, both list kinds, a quotation, code and a table. The tests
// below count on the two headings and on the exact cells of the table.
const QString kSample =
    u"# 第一章 概述\n\n这是**正文**段落，含 English words 与 [链接](https://example.com)。\n\n- 苹果\n- 香蕉\n\n"
    u"1. 第一步\n2. 第二步\n\n> 一段引用\n\n```\nprint(\"你好\")\n```\n\n# 第二章 数据\n\n"
    u"| 名称 | 数量 |\n|---|---|\n| 香蕉 | 3 |\n| 橙子 | 5 |\n"_s;

TEST_F(WriteDocument, OutsideReadersOpenEveryFormat) {
  for (const QString &name : {u"report.docx"_s, u"book.xlsx"_s, u"deck.pptx"_s, u"paper.pdf"_s})
    ASSERT_TRUE(document(at(name), kSample, Json{{"title", "季度报告"}}).ok) << name.toStdString();

  const Json word = test::runPython(uR"(
import sys, json, docx
d = docx.Document(sys.argv[1])
print(json.dumps({"paragraphs": [p.text for p in d.paragraphs],
                  "tables": [[[c.text for c in row.cells] for row in t.rows] for t in d.tables]}, ensure_ascii=False))
)"_s,
                                    {at(u"report.docx"_s)});
  const Json paragraphs = word["paragraphs"];
  EXPECT_EQ(paragraphs.front(), "季度报告");
  // The sentence with bold text and a link must come back as one paragraph, so splitting it into
  // differently formatted pieces must not lose or reorder text.
  for (const char *expected : {"第一章 概述", "这是正文段落，含 English words 与 链接。", "第二章 数据"})
    EXPECT_NE(std::find(paragraphs.begin(), paragraphs.end(), Json(expected)), paragraphs.end()) << expected;
  EXPECT_EQ(word["tables"], Json::parse(R"([[["名称","数量"],["香蕉","3"],["橙子","5"]]])"));

  const Json sheets = test::runPython(uR"(
import sys, json, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print(json.dumps([[[c.value for c in row] for row in ws.iter_rows()] for ws in wb.worksheets], ensure_ascii=False))
)"_s,
                                      {at(u"book.xlsx"_s)});
  // The workbook holds the table alone: neither the title nor the prose gets a cell. Cell values
  // are text, "3" and not 3.
  EXPECT_EQ(sheets, Json::parse(R"([[["名称","数量"],["香蕉","3"],["橙子","5"]]])"));

  // LibreOffice has to open each package and lay it out, which tests more than the Python
  // libraries do. The order of the results is that of the list given, and the checks below index
  // into it.
  const QStringList pdfs = test::convertWithLibreOffice(
      {at(u"report.docx"_s), at(u"book.xlsx"_s), at(u"deck.pptx"_s)}, mkdir(u"converted"_s));
  ASSERT_EQ(pdfs.size(), 3);
  EXPECT_TRUE(test::pdfText(pdfs[0]).contains(u"第一章 概述"_s));
  EXPECT_TRUE(test::pdfText(pdfs[1]).contains(u"橙子"_s));
  EXPECT_EQ(test::pdfPageCount(pdfs[2]), 2);  // a slide per heading

  test::runProgram(u"qpdf"_s, {u"--check"_s, at(u"paper.pdf"_s)});
  EXPECT_GE(test::pdfPageCount(at(u"paper.pdf"_s)), 1);
  // simplified() turns every run of blanks and line breaks into one space, so an expected phrase
  // is found even where the layout broke the line at its space.
  const QString painted = test::pdfText(at(u"paper.pdf"_s)).simplified();
  for (const QString &expected : {u"季度报告"_s, u"第一章 概述"_s, u"print(\"你好\")"_s, u"橙子"_s})
    EXPECT_TRUE(painted.contains(expected)) << expected.toStdString() << "\n" << painted.toStdString();
}

// Sends a PDF from the writing tool through the reading tool and uses pdftotext as referee, so an
// error shared by writer and reader does not cancel itself out.
TEST_F(WriteDocument, AWrittenPdfReadsBackAsPdftotextReadsIt) {
  QString content;
  for (int page = 1; page <= 3; ++page) {
    content += u"# 第 %1 部分\n\n"_s.arg(page);
    // Ninety paragraphs under three headings are enough to fill more than one page, which the
    // check for at least two pages relies on.
    for (int i = 0; i < 30; ++i) content += u"第 %1 部分的第 %2 段：汉字与 ASCII 混排。\n\n"_s.arg(page).arg(i);
  }
  const QString path = at(u"round.pdf"_s);
  ASSERT_TRUE(document(path, content, Json{{"title", "往返测试"}}).ok);

  ReadPdfTool reader{resolver, policy};
  const ToolResult read = call(reader, Json{{"path", toStd(path)}});
  ASSERT_TRUE(read.ok) << read.content.toStdString();
  const int pages = test::pdfPageCount(path);
  ASSERT_GE(pages, 2);
  // A single arg() fills both places of %1: all pages must be read. It applies to the literal
  // alone, so a percent sign in the path is left as it is.
  EXPECT_TRUE(read.content.startsWith(path + u"\n共 %1 页，读到 %1 页。\n"_s.arg(pages))) << read.content.toStdString();
  // The same characters in the same order, whatever the spacing and line
  // breaks ("1 / 3" at a page's foot comes back as "1/3" from pdftotext).
  const auto words = [](const QString &text) {
    QString out;
    for (QChar c : text)
      if (!isEcmaSpace(c.unicode())) out += c;
    return out;
  };
  QStringList ours;
  // Skips the path, the counts and the page headings, which pdftotext does not have. A warning
  // would stay in the text and make the comparison fail, which is intended for a sound file.
  for (const QString &line : read.content.split(u'\n').mid(2))
    if (!line.startsWith(u"—— 第 "_s)) ours << line;
  QString theirs;
  for (int page = 1; page <= pages; ++page)
    theirs += QString::fromUtf8(test::runProgram(u"pdftotext"_s, {u"-f"_s, QString::number(page), u"-l"_s,
                                                                   QString::number(page), path, u"-"_s})) +
              u"\n"_s;
  EXPECT_EQ(words(ours.join(u'\n')), words(theirs));
}

}  // namespace
}  // namespace q7
