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

namespace {

// What the disk says before anything is changed.
struct Before {
  std::optional<ToolResult> refusal;
  bool exists = false;
  QString fingerprint;  // of the existing file
  FileState state;      // taken before the fingerprint, for the last look
};

Before look(const QString &path, bool createParents) {
  Before before;
  if (const std::optional<QString> parent = FileToolBase::parentOf(path); parent && !QFileInfo(*parent).exists()) {
    if (!createParents) {
      before.refusal = ToolResult::failure(
          FileToolBase::quoted(*parent) +
          u" 这个目录不存在。如果确实要建，重新调一次并带上 create_parents: true；如果是路径写错了，先改对再来。"_s);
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
  const QFileInfo info(path);
  if (info.isDir()) {
    before.refusal = ToolResult::failure(FileToolBase::quoted(path) + u" 是个目录，写不了。"_s);
    return before;
  }
  before.exists = info.exists();
  if (before.exists && !info.isFile()) {
    // A FIFO would hang the backup copy; a device is no file of the user's.
    before.refusal = ToolResult::failure(FileToolBase::quoted(path) + u" 既不是文件也不是目录。"_s);
    return before;
  }
  if (before.exists && isReadOnlyFile(path)) {
    before.refusal = ToolResult::failure(readOnlyRefusal(path));
    return before;
  }
  before.state = fileStateOf(path);
  if (before.exists) before.fingerprint = FileToolBase::fileFingerprint(path);
  return before;
}

}  // namespace

QString readOnlyRefusal(const QString &path) {
  return FileToolBase::quoted(path) + u" 是只读文件，我没动它。真要改，先请用户去掉它的只读属性。"_s;
}

QString changedMeanwhileRefusal(const QString &path) {
  return FileToolBase::quoted(path) +
         u" 在要写进去的前一刻又被别的程序改了（大小或修改时间变了），这次没写。先用 read_file 重新读一遍再来，"
         u"别把刚出现的改动覆盖掉。"_s;
}

std::function<std::optional<QString>()> unchangedSince(const QString &path, const FileState &seen) {
  return [path, seen]() -> std::optional<QString> {
    if (fileStateOf(path) == seen) return std::nullopt;
    return changedMeanwhileRefusal(path);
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
  // The content is read after the path, so a missing path is named first.
  Body body = [arguments, backups, context](QString path) {
    const QString content = requireRaw(arguments, "content");
    const auto parents = arguments.find("create_parents");
    const bool createParents = parents != arguments.end() && parents->is_boolean() && parents->get<bool>();
    return answer(std::move(path), content, createParents, backups, context);
  };
  QCoro::Task<ToolResult> guarded = guard(std::move(arguments), std::move(body), true);
  ToolResult result = co_await guarded;
  co_return result;
}

QCoro::Task<ToolResult> WriteFileTool::answer(QString path, QString content, bool createParents,
                                              std::shared_ptr<FileBackupStore> backups,
                                              std::shared_ptr<ToolContext> context) {
  QCoro::Task<Before> looking = onWorker([path, createParents] { return look(path, createParents); });
  const Before before = co_await looking;
  if (before.refusal) co_return *before.refusal;

  if (before.exists) {
    const std::optional<FileTouch> known = context->files().recordFor(path);
    if (known && known->hash != before.fingerprint) {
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
  const FileState seen = before.state;
  QCoro::Task<std::optional<WriteFailure>> writing =
      onWorker([path, bytes, seen] { return replaceFile(path, bytes, {unchangedSince(path, seen), {}}); });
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
