#include "core/tools/builtin/edit_file_tool.h"

#include <QFile>

#include "core/util/file_worker.h"
#include "core/tools/builtin/write_file_tool.h"
#include "core/tools/tool_context.h"
#include "core/util/text.h"
#include "core/platform/atomic_file.h"
#include "core/platform/plain_files.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

// The edit worked out from the file as it is now, before anything changes.
struct Plan {
  std::optional<ToolResult> refusal;
  QString target;  // the path with its links followed: the file written
  QByteArray original;
  QByteArray replaced;
  qsizetype count = 0;
  qsizetype line = 1;
  bool crlf = false;
  FileState state;  // of the file as it was read
};

// Start of every occurrence in bytes, left to right, never overlapping. On
// valid UTF-8 a byte match is a character match.
QList<qsizetype> findAllBytes(QByteArrayView text, QByteArrayView part) {
  QList<qsizetype> starts;
  for (qsizetype at = text.indexOf(part); at >= 0; at = text.indexOf(part, at + part.size())) starts << at;
  return starts;
}

// Appends text, with every bare "\n" written as "\r\n" when crlf. A piece
// of the file never starts inside a "\r\n".
void appendLines(QByteArray &out, QByteArrayView text, bool crlf) {
  if (!crlf) {
    out.append(text);
    return;
  }
  for (qsizetype from = 0; from < text.size();) {
    const qsizetype cut = text.indexOf('\n', from);
    if (cut < 0) {
      out.append(text.sliced(from));
      break;
    }
    const bool paired = cut > from && text[cut - 1] == '\r';
    out.append(text.sliced(from, cut - from));
    out.append(paired ? "\n" : "\r\n");
    from = cut + 1;
  }
}

// Where each offset into the text with "\r\n" read as "\n" lies in the
// text itself; the offsets ascend.
QList<qsizetype> offsetsInto(QByteArrayView text, const QList<qsizetype> &normalized) {
  QList<qsizetype> out;
  out.reserve(normalized.size());
  qsizetype at = 0;
  qsizetype seen = 0;  // units of the normalized text before `at`
  for (const qsizetype wanted : normalized) {
    while (seen < wanted) {
      at += (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ? 2 : 1;
      ++seen;
    }
    out << at;
  }
  return out;
}

QByteArray normalizedUtf8(const QString &text) { return QString(text).replace(u"\r\n"_s, u"\n"_s).toUtf8(); }

QString numberedLine(const QList<QStringView> &lines, qsizetype k, const QString &indent) {
  return indent + QString::number(k + 1) + u'\t' + lines[k].toString();
}

}  // namespace

QString EditFileTool::name() const { return u"edit_file"_s; }

QString EditFileTool::description() const {
  return u"把文件里的一段文字换成另一段。**改代码默认用这个，别用 write_file。**`old_string` 必须在文件里只出现一次，"
         u"否则会被拒绝——出现多次时多给几行上下文让它变唯一，或者确认要全改就带 replace_all: true。"
         u"`old_string` 和 `new_string` 里**别带 read_file 的行号前缀**。换行符不用操心：文件是 CRLF 就按 CRLF 写回。"_s;
}

Json EditFileTool::inputSchema() const {
  return Json{{"type", "object"},
              {"properties",
               {{"path", {{"type", "string"}, {"description", "改哪个文件"}}},
                {"old_string", {{"type", "string"}, {"description", "要被替换掉的原文字"}}},
                {"new_string", {{"type", "string"}, {"description", "替换成什么；删除就传空串"}}},
                {"replace_all",
                 {{"type", "boolean"}, {"description", "允许替换全部出现处，默认 false（只允许唯一匹配）"}}}}},
              {"required", {"path", "old_string", "new_string"}}};
}

