#include "core/tools/builtin/edit_file_tool.h"

#include <QFile>

#include "core/tools/tool_context.h"
#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

// The edit worked out from the file as it is now, before anything changes.
struct Plan {
  qsizetype count = 0;
  qsizetype line = 1;
  bool crlf = false;   // the file has CRLF line breaks
  bool cr = false;     // the file has lone CR line breaks
  bool mixed = false;  // more than one kind of break
};

// Start of every occurrence in bytes, left to right, never overlapping. On
// valid UTF-8 a byte match is a character match.
QList<qsizetype> findAllBytes(QByteArrayView text, QByteArrayView part) {
  QList<qsizetype> starts;
  for (qsizetype at = text.indexOf(part); at >= 0; at = text.indexOf(part, at + part.size())) starts << at;
  return starts;
}

// Appends new text (its breaks already bare "\n"), every break written as
// `lineBreak`.
void appendLines(QByteArray &out, QByteArrayView text, QByteArrayView lineBreak) {
  if (lineBreak == "\n") {
    out.append(text);
    return;
  }
  for (qsizetype from = 0; from < text.size();) {
    const qsizetype cut = text.indexOf('\n', from);
    if (cut < 0) {
      out.append(text.sliced(from));
      break;
    }
    out.append(text.sliced(from, cut - from));
    out.append(lineBreak);
    from = cut + 1;
  }
}

// Where each offset into the text with every break read as "\n" lies in
// the text itself; the offsets ascend.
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

// "\r\n" and a lone "\r" read as "\n": how a file's lines are searched, so
// a passage of several lines matches whatever breaks the file uses.
QByteArray bareBreaks(QByteArrayView text) {
  QByteArray out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out.append(text[i]);
      continue;
    }
    out.append('\n');
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

QByteArray normalizedUtf8(const QString &text) { return bareBreaks(text.toUtf8()); }

// The break at `at` or after it ("\r\n", "\r" or "\n"); empty when none.
QByteArrayView breakFrom(QByteArrayView text, qsizetype at) {
  for (qsizetype i = at; i < text.size(); ++i) {
    if (text[i] == '\n') return "\n";
    if (text[i] == '\r') return i + 1 < text.size() && text[i + 1] == '\n' ? QByteArrayView("\r\n") : "\r";
  }
  return {};
}

// The break before `at`; empty when none.
QByteArrayView breakBefore(QByteArrayView text, qsizetype at) {
  for (qsizetype i = at - 1; i >= 0; --i) {
    if (text[i] == '\r') return "\r";
    if (text[i] == '\n') return i > 0 && text[i - 1] == '\r' ? QByteArrayView("\r\n") : "\n";
  }
  return {};
}

