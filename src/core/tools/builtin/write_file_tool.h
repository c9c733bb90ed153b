#pragma once
// write_file: a whole text file, new or replacing an old one; an old file
// changed since the session last read or wrote it is refused, and an old
// file is backed up before it is replaced. The write itself is the one
// flow of core/files/file_write.h.

#include "core/code/file_backup.h"
#include "core/tools/builtin/file_tool_base.h"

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
                                        std::shared_ptr<const FilePolicy> policy,
                                        std::shared_ptr<ToolContext> context);

  std::shared_ptr<FileBackupStore> backups_;
};

}  // namespace q7
