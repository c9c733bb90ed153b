#include "core/tools/builtin/read_pdf_tool.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include "core/util/errno_clause.h"
#include "core/pdf/pdf_budget.h"
#include "core/pdf/stream_filters.h"
#include "core/tools/tool_context.h"
#include "core/util/file_worker.h"
#include "core/util/text.h"
#include "core/platform/plain_files.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

constexpr qint64 kChunk = 1 << 20;

ToolResult tooLarge(qint64 size) { return ToolResult::failure(u"这个 PDF 有 "_s + PdfText::mb(size) + u"，太大了。"_s); }

// "第 1-3、7 页": runs of pages as ranges, written as `pages` takes them.
QString pageList(std::vector<qint64> pages) {
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  QStringList runs;
  for (size_t i = 0; i < pages.size();) {
    size_t end = i;
    while (end + 1 < pages.size() && pages[end + 1] == pages[end] + 1) ++end;
    runs << (end == i ? QString::number(pages[i]) : QString::number(pages[i]) + u'-' + QString::number(pages[end]));
    i = end + 1;
  }
  return u"第 "_s + runs.join(u"、"_s) + u" 页"_s;
}

// A filter's name as the file spells it, without "Decode": "LZW",
// "JBIG2". Only printable ASCII, and not without end: the name is the
// file's own text.
QString filterName(const QByteArray &name) {
  constexpr qsizetype kLongest = 32;
  QByteArray shown = name.endsWith("Decode") && name.size() > 6 ? name.chopped(6) : name;
  QString out;
  for (char c : shown) {
    if (out.size() == kLongest) return out + u'…';
    out += c > ' ' && c < 0x7F ? QChar(c) : QChar(u'?');
  }
  return out;
}

}  // namespace

QString ReadPdfTool::name() const { return u"read_pdf"_s; }

QString ReadPdfTool::description() const {
  return u"读 PDF 里的文字层。按页返回正文，会顺手丢掉页眉页脚以外的排版信息。**扫描件读不出来**（那上面是图片，没有文字），"
         u"遇到会明确告诉你。加密的文件读不了。页数多的时候用 `pages` 只读你需要的那几页。"
         u"要改 PDF 内容请用 write_document 重新生成，这个工具只读不改。"_s;
}

Json ReadPdfTool::inputSchema() const {
  return Json{{"type", "object"},
              {"properties",
               {{"path", {{"type", "string"}, {"description", "PDF 路径。可以用「桌面」「文档」「下载」或 ~ 开头"}}},
                {"pages", {{"type", "string"}, {"description", "要哪几页，按 1 数，比如 `1-5` 或 `2,4-6`。不填就是全文"}}}}},
              {"required", {"path"}}};
}

QCoro::Task<ToolResult> ReadPdfTool::call(Json arguments, std::shared_ptr<ToolContext> context) {
  // A number or a list for pages means the whole document, as blank text does.
  std::optional<QString> pages;
  if (const auto it = arguments.find("pages"); it != arguments.end() && it->is_string()) {
    QString text = fromStd(it->get<std::string>());
    if (!trim(text).isEmpty()) pages = std::move(text);
  }
  const StopToken stop = context ? context->stop : StopToken();
  Body body = [pages, stop](QString path) { return answer(std::move(path), pages, stop); };
  QCoro::Task<ToolResult> guarded = guard(std::move(arguments), std::move(body), false);
  ToolResult result = co_await guarded;
  co_return result;
}

QCoro::Task<ToolResult> ReadPdfTool::answer(QString path, std::optional<QString> pages, StopToken stop) {
  if (!path.toLower().endsWith(u".pdf"_s)) {
    co_return ToolResult::failure(quoted(path) + u" 不是 PDF。别的格式用 read_file；PDF 才有必要抽文字。"_s);
  }
  QCoro::Task<ToolResult> reading = onStoppableWorker(
      [path, pages](const std::atomic<bool> &stopped) { return readAndExtract(path, pages, stopped); },
      kReadDeadlineMs, nullptr, stop);
  ToolResult result = co_await reading;
  co_return result;
}

