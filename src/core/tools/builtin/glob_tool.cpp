/*
 * Finds files by matching a wildcard against their paths relative to a starting folder. A call
 * reads its arguments first, passes guard as a read, and then runs find on a worker with a stop
 * flag and a deadline. There the wildcard becomes a regular expression, a bounded walk hands files
 * to a visitor, and the hits are sorted by modification time. The visitor ends the walk by
 * returning false, and the flags it sets tell find afterwards why it ended.
 */
#include "core/tools/builtin/glob_tool.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>

#include "core/util/file_worker.h"
#include "core/util/line_matcher.h"
#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

QString GlobTool::name() const { return u"glob"_s; }

QString GlobTool::description() const {
  return u"按文件名找文件，支持 `*`、`**`、`?`、`{a,b}`。不知道文件在哪、只知道大概叫什么时用，比一层层 list_dir 快。"
         u"例子：`**/*.dart`、`docs/**/*.md`、`*.{jpg,png}`。会自动跳过 .git、node_modules、build 这些目录，"
         u"结果按修改时间从新到旧。"_s;
}

Json GlobTool::inputSchema() const {
  return Json{{"type", "object"},
              {"properties",
               {{"pattern", {{"type", "string"}, {"description", "相对 path 的通配符，例如 `**/*.dart`"}}},
                {"path", {{"type", "string"}, {"description", "从哪个目录开始找"}}},
                {"limit", {{"type", "integer"}, {"description", "最多返回多少个文件，默认 100，最多 1000"}}}}},
              {"required", {"pattern", "path"}}};
}

QCoro::Task<ToolResult> GlobTool::call(Json arguments, std::shared_ptr<ToolContext>) {
  const QString pattern = requireString(arguments, "pattern");
  // Out-of-range values are pulled in, not refused: 0 becomes 1 and 5000 becomes 1000.
  const qint64 limit = std::clamp<qint64>(optionalInt(arguments, "limit", 100), 1, 1000);
  const qint64 deadline = deadlineMs_;
  Clock *clock = clock_;
  // Captures copies and not this, so the search on the other thread reads no member of the tool.
  Body body = [pattern, limit, deadline, clock](QString path) {
    return onStoppableWorker(
        [path = std::move(path), pattern, limit](const std::atomic<bool> &stop) {
          return find(path, pattern, limit, stop);
        },
        deadline, clock);
  };
  QCoro::Task<ToolResult> guarded = guard(std::move(arguments), std::move(body), false);
  ToolResult result = co_await guarded;
  co_return result;
}

ToolResult GlobTool::find(const QString &path, const QString &pattern, qint64 limit, const std::atomic<bool> &stop) {
  const QFileInfo folder(path);
  if (!folder.exists()) return ToolResult::failure(u"找不到 "_s + quoted(path) + u"。"_s + siblingHint(path));
  if (!folder.isDir()) return ToolResult::failure(quoted(path) + u" 不是目录。glob 要从一个目录开始找。"_s);

  const QString tooComplex = u"通配符 `"_s + shownArgument(pattern) + u"` 太复杂，对文件名算不过来。写简单点再试。"_s;
  std::unique_ptr<LineMatcher> compiled;
  // Compiled before the walk, so a pattern the engine refuses is answered without listing any
  // folder.
  try {
    const EcmaRegex translated = globToRegExp(pattern);
    compiled = std::make_unique<LineMatcher>(translated.pattern(), translated.flags());
  } catch (const EcmaRegexError &) {
    return ToolResult::failure(tooComplex);  // longer than the engine takes
  }
  LineMatcher &matcher = *compiled;
  struct Found {
    QDateTime modified;
    QString path;
  };
  QList<Found> found;
  bool truncated = false;
  bool gaveUp = false;
  bool stopped = false;
  const WalkTally tally = walkFiles(path, [&](const QString &file) {
    // Looked at once per file, so a stop takes effect at the next file handed over. Relaxed order
    // is enough because the flag publishes no other data.
    if (stop.load(std::memory_order_relaxed)) {
      stopped = true;
      return false;
    }
    // With path /w, the file /w/docs/a.md is matched as docs/a.md, and the anchored pattern has to
    // cover all of that.
    const LineMatcher::Outcome named = matcher.find(relativeTo(path, file));
    if (named == LineMatcher::Outcome::gaveUp) {
      gaveUp = true;
      return false;
    }
    if (named == LineMatcher::Outcome::noMatch) return true;
    const QFileInfo info(file);
    // A file deleted since it was listed is left out and the walk goes on.
    if (!info.exists()) return true;
    found.append({info.lastModified(), file});
    if (found.size() >= limit) {
      truncated = true;
      return false;
    }
    return true;
  });
  // Checked before any answer is built: after a stop or a give-up, the hits gathered so far are
  // dropped.
  if (stopped) return ToolResult::failure(u"搜索到时间了，已经停下。"_s);
  if (gaveUp) {
    // File names are short: a pattern the engine gives up on is the
    // pattern's fault, not one odd file's.
    return ToolResult::failure(tooComplex);
  }
  const QString unreadableNote =
      tally.unreadableNames == 0
          ? QString()
          : u"（"_s + unreadableNamesNote(tally.unreadableNames, u"没法比对"_s) + u"。）"_s;
  const QString limitNote = tally.stoppedAtLimit ? u"（"_s + walkLimitNote(tally) + u"。）"_s : QString();
  if (found.isEmpty()) {
    // Only what was looked at is said to hold no match.
    const QString where = tally.stoppedAtLimit ? u" 下看过的 "_s + QString::number(tally.files) + u" 个文件里"_s : u" 下"_s;
    return ToolResult::success(u"在 "_s + quoted(path) + where + u"没有匹配 `"_s + shownArgument(pattern) + u"` 的文件。"_s +
                               limitNote + unreadableNote);
  }
  // The limit cuts in walk order and the sort comes after it, so a cut list orders the hits met
  // first. Equal times keep their walk order.
  std::stable_sort(found.begin(), found.end(), [](const Found &a, const Found &b) { return a.modified > b.modified; });
  QString out = u"找到 "_s + QString::number(found.size()) + u" 个文件（pattern: `"_s + shownArgument(pattern) +
                u"`，按修改时间从新到旧）：\n\n"_s;
  for (const Found &f : found) out += f.path + u'\n';
  if (truncated) out += u"（只列了前 "_s + QString::number(limit) + u" 个。把 pattern 写具体一点再找。）\n"_s;
  out += limitNote + unreadableNote;
  return ToolResult::success(trimRight(out), Json{{"count", found.size()}});
}

}  // namespace q7
