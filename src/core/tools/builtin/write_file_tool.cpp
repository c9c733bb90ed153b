#include "core/tools/builtin/write_file_tool.h"

#include <QFileInfo>

#include <filesystem>
#include <system_error>

#include "core/util/file_worker.h"
#include "core/tools/tool_context.h"
#include "core/util/text.h"
#include "core/platform/plain_files.h"

using namespace Qt::StringLiterals;

namespace q7 {

QString readOnlyRefusal(const QString &path) {
  return FileToolBase::quoted(path) + u" 是只读文件，我没动它。真要改，先请用户去掉它的只读属性。"_s;
}

QString changedMeanwhileRefusal(const QString &path) {
  return FileToolBase::quoted(path) +
         u" 在要写进去的前一刻又被别的程序改了（大小或修改时间变了），这次没写。先用 read_file 重新读一遍再来，"
         u"别把刚出现的改动覆盖掉。"_s;
}

QString pathChangedRefusal(const QString &path) {
  return FileToolBase::quoted(path) +
         u" 在检查过之后、写进去之前被换了地方：那里冒出了一个符号链接，或者它所在的目录被换掉了，"
         u"写下去就不是检查过的那个位置。这次没写。先用 list_dir 看看那里现在是什么，再决定要不要重来。"_s;
}

std::function<std::optional<QString>()> unchangedSince(const QString &path, const FileState &seen) {
  return [path, seen]() -> std::optional<QString> {
    if (fileStateOf(path) == seen) return std::nullopt;
    return changedMeanwhileRefusal(path);
  };
}

BeforeWrite lookBeforeWrite(const QString &path, bool createParents, const QString &missingParent,
                            const FilePolicy &policy) {
  BeforeWrite before;
  if (const std::optional<QString> parent = FileToolBase::parentOf(path); parent && !QFileInfo(*parent).exists()) {
    if (!createParents) {
      before.refusal = ToolResult::failure(FileToolBase::quoted(*parent) + missingParent);
      return before;
    }
    std::error_code error;
    std::filesystem::create_directories(QFile::encodeName(*parent).toStdString(), error);
    if (error) {
      before.refusal = ToolResult::failure(u"建不了目录 "_s + FileToolBase::quoted(*parent) + u"："_s +
                                           QString::fromLocal8Bit(error.message().c_str()));
      return before;
    }
  }
  const std::optional<QString> target = realizeOnDisk(path);
  if (!target) {
    before.refusal = ToolResult::failure(linkLoopRefusal(path));
    return before;
  }
  // The call was judged by where the path led then; a link made since may
  // lead elsewhere.
  if (policy.refuseWrite(*target)) {
    before.refusal = ToolResult::failure(pathChangedRefusal(path));
    return before;
  }
  before.target = *target;
  before.folder = fileStateOf(FileToolBase::parentOf(before.target).value_or(u"/"_s));
  before.entry = entryStateOf(before.target);
  // A followed path ends in no link; one there now appeared a moment ago.
  if (before.entry.link) {
    before.refusal = ToolResult::failure(pathChangedRefusal(path));
    return before;
  }
  const QFileInfo info(before.target);
  if (info.isDir()) {
    before.refusal = ToolResult::failure(FileToolBase::quoted(path) + u" 是个目录，写不了。"_s);
    return before;
  }
  before.exists = before.entry.exists;
  if (before.exists && !before.entry.regular) {
    // A FIFO would hang the backup copy; a device is no file of the user's.
    before.refusal = ToolResult::failure(FileToolBase::quoted(path) + u" 既不是文件也不是目录。"_s);
    return before;
  }
  if (before.exists && isReadOnlyFile(before.target)) {
    before.refusal = ToolResult::failure(readOnlyRefusal(path));
    return before;
  }
  return before;
}

std::function<std::optional<QString>(const RenameSite &)> unchangedSince(const QString &path,
                                                                          const BeforeWrite &before) {
  return [path, folder = before.folder, entry = before.entry](const RenameSite &site) -> std::optional<QString> {
    if (site.folder.device != folder.device || site.folder.inode != folder.inode || site.entry.link)
      return pathChangedRefusal(path);
    if (site.entry != entry) return changedMeanwhileRefusal(path);
    return std::nullopt;
  };
}

QString fileSystemMessage(const std::exception &error) {
  if (const auto *q7Error = dynamic_cast<const Q7Error *>(&error)) return q7Error->message();
  return QString::fromLocal8Bit(error.what());
}

QString WriteFileTool::name() const { return u"write_file"_s; }

QString WriteFileTool::description() const {
  return u"写一个文本文件（整个覆盖）。改一个已有文件里的**小部分**时用 edit_file，别用这个——整个重写会把文件里你没看见的部分也抹掉。"
         u"目录不存在时要显式带 create_parents: true，这是故意的：写错一个字母就凭空造出一棵目录树，比失败一次烦人得多。"
         u"覆盖已有文件会自动备份，备份位置会告诉你。"_s;
}

Json WriteFileTool::inputSchema() const {
  return Json{{"type", "object"},
              {"properties",
               {{"path", {{"type", "string"}, {"description", "写到哪个文件"}}},
                {"content", {{"type", "string"}, {"description", "文件的完整内容"}}},
                {"create_parents", {{"type", "boolean"}, {"description", "父目录不存在时自动创建，默认 false"}}}}},
              {"required", {"path", "content"}}};
}

QCoro::Task<ToolResult> WriteFileTool::call(Json arguments, std::shared_ptr<ToolContext> context) {
  std::shared_ptr<FileBackupStore> backups = backups_;
  std::shared_ptr<const FilePolicy> policy = this->policy();
  // The content is read after the path, so a missing path is named first.
  Body body = [arguments, backups, policy, context](QString path) {
    const QString content = requireRaw(arguments, "content");
    const auto parents = arguments.find("create_parents");
    const bool createParents = parents != arguments.end() && parents->is_boolean() && parents->get<bool>();
    return answer(std::move(path), content, createParents, backups, policy, context);
  };
  QCoro::Task<ToolResult> guarded = guard(std::move(arguments), std::move(body), true);
  ToolResult result = co_await guarded;
  co_return result;
}

QCoro::Task<ToolResult> WriteFileTool::answer(QString path, QString content, bool createParents,
                                              std::shared_ptr<FileBackupStore> backups,
                                              std::shared_ptr<const FilePolicy> policy,
                                              std::shared_ptr<ToolContext> context) {
  struct Looked {
    BeforeWrite before;
    QString fingerprint;  // of the existing file, taken after its state
  };
  QCoro::Task<Looked> looking = onWorker([path, createParents, policy] {
    Looked looked{lookBeforeWrite(path, createParents,
                                  u" 这个目录不存在。如果确实要建，重新调一次并带上 create_parents: true；"
                                  u"如果是路径写错了，先改对再来。"_s,
                                  *policy),
                  {}};
    if (!looked.before.refusal && looked.before.exists) looked.fingerprint = fileFingerprint(looked.before.target);
    return looked;
  });
  const Looked looked = co_await looking;
  const BeforeWrite &before = looked.before;
  if (before.refusal) co_return *before.refusal;

  if (before.exists) {
    const std::optional<FileTouch> known = context->files().recordFor(path);
    if (known && known->hash != looked.fingerprint) {
      co_return ToolResult::failure(
          quoted(path) +
          u" 在你上次读/写之后变过（指纹对不上）。先用 read_file 重新读一遍再写，别把没看见的改动覆盖掉。"_s);
    }
  }

  std::optional<FileBackup> backup;
  if (before.exists) {
    try {
      QCoro::Task<std::optional<FileBackup>> copying = backups->backup(path);
      backup = co_await copying;
    } catch (const std::exception &e) {
      co_return ToolResult::failure(u"要覆盖 "_s + quoted(path) + u"，但备份失败（"_s + fileSystemMessage(e) +
                                    u"），所以没动它。告诉用户这件事，让他自己决定。"_s);
    }
  }

  const QByteArray bytes = content.toUtf8();
  // One more look just before the file is replaced: a program that
  // appended while the old content was checked and copied must not lose
  // its lines under an ok answer.
  QCoro::Task<std::optional<WriteFailure>> writing = onWorker(
      [path, bytes, before] { return replaceFile(before.target, bytes, {unchangedSince(path, before), {}}); });
  const std::optional<WriteFailure> failed = co_await writing;
  if (failed && failed->changedMeanwhile) co_return ToolResult::failure(failed->reason);
  if (failed) {
    QString out = u"写 "_s + quoted(path) + u" 失败："_s + failed->reason;
    if (failed->partial && backup) out += u"。文件可能只写了一半，原来的内容在备份 "_s + quoted(backup->path) + u" 里"_s;
    co_return ToolResult::failure(out);
  }
  context->files().noteWrite(path, bytes.size(), fingerprintOf(bytes, bytes.size()));

  QString out = (before.exists ? u"已覆盖"_s : u"已写入"_s) + u' ' + quoted(path) + u"（"_s +
                QString::number(bytes.size()) + u" 字节，"_s + QString::number(splitLines(content).size()) + u" 行）"_s;
  if (backup) {
    out += u"\n原来的那份备份在 "_s + quoted(backup->path);
    // The file is written: trimming old copies cannot undo that, so its
    // failure is logged instead of reported as the write's.
    try {
      QCoro::Task<int> pruning = backups->prune();
      const int pruned = co_await pruning;
      if (pruned > 0) out += u"（顺手清掉了 "_s + QString::number(pruned) + u" 个更老的备份）"_s;
    } catch (const std::exception &e) {
      context->log(u"备份清理失败："_s + fileSystemMessage(e));
    }
  }
  co_return ToolResult::success(out, Json{{"path", toStd(path)}});
}

}  // namespace q7
