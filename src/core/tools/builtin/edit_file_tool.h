#pragma once
// edit_file: one exact passage of a UTF-8 text file replaced (or every
// occurrence, when asked), only those bytes changed (line breaks and a BOM
// stay as they were), the new file renamed over the old one so a kill never
// leaves it cut short; refused when the file changed since the session last
// read or wrote it, backed up before the change.

#include "core/code/file_backup.h"
#include "core/tools/builtin/file_tool_base.h"

namespace q7 {

class EditFileTool final : public FileToolBase {
 public:
  // read_pdf's limit: a multi-gigabyte log would exhaust memory.
  static constexpr qint64 kSizeLimit = 64LL * 1024 * 1024;

  EditFileTool(std::shared_ptr<FileBackupStore> backups, std::shared_ptr<const PathResolver> resolver,
               std::shared_ptr<const FilePolicy> policy)
      : FileToolBase(std::move(resolver), std::move(policy)), backups_(std::move(backups)) {}

  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;

  // Start of every occurrence, left to right, never overlapping.
  static QList<qsizetype> findAll(QStringView text, QStringView part);
  static QString ambiguousMessage(const QString &path, const QString &text, qsizetype count,
                                  const QList<qsizetype> &positions);
  static QString notFoundMessage(const QString &path, const QString &text, const QString &part);

 private:
  struct Edit {
    QString oldString;
    QString newString;
    bool replaceAll = false;
  };
  static QCoro::Task<ToolResult> answer(QString path, Edit edit, std::shared_ptr<FileBackupStore> backups,
                                        std::shared_ptr<const FilePolicy> policy,
                                        std::shared_ptr<ToolContext> context);

  std::shared_ptr<FileBackupStore> backups_;
};

}  // namespace q7