ToolResult ReadPdfTool::readAndExtract(const QString &path, const std::optional<QString> &pages,
                                       const std::atomic<bool> &stop) {
  const QFileInfo info(path);
  if (!info.exists()) return ToolResult::failure(u"找不到 "_s + quoted(path) + u"。"_s + siblingHint(path));
  if (info.isDir()) return ToolResult::failure(quoted(path) + u" 是个目录，不是文件。要看里面有什么用 list_dir。"_s);
  // Opening a FIFO would wait for a writer that may never come.
  if (!info.isFile()) return ToolResult::failure(quoted(path) + u" 既不是文件也不是目录。"_s);

  std::optional<std::vector<PdfPageRange>> ranges;
  if (pages) {
    ranges = PdfPageRange::parse(*pages);
    if (!ranges) {
      return ToolResult::failure(u"`pages` 看不懂：\""_s + *pages + u"\"。写成 `1-5` 或者 `2,4-6` 这种。"_s);
    }
  }

  if (info.size() > kMaxBytes) return tooLarge(info.size());
  // Opened without blocking and judged by what was opened: a FIFO swapped
  // in after the checks above must not hold the worker.
  const OpenedFile opened = openRegularFile(path);
  if (opened.problem == OpenedFile::Problem::missing) {
    return ToolResult::failure(u"找不到 "_s + quoted(path) + u"。"_s + siblingHint(path));
  }
  if (opened.problem != OpenedFile::Problem::none && opened.problem != OpenedFile::Problem::failed &&
      opened.problem != OpenedFile::Problem::denied) {
    return ToolResult::failure(quoted(path) + u" 既不是文件也不是目录。"_s);
  }
  if (!opened.file) throw FileSystemException(u"读不了 "_s + quoted(path) + u"："_s + opened.reason);
  QFile &in = *opened.file;
  // One byte past the limit tells a file still growing from one of exactly
  // the limit, so a file being written is never read without end.
  QByteArray bytes;
  while (bytes.size() <= kMaxBytes) {
    const QByteArray chunk = in.read(std::min<qint64>(kChunk, kMaxBytes + 1 - bytes.size()));
    if (in.error() != QFileDevice::NoError) throw FileSystemException(withSystemText(u"读的时候出错了"_s, in.errorString()));
    if (chunk.isEmpty()) break;
    bytes += chunk;
  }
  if (bytes.size() > kMaxBytes) return tooLarge(std::max<qint64>(in.size(), bytes.size()));
  return report(path, PdfText::read(bytes, ranges, &stop));
}

