#pragma once
// write_file: a whole text file, new or replacing an old one; an old file
// changed since the session last read or wrote it is refused, and an old
// file is backed up before it is replaced.

#include "core/code/file_backup.h"
#include "core/tools/builtin/file_tool_base.h"
#include "core/platform/plain_files.h"

namespace q7 {

class WriteFileTool final : public FileToolBase {
 public:
  WriteFileTool(std::shared_ptr<FileBackupStore> backups, std::shared_ptr<const PathResolver> resolver,
                std::shared_ptr<const FilePolicy> policy)
      : FileToolBase(std::move(resolver), std::move(policy)), backups_(std::move(backups)) {}

  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;

 private:
  static QCoro::Task<ToolResult> answer(QString path, QString content, bool createParents,
                                        std::shared_ptr<FileBackupStore> backups,
                                        std::shared_ptr<ToolContext> context);

  std::shared_ptr<FileBackupStore> backups_;
};

// "‹reason›" of a failed write or folder creation, the system's words.
QString fileSystemMessage(const std::exception &error);

// What the writing tools answer for a file the user marked read-only: each
// refuses it the same way, before any backup or write.
QString readOnlyRefusal(const QString &path);
// The refusal when the last look before a write finds the file changed.
QString changedMeanwhileRefusal(const QString &path);
// The last look of a write: nothing while the file is still as seen, else
// changedMeanwhileRefusal. Blocking.
std::function<std::optional<QString>()> unchangedSince(const QString &path, const FileState &seen);

}  // namespace q7