QCoro::Task<ToolResult> EditFileTool::call(Json arguments, std::shared_ptr<ToolContext> context) {
  std::shared_ptr<FileBackupStore> backups = backups_;
  std::shared_ptr<const FilePolicy> policy = this->policy();
  Body body = [arguments, backups, policy, context](QString path) {
    Edit edit;
    edit.oldString = requireRaw(arguments, "old_string");
    edit.newString = requireRaw(arguments, "new_string");
    const auto all = arguments.find("replace_all");
    edit.replaceAll = all != arguments.end() && all->is_boolean() && all->get<bool>();
    return answer(std::move(path), std::move(edit), backups, policy, context);
  };
  QCoro::Task<ToolResult> guarded = guard(std::move(arguments), std::move(body), true);
  ToolResult result = co_await guarded;
  co_return result;
}

QCoro::Task<ToolResult> EditFileTool::answer(QString path, Edit edit, std::shared_ptr<FileBackupStore> backups,
                                             std::shared_ptr<const FilePolicy> policy,
                                             std::shared_ptr<ToolContext> context) {
  if (edit.oldString.isEmpty()) {
    co_return ToolResult::failure(
        u"`old_string` 是空的——空串在文件里处处都匹配，没法知道你想改哪儿。把要替换掉的那段原文写进来。"_s);
  }
  if (edit.oldString == edit.newString) {
    co_return ToolResult::failure(u"`old_string` 和 `new_string` 一模一样，没什么可改的。"_s);
  }
  std::optional<QString> known;
  if (const std::optional<FileTouch> record = context->files().recordFor(path)) known = record->hash;

  QCoro::Task<Plan> planning = onWorker([path, edit, known, policy] {
    Plan plan;
    // Opened first and judged by what was opened: a FIFO swapped in after
    // a type check must not hold the worker.
    const OpenedFile opened = openRegularFile(path);
    switch (opened.problem) {
      case OpenedFile::Problem::none:
        break;
      case OpenedFile::Problem::missing:
        plan.refusal = ToolResult::failure(u"找不到 "_s + quoted(path) + u"，没得改。"_s + siblingHint(path));
        return plan;
      case OpenedFile::Problem::denied:
        plan.refusal = ToolResult::failure(u"没有权限读 "_s + quoted(path) + u"（"_s + opened.reason + u"），改不了。"_s);
        return plan;
      case OpenedFile::Problem::folder:
        plan.refusal = ToolResult::failure(quoted(path) + u" 是个目录，不是文件。"_s);
        return plan;
      case OpenedFile::Problem::notRegular:
        plan.refusal = ToolResult::failure(quoted(path) + u" 既不是文件也不是目录。"_s);
        return plan;
      case OpenedFile::Problem::failed:
        throw FileSystemException(opened.reason);
    }
    // The file opened must be the one the policy passes now: a link put at
    // the path after the call was judged may lead into a system folder.
    const std::optional<QString> target = realizeOnDisk(path);
    const FileState there = target ? entryStateOf(*target) : FileState{};
    if (!target || policy->refuseWrite(*target) || there.link || there.device != opened.state.device ||
        there.inode != opened.state.inode) {
      plan.refusal = ToolResult::failure(pathChangedRefusal(path));
      return plan;
    }
    plan.target = *target;
    if (opened.state.size > kSizeLimit) {
      plan.refusal = ToolResult::failure(quoted(path) + u" 有 "_s + QString::number(opened.state.size) +
                                         u" 字节，超过 64 MiB，太大了，edit_file 不改这么大的文件。告诉用户。"_s);
      return plan;
    }
    if (isReadOnlyFile(path)) {
      plan.refusal = ToolResult::failure(readOnlyRefusal(path));
      return plan;
    }
    plan.state = opened.state;
    plan.original = opened.file->readAll();
    if (opened.file->error() != QFileDevice::NoError) throw FileSystemException(opened.file->errorString());
    if (known && fingerprintOf(plan.original, opened.state.size) != *known) {
      plan.refusal = ToolResult::failure(
          quoted(path) +
          u" 在你上次读/写之后变过（指纹对不上）。先用 read_file 重新读一遍再改，别把没看见的改动覆盖掉。"_s);
      return plan;
    }
    // Worked in UTF-8 bytes, never as a decoded copy: the file in, the new
    // content out, and for a CRLF file one copy with bare line feeds.
    QByteArrayView bytes(plan.original);
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes = bytes.sliced(3);
    if (!isValidUtf8(bytes)) {
      plan.refusal = ToolResult::failure(quoted(path) + u" 不是 UTF-8 文本，改不了。别硬来，告诉用户。"_s);
      return plan;
    }
    plan.crlf = bytes.contains("\r\n");
    QByteArray normalized;
    if (plan.crlf) normalized = bytes.toByteArray().replace("\r\n", "\n");
    const QByteArrayView text = plan.crlf ? QByteArrayView(normalized) : bytes;
    const QByteArray part = normalizedUtf8(edit.oldString);
    const QByteArray replacement = normalizedUtf8(edit.newString);

    const QList<qsizetype> positions = findAllBytes(text, part);
    if (positions.isEmpty() || (positions.size() > 1 && !edit.replaceAll)) {
      // Only a refusal pays for a decoded copy.
      const QString decoded = QString::fromUtf8(text);
      const QString oldText = QString::fromUtf8(part);
      plan.refusal = ToolResult::failure(
          positions.isEmpty()
              ? notFoundMessage(path, decoded, oldText)
              : ambiguousMessage(path, decoded, positions.size(), findAll(decoded, oldText)));
      return plan;
    }
    const QList<qsizetype> targets = edit.replaceAll ? positions : positions.first(1);
    plan.line = 1 + text.first(targets.first()).count('\n');
    // The pieces between the occurrences are cut from the file itself, so
    // the copy with bare line feeds goes before the new content is built.
    QList<qsizetype> bounds;
    for (const qsizetype at : targets) bounds << at << at + part.size();
    if (plan.crlf) bounds = offsetsInto(bytes, bounds);
    normalized = QByteArray();
    QByteArray result;
    result.reserve(bytes.size() + targets.size() * (replacement.size() - part.size()) * (plan.crlf ? 2 : 1));
    qsizetype from = 0;
    for (qsizetype k = 0; k < bounds.size(); k += 2) {
      appendLines(result, bytes.sliced(from, bounds[k] - from), plan.crlf);
      appendLines(result, replacement, plan.crlf);
      from = bounds[k + 1];
    }
    appendLines(result, bytes.sliced(from), plan.crlf);
    if (result == bytes) {
      plan.refusal = ToolResult::failure(u"改完之后内容没变——检查一下 `new_string`。"_s);
      return plan;
    }
    plan.count = targets.size();
    plan.replaced = std::move(result);
    return plan;
  });
  Plan plan = co_await planning;
  if (plan.refusal) co_return *plan.refusal;

  std::optional<FileBackup> backup;
  try {
    QCoro::Task<std::optional<FileBackup>> copying = backups->backup(path);
    backup = co_await copying;
  } catch (const std::exception &e) {
    co_return ToolResult::failure(u"要改 "_s + quoted(path) + u"，但备份失败（"_s + fileSystemMessage(e) +
                                  u"），所以没动它。"_s);
  }

  // In place: the same inode keeps hard links, owner and bind mounts. A
  // write that fails partway puts the old bytes back; the backup is there
  // should that fail too.
  const QString target = plan.target;
  const QByteArray original = plan.original;
  const QByteArray replaced = plan.replaced;
  const FileState seen = plan.state;
  struct Written {
    std::optional<QString> failure;
    bool changedMeanwhile = false;
    bool halfWritten = false;  // cut short and the old bytes could not be put back
  };
  QCoro::Task<Written> writing = onWorker([path, target, original, replaced, seen] {
    // The last look, just before the file is cut: a change since it was
    // read (an append while the backup was taken) must not be lost.
    if (std::optional<QString> changed = unchangedSince(target, seen)()) {
      return Written{changedMeanwhileRefusal(path), true, false};
    }
    // Only the very file that was read and judged is cut.
    const std::optional<InPlaceFailure> failed = writeFileInPlace(target, replaced, seen);
    if (!failed) return Written{};
    const bool restored = !failed->touched || !writeFileInPlace(target, original, seen);
    return Written{failed->reason, false, !restored};
  });
  const Written written = co_await writing;
  if (written.changedMeanwhile) co_return ToolResult::failure(*written.failure);
  if (written.failure) {
    QString out = u"写 "_s + quoted(path) + u" 失败："_s + *written.failure;
    if (written.halfWritten && backup) {
      out += u"。文件可能只写了一半，原来的内容在备份 "_s + quoted(backup->path) + u" 里"_s;
    }
    co_return ToolResult::failure(out);
  }
  context->files().noteWrite(path, replaced.size(), fingerprintOf(replaced, replaced.size()));
  QString out = u"已改 "_s + quoted(path) + u"：替换了 "_s + QString::number(plan.count) + u" 处，第一处在第 "_s +
                QString::number(plan.line) + u" 行"_s;
  if (plan.crlf) out += u"（文件是 CRLF 换行，已按原样写回）"_s;
  co_return ToolResult::success(out + u"。"_s, Json{{"path", toStd(path)}, {"replacements", plan.count}});
}

