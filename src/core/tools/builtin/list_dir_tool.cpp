/*
 * Lists one folder, without descending, as rows of kind, size, time and name. The call hands guard
 * a body that runs list on a worker, where the blocking file access happens. There the path is
 * checked, entries are read up to the limit, and only the rows kept are sorted and formatted. A
 * shortened list therefore holds the first entries read, not the first by name.
 */
#include "core/tools/builtin/list_dir_tool.h"


#include <algorithm>

#include "core/util/errno_clause.h"
#include "core/util/file_worker.h"
#include "core/util/errors.h"
#include "core/util/json.h"
#include "core/util/text.h"
#include "core/platform/plain_files.h"

using namespace Qt::StringLiterals;

namespace q7 {

QString ListDirTool::name() const { return u"list_dir"_s; }

QString ListDirTool::description() const {
  return u"列一个目录里有什么。不知道文件叫什么、或者路径被拒了想看看附近有什么时用。只列这一层，不递归。"
         u"返回里带类型、大小和修改时间。"_s;
}

Json ListDirTool::inputSchema() const {
  return Json{{"type", "object"},
              {"properties",
               {{"path", {{"type", "string"}, {"description", "目录路径"}}},
                {"limit", {{"type", "integer"}, {"description", "最多列多少条，默认 200"}}}}},
              {"required", {"path"}}};
}

QCoro::Task<ToolResult> ListDirTool::call(Json arguments, std::shared_ptr<ToolContext>) {
  // At least 1: with 0 the loop in list would stop before its first row, and a full folder would
  // be reported as empty.
  const qint64 limit = std::clamp<qint64>(optionalInt(arguments, "limit", kDefaultLimit), 1, kMaxLimit);
  // The path is moved and the limit copied into the worker's function, so it refers to nothing
  // that belongs to this coroutine.
  Body body = [limit](QString path) { return onWorker([path = std::move(path), limit] { return list(path, limit); }); };
  QCoro::Task<ToolResult> guarded = guard(std::move(arguments), std::move(body), false);
  ToolResult result = co_await guarded;
  co_return result;
}

ToolResult ListDirTool::list(const QString &path, qint64 limit) {
  const QFileInfo folder(path);
  if (!folder.exists()) return ToolResult::failure(u"找不到 "_s + quoted(path) + u"。"_s + siblingHint(path));
  if (folder.isFile()) return ToolResult::failure(quoted(path) + u" 是个文件，不是目录。看内容用 read_file。"_s);
  // Reached by what exists but is neither file nor folder, such as a named pipe.
  if (!folder.isDir()) return ToolResult::failure(quoted(path) + u" 既不是文件也不是目录。"_s);

  QList<Row> rows;
  bool truncated = false;
  qint64 unreadable = 0;
  FolderListing entries(path);
  if (const std::optional<int> error = entries.error()) {
    return ToolResult::failure(u"列不了 "_s + quoted(path) + u"："_s + errnoClause(*error, u"opendir"));
  }
  // Keeps the root right: "/" stays "/", while "/home" becomes "/home/".
  const QString prefix = path.endsWith(u'/') ? path : path + u'/';
  FolderEntry entry;
  while (entries.next(entry)) {
    // Counted before the limit is checked, so names that can't be listed take no place from those
    // that can.
    if (!entry.readable) {
      ++unreadable;
      continue;
    }
    // Checked only once a further readable entry is in hand: with a limit of 200, a folder of
    // exactly 200 is complete, and the 201st marks the list as cut.
    if (rows.size() >= limit) {
      truncated = true;
      break;
    }
    rows.append(Row::of(QFileInfo(prefix + entry.name), entry.special));
  }
  // Built after the loop because its wording depends on truncated: when reading stopped early, the
  // count is only a lower bound.
  const QString unreadableNote =
      u"（另有 "_s + QString::number(unreadable) + (truncated ? u" 个以上"_s : u" 个"_s) +
      u"条目的名字不是 UTF-8（多半是从 zip 里解出来的 GBK 文件名），没法用路径指到它们，所以没列；"
      u"要用它们得先让用户把名字改成 UTF-8。）"_s;
  if (rows.isEmpty()) {
    if (unreadable > 0) return ToolResult::success(quoted(path) + u" 里没有能列出来的条目。"_s + unreadableNote);
    return ToolResult::success(quoted(path) + u" 是空的。"_s);
  }

  // Folders come first, links to folders among them, then names without regard to case. Being
  // stable, the sort leaves "README" and "readme" in the order they were read.
  std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
    if (a.directory != b.directory) return a.directory;
    return codeUnitLess(a.name.toLower(), b.name.toLower());
  });
  QString out = path + u"（"_s + QString::number(rows.size()) + u" 项"_s;
  if (truncated) out += u"，只列了前面这些"_s;
  out += u"）\n\n"_s;
  bool escaped = false;
  for (const Row &row : rows) {
    out += row.format() + u'\n';
    escaped = escaped || Row::shownName(row.name) != row.name;
  }
  if (truncated) out += u"（还有更多没列，用 limit 调大，或者换个更具体的目录。）\n"_s;
  if (escaped)
    out += u"（带双引号的名字里有换行之类的控制字符，按 JSON 字符串的写法转义了；用它的路径时照 JSON 转义写。）\n"_s;
  if (unreadable > 0) out += unreadableNote;
  return ToolResult::success(trimRight(out), Json{{"path", toStd(path)}});
}

ListDirTool::Row ListDirTool::Row::of(const QFileInfo &entry, FolderEntry::Special special) {
  Row row;
  row.name = baseName(entry.filePath());
  row.link = entry.isSymbolicLink();
  // A link is shown as a link whatever it leads to, so the special kind is dropped.
  row.special = row.link ? FolderEntry::Special::none : special;
  // isDir and exists follow a link to its target; a dangling link is
  // neither a folder nor has a status.
  row.directory = entry.isDir();
  if (entry.exists()) {
    row.modified = entry.lastModified();
    // A folder keeps no size, and format prints 0 for it, as it does for a dangling link.
    if (!row.directory) row.size = entry.size();
  }
  return row;
}

QString ListDirTool::Row::format() const {
  // The order decides: a link to a folder has directory set too, and would show as a folder if
  // that were asked first.
  const QString kind = link                                         ? u"[链接]"_s
                       : special == FolderEntry::Special::fifo    ? u"[管道]"_s
                       : special == FolderEntry::Special::socket  ? u"[套接字]"_s
                       : special == FolderEntry::Special::device  ? u"[设备]"_s
                       : directory                                 ? u"[目录]"_s
                                                                   : u"[文件]"_s;
  // Sixteen blanks are as wide as a stamp, so the names stay in line when there is no time.
  const QString when = modified ? stamp(*modified) : QString(16, u' ');
  // The size is padded to 10 places but never cut; a file of 10,000,000,000 bytes pushes its row
  // one place to the right.
  return kind + u' ' + QString::number(size.value_or(0)).rightJustified(10, u' ') + u"  "_s + when + u"  "_s +
         shownName(name);
}

QString ListDirTool::Row::shownName(const QString &name) {
  // A line feed in a name would otherwise break one row into two.
  const bool control = std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
  if (!control) return name;
  return fromStd(dumpJson(Json(toStd(name))));
}

QString ListDirTool::Row::stamp(const QDateTime &time) { return time.toLocalTime().toString(u"yyyy-MM-dd HH:mm"_s); }

}  // namespace q7
