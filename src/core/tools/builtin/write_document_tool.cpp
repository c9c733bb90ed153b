/*
 * Turns Markdown text into a document file in one of six formats. `call` unpacks the arguments
 * inside the base class's `guard`, `answer` settles the format and gives `writeModelFile` a
 * callback, and that callback parses the text into blocks and renders them to bytes. Parsing and
 * most rendering are handed to `onWorker`; PDF goes through its own coroutine. An exception during
 * rendering becomes a failure sentence in the returned content instead of travelling through the
 * write.
 */
#include "core/tools/builtin/write_document_tool.h"

#include "core/doc/block_parser.h"
#include "core/doc/docx_writer.h"
#include "core/doc/pdf_page_flow.h"
#include "core/doc/pdf_writer.h"
#include "core/doc/pptx_writer.h"
#include "core/doc/xlsx_writer.h"
#include "core/util/errno_clause.h"
#include "core/util/file_worker.h"
#include "core/tools/tool_context.h"
#include "core/util/file_names.h"
#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

// Thrown by `render` for a format that has no writer, and turned into text by `renderContent`.
Q7_DECLARE_ERROR(DocumentRenderError);

// Known error types supply their own message; any other exception gets a general sentence together
// with its `what()`, read as UTF-8.
QString failureText(const std::exception &error) {
  if (const auto *layout = dynamic_cast<const PdfLayoutError *>(&error)) return layout->message();
  if (const auto *q7Error = dynamic_cast<const Q7Error *>(&error)) return q7Error->message();
  return withSystemText(u"出了意外的错误"_s, QString::fromUtf8(error.what()));
}

// Every block ends with an empty line; the caller trims the last.
void appendBlock(QString &out, const QStringList &lines) {
  // The lines "a" and "b" add "a\nb\n\n", so the next block starts after one empty line.
  for (const QString &line : lines) out += line + u'\n';
  out += u'\n';
}

// Numbers come from the position, counting from 1, so the items "x" and "y" become "1. x" and "2.
// y".
QStringList numbered(const QStringList &items) {
  QStringList lines;
  for (qsizetype i = 0; i < items.size(); ++i) lines << QString::number(i + 1) + u". "_s + items[i];
  return lines;
}

QStringList prefixedLines(const QString &text, const QString &prefix) {
  QStringList lines;
  // `split` keeps empty parts, so an empty line inside a quote gets the prefix too and the quote
  // stays in one piece: "a\n\nb" gives three prefixed lines.
  for (const QString &line : text.split(u'\n')) lines << prefix + line;
  return lines;
}

}  // namespace

// The schema's enum, the check in `answer` and its refusal text all read this list. A name added
// here also needs a branch in `render`, or it is accepted and then fails there.
const QStringList &WriteDocumentTool::formats() {
  static const QStringList names = {u"pdf"_s, u"docx"_s, u"xlsx"_s, u"pptx"_s, u"md"_s, u"txt"_s};
  return names;
}

// The document's bytes, or why it could not be made. A coroutine of its
// own, never a lambda's: the flow keeps no closure alive while it runs.
QCoro::Task<NewContent> WriteDocumentTool::renderContent(QString content, QString title, QString format,
                                                         FontLoader fontLoader) {
  // Both awaits sit inside the try, so an exception from parsing or from rendering surfaces here
  // and is caught below.
  try {
    QCoro::Task<QList<DocBlock>> parsing = onWorker([content] { return parseDocumentBlocks(content); });
    QList<DocBlock> blocks = co_await parsing;
    QCoro::Task<QByteArray> rendering = render(format, std::move(blocks), title, fontLoader);
    QByteArray bytes = co_await rendering;
    // The first field carries the failure sentence; nullopt there marks the bytes as usable.
    co_return NewContent{std::nullopt, std::move(bytes), {}};
  } catch (const std::exception &e) {
    co_return NewContent{u"生成 "_s + format + u" 失败："_s + failureText(e), {}, {}};
  }
}

QString WriteDocumentTool::name() const { return u"write_document"_s; }

QString WriteDocumentTool::description() const {
  return u"把内容写成一份文档文件：PDF、Word（.docx）、Excel（.xlsx）、幻灯片（.pptx）、Markdown（.md）、纯文本（.txt）。"
         u"内容用 Markdown 写，支持标题、列表、引用、代码块和表格——xlsx 会把每个表格放进单独的 sheet；"
         u"pptx 每个标题开一页，其余内容进那一页的正文框。要生成 Word/PDF/Excel 必须用这个工具，`write_file` 只能写文本。"
         u"覆盖已有文件会自动备份。"_s;
}