QList<qsizetype> EditFileTool::findAll(QStringView text, QStringView part) {
  QList<qsizetype> starts;
  if (part.isEmpty()) return starts;
  for (qsizetype at = text.indexOf(part); at >= 0; at = text.indexOf(part, at + part.size())) starts << at;
  return starts;
}

QString EditFileTool::ambiguousMessage(const QString &path, const QString &text, qsizetype count,
                                       const QList<qsizetype> &positions) {
  QString out = u"`old_string` 在 "_s + quoted(path) + u" 里出现了 "_s + QString::number(count) +
                u" 次，不确定你想改哪个，所以没动。\n两个办法：多带几行上下文让它变唯一；或者确认全都要改，带 replace_all: true。\n"_s;
  const QList<QStringView> lines = splitLines(text);
  for (qsizetype p = 0; p < std::min<qsizetype>(3, positions.size()); ++p) {
    const qsizetype c = QStringView(text).first(positions[p]).count(u'\n');
    out += u"第 "_s + QString::number(c + 1) + u" 行附近：\n"_s;
    QStringList shown;
    for (qsizetype k = std::max<qsizetype>(c - 2, 0); k < std::min<qsizetype>(c + 3, lines.size()); ++k) {
      shown << numberedLine(lines, k, u"  "_s);
    }
    out += shown.join(u'\n') + u'\n';
  }
  if (count > 3) out += u"（还有 "_s + QString::number(count - 3) + u" 处没列。）\n"_s;
  return out;
}