// The line break new text at `at` gets: that of the line it lands in (the
// first break from there on), or of the line before when it lands on the
// last line; a file with several kinds keeps them all.
QByteArrayView breakAt(QByteArrayView text, qsizetype at) {
  QByteArrayView found = breakFrom(text, at);
  if (found.isEmpty()) found = breakBefore(text, at);
  return found.isEmpty() ? QByteArrayView("\n") : found;
}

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
  // The flow's words where an edit says its own: it changes a file that
  // is there, never makes one.
  WriteWords words = wholeFileWords();
  const auto missing = [](const QString &path) { return u"找不到 "_s + quoted(path) + u"，没得改。"_s + siblingHint(path); };
  words.missingFolder = [missing](const QString &path, const QString &) { return missing(path); };
  words.missingFile = missing;
  words.folder = [](const QString &path) { return quoted(path) + u" 是个目录，不是文件。"_s; };
  words.openDenied = [](const QString &path, const QString &reason) {
    return u"改不了 "_s + quoted(path) + u"：读它时"_s + reason + u"。"_s;
  };
  words.openFailed = [](const QString &path, const QString &reason) {
    return u"改不了 "_s + quoted(path) + u"：打开它时"_s + reason + u"。"_s;
  };
  words.readFailed = [](const QString &path, const QString &reason) {
    return u"改不了 "_s + quoted(path) + u"：读它时出错了（"_s + reason + u"）。"_s;
  };
  words.noDescriptor = [](const QString &path) {
    return u"改不了 "_s + quoted(path) + u"：打开之后拿不到可以交给备份的句柄。"_s;
  };
  words.changedSinceSeen = [](const QString &path) {
    return quoted(path) +
           u" 在你上次读/写之后变过（指纹对不上）。先用 read_file 重新读一遍再改，别把没看见的改动覆盖掉。"_s;
  };
  words.backupFailed = [](const QString &path, const QString &reason) {
    return u"要改 "_s + quoted(path) + u"，但备份失败（"_s + reason + u"），所以没动它。"_s;
  };

  // Filled on the worker, read once the write is done.
  auto plan = std::make_shared<Plan>();
  ModelFileWrite request;
  request.path = path;
  request.existingOnly = true;
  request.words = std::move(words);
  request.shape = [path, edit, plan](const OldFile *old) -> NewContent {
    const auto refuse = [](const QString &text) { return NewContent{text, {}, {}}; };
    if (old->state.size > kSizeLimit) {
      return refuse(quoted(path) + u" 有 "_s + QString::number(old->state.size) +
                    u" 字节，超过 64 MiB，太大了，edit_file 不改这么大的文件。告诉用户。"_s);
    }
    QByteArray original = old->file.readAll();
    if (old->file.error() != QFileDevice::NoError)
      return refuse(u"改不了 "_s + quoted(path) + u"：读它时出错了（"_s + old->file.errorString() + u"）。"_s);
    // Worked in UTF-8 bytes, never as a decoded copy: the file in, the new
    // content out, and for a file with CRLF breaks one copy with bare line
    // feeds to search in. Only the replaced passages change: a BOM and
    // every byte between the passages are copied as they are.
    const QByteArrayView whole(original);
    const qsizetype bom = whole.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    const QByteArrayView bytes = whole.sliced(bom);
    if (!isValidUtf8(bytes)) return refuse(quoted(path) + u" 不是 UTF-8 文本，改不了。别硬来，告诉用户。"_s);
    const qsizetype pairs = bytes.count("\r\n");
    const qsizetype returns = bytes.count('\r') - pairs;
    const qsizetype feeds = bytes.count('\n') - pairs;
    plan->crlf = pairs > 0;
    plan->cr = returns > 0;
    plan->mixed = int(pairs > 0) + int(returns > 0) + int(feeds > 0) > 1;
    const bool rewritten = plan->crlf || plan->cr;
    QByteArray normalized;
    if (rewritten) normalized = bareBreaks(bytes);
    const QByteArrayView text = rewritten ? QByteArrayView(normalized) : bytes;
    const QByteArray part = normalizedUtf8(edit.oldString);
    const QByteArray replacement = normalizedUtf8(edit.newString);

    const QList<qsizetype> positions = findAllBytes(text, part);
    if (positions.isEmpty() || (positions.size() > 1 && !edit.replaceAll)) {
      // Only a refusal pays for a decoded copy.
      const QString decoded = QString::fromUtf8(text);
      const QString oldText = QString::fromUtf8(part);
      return refuse(positions.isEmpty()
                        ? notFoundMessage(path, decoded, oldText)
                        : ambiguousMessage(path, decoded, positions.size(), findAll(decoded, oldText)));
    }
    const QList<qsizetype> targets = edit.replaceAll ? positions : positions.first(1);
    plan->line = 1 + text.first(targets.first()).count('\n');
    // The pieces between the occurrences are cut from the file itself, so
    // the copy with bare line feeds goes before the new content is built.
    QList<qsizetype> bounds;
    for (const qsizetype at : targets) bounds << at << at + part.size();
    if (rewritten) bounds = offsetsInto(bytes, bounds);
    normalized = QByteArray();
    QByteArray result;
    result.reserve(whole.size() + targets.size() * (replacement.size() * (plan->crlf ? 2 : 1) - part.size()));
    result.append(whole.first(bom));
    qsizetype from = 0;
    for (qsizetype k = 0; k < bounds.size(); k += 2) {
      result.append(bytes.sliced(from, bounds[k] - from));
      appendLines(result, replacement, rewritten ? breakAt(bytes, bounds[k]) : QByteArrayView("\n"));
      from = bounds[k + 1];
    }
    result.append(bytes.sliced(from));
    if (result == whole) return refuse(u"改完之后内容没变——检查一下 `new_string`。"_s);
    plan->count = targets.size();
    // A new file renamed over the old one, so a kill at any moment leaves
    // the old content or the new, never a file cut short; mode and owner
    // are kept. Only where the folder takes no new file is the file written
    // in place, and an in-place write cut short gets the old bytes back.
    return NewContent{std::nullopt, std::move(result), std::move(original)};
  };
  QCoro::Task<ModelFileWritten> writing = writeModelFile(std::move(request), writeServices(policy, backups, context));
  const ModelFileWritten written = co_await writing;
  if (written.refusal) co_return ToolResult::failure(*written.refusal);
  QString out = u"已改 "_s + quoted(written.landing.path) + u"：替换了 "_s + QString::number(plan->count) +
                u" 处，第一处在第 "_s + QString::number(plan->line) + u" 行"_s;
  if (plan->mixed && !plan->cr)
    out += u"（文件里 CRLF 和 LF 换行混着用，只换了那几处，别的行原样没动）"_s;
  else if (plan->mixed)
    out += u"（文件里几种换行混着用，只换了那几处，别的行原样没动）"_s;
  else if (plan->crlf)
    out += u"（文件是 CRLF 换行，已按原样写回）"_s;
  else if (plan->cr)
    out += u"（文件是只用 CR 的换行，已按原样写回）"_s;
  out += u"。"_s + written.landing.note;
  if (written.inPlace) out += inPlaceNote(written.backup ? written.backup->path : QString());
  if (written.pruned > 0) out += u"\n（顺手清掉了 "_s + QString::number(written.pruned) + u" 个更老的备份）"_s;
  co_return ToolResult::success(out, Json{{"path", toStd(written.landing.path)}, {"replacements", plan->count}});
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