Json WriteDocumentTool::inputSchema() const {
  Json formatNames = Json::array();
  // Built from `formats()`, so the values offered to the model cannot drift from those `answer`
  // accepts.
  for (const QString &format : formats()) formatNames.push_back(toStd(format));
  return Json{
      {"type", "object"},
      {"properties",
       {{"path", {{"type", "string"}, {"description", "写到哪个文件。扩展名决定格式（.pdf/.docx/.xlsx/.pptx/.md/.txt）"}}},
        {"content", {{"type", "string"}, {"description", "文档内容，用 Markdown 写"}}},
        {"title",
         {{"type", "string"},
          {"description", "文档标题。PDF 会放在第一页顶部，docx 会作为首行标题；xlsx 没有表格时作为第一行"}}},
        {"format", {{"type", "string"}, {"enum", formatNames}, {"description", "不填就按 path 的扩展名判断"}}},
        {"create_parents", {{"type", "boolean"}, {"description", "父目录不存在时自动创建，默认 false"}}}}},
      {"required", {"path", "content"}}};
}

QCoro::Task<ToolResult> WriteDocumentTool::call(Json arguments, std::shared_ptr<ToolContext> context) {
  // Copied into locals so the body can capture them by value; it then holds shared ownership of
  // what it uses and does not refer to this tool object.
  std::shared_ptr<FileBackupStore> backups = backups_;
  std::shared_ptr<const FilePolicy> policy = this->policy();
  FontLoader fontLoader = fontLoader_;
  Body body = [arguments, backups, policy, fontLoader, context](QString path) {
    Request request;
    request.path = std::move(path);
    request.content = requireRaw(arguments, "content");
    request.title = optionalString(arguments, "title").value_or(QString());
    // Lowered because `formats()` holds lower-case names: "PDF" matches as "pdf". A missing format
    // becomes an empty string, which `answer` takes as "use the extension".
    request.format = optionalString(arguments, "format").value_or(QString()).toLower();
    // Only the JSON value true: a text "true" is the model guessing.
    const auto parents = arguments.find("create_parents");
    request.createParents = parents != arguments.end() && parents->is_boolean() && parents->get<bool>();
    return answer(std::move(request), backups, policy, fontLoader, context);
  };
  // The body captured its own copy of the arguments when it was created, so moving the original
  // here does not empty what it reads.
  QCoro::Task<ToolResult> guarded = guard(std::move(arguments), std::move(body), true);
  ToolResult result = co_await guarded;
  co_return result;
}

QCoro::Task<ToolResult> WriteDocumentTool::answer(Request request, std::shared_ptr<FileBackupStore> backups,
                                                  std::shared_ptr<const FilePolicy> policy, FontLoader fontLoader,
                                                  std::shared_ptr<ToolContext> context) {
  const QString path = request.path;
  // An explicit format wins over the extension: `notes.txt` with format "docx" is rendered as
  // docx.
  const QString format = request.format.isEmpty() ? extensionOf(path) : request.format;
  if (!formats().contains(format)) {
    co_return ToolResult::failure(u"认不出要生成什么格式（"_s + quoted(format) + u"）。支持："_s +
                                  formats().join(u" / "_s) + u"。扩展名要和格式一致，或者显式给 format。"_s);
  }

  ModelFileWrite write;
  write.path = path;
  write.createParents = request.createParents;
  write.words.missingFolder = [](const QString &, const QString &folder) {
    return quoted(folder) + u" 这个目录不存在。如果确实要建，重新调一次并带上 create_parents: true。"_s;
  };
  // Rendered once the place is judged, before anything there changes.
  write.make = [content = request.content, title = request.title, format, fontLoader] {
    return renderContent(content, title, format, fontLoader);
  };
  QCoro::Task<ModelFileWritten> writing = writeModelFile(std::move(write), writeServices(policy, backups, context));
  const ModelFileWritten written = co_await writing;
  if (written.refusal) co_return ToolResult::failure(*written.refusal);

  // Both the text and the JSON name the landing path taken from the write's result, not the path
  // as requested.
  QString out = (written.existed ? u"已覆盖"_s : u"已生成"_s) + u' ' + quoted(written.landing.path) + u"（"_s + format +
                u"，"_s + QString::number(written.bytes) + u" 字节）"_s;
  out += writtenNotes(written);
  co_return ToolResult::success(out, Json{{"path", toStd(written.landing.path)}});
}