QString EditFileTool::notFoundMessage(const QString &path, const QString &text, const QString &part) {
  QString out = quoted(path) +
                u" 里找不到这段原文。这不是\"文件不存在\"，是文字对不上——多半是缩进、空行或者换行符不一样。\n"_s;
  const QString trimmed = trim(part);
  if (!trimmed.isEmpty() && trimmed != part && text.contains(trimmed)) {
    return out + u"提示：去掉首尾空白之后能在文件里找到，说明差在缩进或者空行上。先用 read_file 看一眼那段的确切样子再改。\n"_s;
  }
  std::optional<QString> anchor;
  for (const QString &line : part.split(u'\n')) {
    if (!trim(line).isEmpty()) {
      anchor = trim(line);
      break;
    }
  }
  QStringList hits;
  if (anchor) {
    const QList<QStringView> lines = splitLines(text);
    for (qsizetype a = 0; a < lines.size() && hits.size() < 6; ++a) {
      if (!lines[a].contains(*anchor)) continue;
      QStringList shown;
      for (qsizetype k = std::max<qsizetype>(a - 1, 0); k < std::min<qsizetype>(a + 2, lines.size()); ++k) {
        shown << numberedLine(lines, k, u"    "_s);
      }
      hits << u"  第 "_s + QString::number(a + 1) + u" 行附近：\n"_s + shown.join(u'\n');
    }
  }
  if (hits.isEmpty()) return out + u"先 read_file 把那个文件看一遍，照着原文复制。"_s;
  return out + u"文件里和 "_s + quoted(*anchor) + u" 沾边的行：\n"_s + hits.join(u'\n') + u'\n';
}

}  // namespace q7
