/*
 * Reads a window of a text file on a worker and returns it with line numbers, within a fixed
 * answer size. The path goes from call through guard to answer, which runs the blocking readWindow
 * on the worker and, once that is back, notes the read in the session's ledger. readWindow opens
 * the file, takes its bytes from readCapped, checks the encoding, and only then splits lines and
 * fits them to the budget.
 */
#include "core/tools/builtin/read_file_tool.h"

#include <QFile>
#include <QFileInfo>

#include "core/util/errno_clause.h"
#include "core/util/file_worker.h"
#include "core/tools/tool_context.h"
#include "core/util/text.h"
#include "core/platform/plain_files.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

constexpr qint64 kChunk = 262'144;

int digitsOf(qint64 n) { return int(QString::number(n).size()); }

}  // namespace

QString ReadFileTool::name() const { return u"read_file"_s; }

QString ReadFileTool::description() const {
  return u"读一个文本文件。返回内容**带行号前缀**（形如 `12\\t代码`），那串数字只是给你对齐用的，不是文件内容——"
         u"拿去当 edit_file 的 old_string 会匹配不上。大文件用 offset/limit 只看一段。只认 UTF-8；GBK 的老文件会明确报错，"
         u"这时别硬改，告诉用户。"_s;
}

Json ReadFileTool::inputSchema() const {
  return Json{{"type", "object"},
              {"properties",
               {{"path", {{"type", "string"}, {"description", "文件路径。可以是绝对路径，也可以用「桌面」「文档」「下载」或 ~ 开头"}}},
                {"offset", {{"type", "integer"}, {"description", "从第几行开始（从 1 数），默认第 1 行"}}},
                {"limit", {{"type", "integer"}, {"description", "最多读多少行，默认 2000"}}}}},
              {"required", {"path"}}};
}

QCoro::Task<ToolResult> ReadFileTool::call(Json arguments, std::shared_ptr<ToolContext> context) {
  const qint64 offset = optionalInt(arguments, "offset", 1);
  const qint64 limit = optionalInt(arguments, "limit", 2000);
  // The lambda holds the context by value, so the ledger is still there when the worker finishes.
  Body body = [offset, limit, context](QString path) { return answer(std::move(path), offset, limit, context); };
  QCoro::Task<ToolResult> guarded = guard(std::move(arguments), std::move(body), false);
  ToolResult result = co_await guarded;
  co_return result;
}

QCoro::Task<ToolResult> ReadFileTool::answer(QString path, qint64 offset, qint64 limit,
                                             std::shared_ptr<ToolContext> context) {
  QCoro::Task<Outcome> reading = onWorker([path, offset, limit] { return readWindow(path, offset, limit); });
  Outcome outcome = co_await reading;
  // Failed reads leave no note, so the ledger never records a file whose text was refused.
  if (outcome.read) context->files().noteRead(path, outcome.read->size, outcome.read->fingerprint);
  co_return outcome.result;
}

ReadFileTool::Capped ReadFileTool::readCapped(QFile &in) {
  Capped capped;
  capped.sizeOnDisk = in.size();
  // One byte past the cap tells a file of exactly 4 MiB from a longer one.
  while (capped.bytes.size() <= kReadCap) {
    // The request shrinks near the end so the buffer never passes the cap by more than one byte:
    // after 16 full chunks (4,194,304 bytes) the next read asks for a single byte.
    const QByteArray chunk = in.read(std::min(kChunk, kReadCap + 1 - capped.bytes.size()));
    if (in.error() != QFileDevice::NoError) {
      // Part of a file must not be taken for the whole, so what was read before the error is
      // dropped.
      capped.bytes.clear();
      capped.error = withSystemText(u"读的时候出错了"_s, in.errorString());
      return capped;
    }
    if (chunk.isEmpty()) break;
    capped.bytes += chunk;
  }
  if (capped.bytes.size() > kReadCap) {
    capped.bytes.truncate(kReadCap);
    capped.cut = true;
  }
  return capped;
}