QCoro::Task<QByteArray> WriteDocumentTool::render(QString format, QList<DocBlock> blocks, QString title,
                                                  FontLoader fontLoader) {
  // PDF stands apart from the writers below because it needs a font that may have to be awaited,
  // and `buildPdf` is itself a coroutine.
  if (format == u"pdf") {
    std::optional<QByteArray> font;
    // With no loader, or a loader that finds nothing, `font` stays nullopt and `buildPdf` is still
    // called.
    if (fontLoader) {
      QCoro::Task<std::optional<QByteArray>> loading = fontLoader();
      font = co_await loading;
    }
    QCoro::Task<QByteArray> painting = buildPdf(std::move(blocks), std::move(font), std::move(title));
    QByteArray bytes = co_await painting;
    co_return bytes;
  }
  if (format == u"md" || format == u"txt") {
    const bool markdown = format == u"md";
    // The lambda owns copies of the blocks and the title, so it depends on no reference into this
    // coroutine.
    QCoro::Task<QByteArray> writing = onWorker([markdown, blocks, title] {
      if (!markdown) return plainText(blocks, title).toUtf8();
      // Here the title becomes a level-one heading: "Plan" gives "# Plan" and an empty line.
      // `plainText` places the title itself.
      const QString heading = title.isEmpty() ? QString() : u"# "_s + title + u"\n\n"_s;
      return (heading + markdownBody(blocks)).toUtf8();
    });
    QByteArray bytes = co_await writing;
    co_return bytes;
  }
  using Writer = QByteArray (*)(const QList<DocBlock> &, const QString &);
  // The three packers share one signature, so choosing one is just picking a function pointer for
  // a single worker call.
  Writer writer = format == u"docx" ? &buildDocx : format == u"xlsx" ? &buildXlsx : format == u"pptx" ? &buildPptx : nullptr;
  // `answer` has already refused names outside `formats()`, so on that path this is reached only
  // if a listed format has no writer.
  if (writer == nullptr) throw DocumentRenderError(u"不支持的格式 "_s + quoted(format));
  QCoro::Task<QByteArray> packing = onWorker([writer, blocks, title] { return writer(blocks, title); });
  QByteArray bytes = co_await packing;
  co_return bytes;
}

// Writes parsed blocks back as normalised Markdown instead of returning the model's original text.
// A block kind without a branch in this chain would be dropped silently, so a new kind must be
// added here and in `plainText`.
QString WriteDocumentTool::markdownBody(const QList<DocBlock> &blocks) {
  QString out;
  for (const DocBlock &block : blocks) {
    if (const auto *heading = std::get_if<HeadingBlock>(&block)) {
      // The level is the number of marks: level 2 with text "Scope" gives "## Scope".
      appendBlock(out, {QString(heading->level, u'#') + u' ' + heading->text});
    } else if (const auto *paragraph = std::get_if<ParagraphBlock>(&block)) {
      appendBlock(out, {paragraph->text});
    } else if (const auto *bullets = std::get_if<BulletBlock>(&block)) {
      QStringList lines;
      for (const QString &item : bullets->items) lines << u"- "_s + item;
      appendBlock(out, lines);
    } else if (const auto *ordered = std::get_if<OrderedBlock>(&block)) {
      appendBlock(out, numbered(ordered->items));
    } else if (const auto *quote = std::get_if<QuoteBlock>(&block)) {
      appendBlock(out, prefixedLines(quote->text, u"> "_s));
    } else if (const auto *code = std::get_if<CodeBlock>(&block)) {
      appendBlock(out, {u"```"_s, code->text, u"```"_s});
    } else if (const auto *table = std::get_if<TableBlock>(&block)) {
      // Without this, a table with no rows would still add an empty line through `appendBlock`.
      if (table->rows.isEmpty()) continue;
      QStringList lines;
      for (qsizetype r = 0; r < table->rows.size(); ++r) {
        lines << u"| "_s + table->rows[r].join(u" | "_s) + u" |"_s;
        // The first row is taken as the header, and its cell count sets the divider's width: two
        // cells give "| --- | --- |".
        if (r == 0) {
          QStringList divider;
          for (qsizetype c = 0; c < table->rows[0].size(); ++c) divider << u" --- "_s;
          lines << u'|' + divider.join(u'|') + u'|';
        }
      }
      appendBlock(out, lines);
    }
  }
  return trimRight(out);
}

// Drops Markdown marks but keeps the structure visible: quotes are indented, lists keep a dot or a
// number, and headings and code appear as bare text.
QString WriteDocumentTool::plainText(const QList<DocBlock> &blocks, const QString &title) {
  QString out;
  if (!title.isEmpty()) appendBlock(out, {title});
  for (const DocBlock &block : blocks) {
    if (const auto *heading = std::get_if<HeadingBlock>(&block)) {
      appendBlock(out, {heading->text});
    } else if (const auto *paragraph = std::get_if<ParagraphBlock>(&block)) {
      appendBlock(out, {paragraph->text});
    } else if (const auto *bullets = std::get_if<BulletBlock>(&block)) {
      QStringList lines;
      for (const QString &item : bullets->items) lines << u"\u00B7 "_s + item;
      appendBlock(out, lines);
    } else if (const auto *ordered = std::get_if<OrderedBlock>(&block)) {
      appendBlock(out, numbered(ordered->items));
    } else if (const auto *quote = std::get_if<QuoteBlock>(&block)) {
      appendBlock(out, prefixedLines(quote->text, u"    "_s));
    } else if (const auto *code = std::get_if<CodeBlock>(&block)) {
      appendBlock(out, {code->text});
    } else if (const auto *table = std::get_if<TableBlock>(&block)) {
      QStringList lines;
      // Cells are separated by tabs and no divider follows the first row, so the header looks like
      // any other row.
      for (const QStringList &row : table->rows) lines << row.join(u'\t');
      appendBlock(out, lines);
    }
  }
  return trimRight(out);
}

}  // namespace q7