ToolResult ReadPdfTool::report(const QString &path, const PdfDocument &document) {
  if (document.error) return ToolResult::failure(*document.error);
  // Half a document told as the whole would mislead; the model may ask
  // again, for fewer pages.
  if (document.stopped) {
    return ToolResult::failure(quoted(path) + u" 没读完就停下了（回答被停止，或者读得太久）。要读的话用 pages 只读需要的几页。"_s);
  }
  // Pages the range asked for that are lost or left out are no empty range.
  if (document.pages.empty() && document.lostPages.empty() && document.withheldPages.empty()) {
    return ToolResult::success(path + u"：这个页范围里没有内容。"_s);
  }

  const QString tooLargeContent = u"内容解压后超过 "_s + PdfText::mb(StreamFilters::kInflateBudget) +
                                  u"，为了不把内存撑爆没有读"_s;
  const QString overBudget = u"要解压的数据超过了读一份 PDF 的上限（"_s + PdfText::mb(PdfBudget::kDocumentBytes) +
                             u"），为了不把内存撑爆没有读全"_s;
  QStringList leftOut;
  if (!document.oversizedPages.empty()) leftOut << pageList(document.oversizedPages) + tooLargeContent;
  if (!document.withheldPages.empty()) leftOut << pageList(document.withheldPages) + overBudget;
  for (const auto &[filter, pages] : document.unreadFilters) {
    leftOut << pageList(pages) + u"用了读不了的压缩方式（"_s + filterName(filter) + u"）"_s;
  }

  bool anyText = false;
  for (const PdfPageText &page : document.pages) anyText = anyText || !trim(page.text).isEmpty();
  // Without any text, a file cut short or content left out explains it;
  // telling the model it is a scan would be false.
  if (!anyText && document.damaged) {
    return ToolResult::failure(quoted(path) + u" 这个 PDF 文件不完整或已经损坏（可能没下载完、被截断，或者结构坏了），"
                                              u"读不出文字。这不是扫描件的问题，要读得先让用户重新拿一份完整的文件。"_s);
  }
  if (!anyText && !leftOut.isEmpty()) {
    return ToolResult::failure(quoted(path) + u" 读不出文字："_s + leftOut.join(u"；"_s) + u"。"_s);
  }

  QString out = path + u'\n';
  out += u"共 "_s + QString::number(document.pageCount) + u" 页，读到 "_s + QString::number(document.pages.size()) +
         u" 页。\n"_s;
  if (document.damaged) {
    out += u"\u26A0\uFE0F 这个 PDF 文件不完整或已经损坏（可能没下载完或被截断），下面是还读得出来的部分，可能缺页、缺字。\n"_s;
  }
  if (!document.lostPages.empty()) {
    out += u"\u26A0\uFE0F "_s + pageList(document.lostPages) + u"在文件里已经找不到了，没法读。\n"_s;
  }
  if (document.lostElsewhere > 0) {
    out += u"\u26A0\uFE0F 文件里记着的页数比找到的多 "_s + QString::number(document.lostElsewhere) +
           u" 页，那些页丢了，也不知道原来排在第几页。\n"_s;
  }
  for (const QString &part : leftOut) out += u"\u26A0\uFE0F "_s + part + u"，那部分文字缺了。\n"_s;
  if (document.unmapped > 0) {
    out += u"\u26A0\uFE0F 有约 "_s + QString::number(document.unmapped) +
           (document.damaged ? u" 个字认不出来（文件里缺了字体数据，或者字体没存字符对照表）。"_s
                             : u" 个字认不出来（这几种字体的 PDF 没存字符对照表）。"_s) +
           u"下面缺的地方不是我略过了，是文件里读不到。\n"_s;
  }
  if (document.truncated) out += u"\u26A0\uFE0F 太长，只读到一部分。要后面的内容用 pages 指定页码。\n"_s;

  for (const PdfPageText &page : document.pages) {
    if (trim(page.text).isEmpty()) continue;
    out += u"\n—— 第 "_s + QString::number(page.number) + u" 页 ——\n"_s + page.text + u'\n';
  }
  // Characters that are there but cannot be read are a text layer, so the
  // file is no scan.
  if (!anyText && document.unmapped > 0) {
    out += u"（读不出文字）这个 PDF 有文字层，但用的字体没存字符对照表，上面的字一个也认不出来。这不是扫描件；"
           u"要它的内容只能找原文，或者把页面转成图片再做文字识别。\n"_s;
    return ToolResult::success(out);
  }
  if (!anyText) {
    out += u"（没有文字层）这个 PDF 里读不到任何文字。最常见的原因是它由扫描件或照片做成——那上面是像素，不是字。"
           u"要它的内容只能找原文，或者让用户自己复制一份出来。\n"_s;
    return ToolResult::success(out);
  }
  if (out.size() > kReportLimit) out = clipAtCodeUnit(out, kReportLimit) + u"\n\n（后面还很长，用 pages 指定页码再看）"_s;
  return ToolResult::success(out);
}

}  // namespace q7