ReadFileTool::Outcome ReadFileTool::readWindow(const QString &path, qint64 offset, qint64 limit) {
  // Opened first, judged by what was opened: a FIFO swapped in after a
  // type check would otherwise hold the worker until a writer came.
  const OpenedFile opened = openRegularFile(path);
  switch (opened.problem) {
    case OpenedFile::Problem::none:
      break;
    case OpenedFile::Problem::missing:
      return {ToolResult::failure(u"找不到 "_s + quoted(path) + u"。"_s + siblingHint(path)), {}};
    case OpenedFile::Problem::denied:
      return {ToolResult::failure(u"读不了 "_s + quoted(path) + u"："_s + opened.reason + u"。"_s), {}};
    case OpenedFile::Problem::folder:
      return {ToolResult::failure(quoted(path) + u" 是个目录，不是文件。要看里面有什么用 list_dir。"_s), {}};
    case OpenedFile::Problem::notRegular:
      return {ToolResult::failure(quoted(path) + u" 既不是文件也不是目录。"_s), {}};
    case OpenedFile::Problem::failed:
      return {ToolResult::failure(u"读不了 "_s + quoted(path) + u"："_s + opened.reason + u"。"_s), {}};
  }

  const Capped capped = readCapped(*opened.file);
  if (!capped.error.isEmpty()) return {ToolResult::failure(u"读 "_s + quoted(path) + u" 失败："_s + capped.error + u"。"_s), {}};
  if (capped.bytes.isEmpty()) return {ToolResult::success(path + u"\t（空文件）"_s), {}};
  QByteArrayView bytes(capped.bytes);
  if (bytes.startsWith("\xEF\xBB\xBF")) bytes = bytes.sliced(3);
  // A cut through a character must not make a UTF-8 file look like another.
  if (capped.cut) bytes = bytes.first(completeUtf8Prefix(bytes));
  if (!isValidUtf8(bytes)) {
    return {ToolResult::failure(
                quoted(path) +
                u" 不是 UTF-8 文本（多半是 GBK 编码的老文件，也可能是二进制）。我不会猜着解码——猜错了你拿到的就是乱码，"
                u"然后会基于乱码去改文件。告诉用户这个文件需要另存为 UTF-8。"_s),
            {}};
  }
  Outcome outcome;
  // Set before the window is worked out, so a read whose offset lies past the last line is noted
  // too.
  outcome.read = LedgerNote{capped.sizeOnDisk, fingerprintOf(capped.bytes, capped.sizeOnDisk)};

  const QString text = QString::fromUtf8(bytes);
  // The lines are views into text, which must stay alive and unchanged until the answer is built.
  const QList<QStringView> lines = splitLines(text);
  const qint64 total = lines.size();
  offset = std::max<qint64>(offset, 1);
  if (total < offset) {
    outcome.result = ToolResult::success(path + u" 一共 "_s + QString::number(total) + u" 行，没有第 "_s +
                                         QString::number(offset) + u" 行。"_s);
    return outcome;
  }
  // Capping limit at total before adding keeps a huge limit from overflowing. With 8 lines, offset
  // 5 and limit 10, this gives 12, which the next line brings down to 8.
  qint64 end = offset + std::min(std::max<qint64>(limit, 1), total) - 1;
  end = std::min(end, total);

  // End the window before the line that would take the answer past its
  // limit; a first line too long on its own is shown cut. Padding is
  // reckoned for the widest number, so the real text is never longer.
  const int widest = digitsOf(end);
  // The 256 units held back leave room for the header and the closing notes, which the loop does
  // not count.
  const qsizetype budget = kAnswerLimit - path.size() - 256;
  qsizetype used = 0;
  std::optional<qsizetype> firstLineKept;
  for (qint64 k = offset; k <= end; ++k) {
    // The 2 stands for the tab and the line break: with numbers up to 2000, a line of 80 units
    // costs 4 + 2 + 80 = 86.
    const qsizetype cost = widest + 2 + lines[k - 1].size();
    if (used + cost <= budget) {
      used += cost;
      continue;
    }
    // Only the first line of the window can be cut. The floor of 0 covers a path so long that no
    // budget is left.
    if (k == offset) firstLineKept = std::max<qsizetype>(budget - widest - 2, 0);
    // At least one line stays in the window, so with a cut first line end equals offset and the
    // output loop below runs once.
    end = std::max(offset, k - 1);
    break;
  }

  // Measured again because end may have moved back, say from 1000 to 998, which needs one column
  // less.
  const int width = digitsOf(end);
  QString out = path + u"\t（共 "_s + QString::number(total) + u" 行"_s;
  if (end < total) out += u"，下面给第 "_s + QString::number(offset) + u"–"_s + QString::number(end) + u" 行"_s;
  out += u"）\n\n"_s;
  for (qint64 k = offset; k <= end; ++k) {
    const QStringView line = lines[k - 1];
    out += QString::number(k).rightJustified(width, u' ') + u'\t';
    if (firstLineKept) {
      const QString kept = clipAtCodeUnit(line.toString(), *firstLineKept);
      out += kept + u"\n（第 "_s + QString::number(k) + u" 行有 "_s + QString::number(line.size()) +
             u" 个字符，太长了，只给了开头 "_s + QString::number(kept.size()) + u" 个。）\n"_s;
    } else {
      out += line;
      out += u'\n';
    }
  }
  if (end < total) {
    out += u"\n（后面还有 "_s + QString::number(total - end) + u" 行，要看就带 offset: "_s + QString::number(end + 1) +
           u"）\n"_s;
  }
  // For a cut file, the line total given above counts only the part that was read.
  if (capped.cut) out += u"（文件超过 4 MiB，只读了前面这么多。）\n"_s;
  outcome.result = ToolResult::success(trimRight(out), Json{{"path", toStd(path)}, {"lines", total}});
  return outcome;
}

}  // namespace q7
