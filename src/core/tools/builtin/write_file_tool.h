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
                                        std::shared_ptr<const FilePolicy> policy,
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
// The refusal when what a write would land on moved after it was judged: a
// link appeared at the path, or a folder above it was swapped.
QString pathChangedRefusal(const QString &path);
// The last look of an in-place write: nothing while the file is still as
// seen, else changedMeanwhileRefusal. Blocking.
std::function<std::optional<QString>()> unchangedSince(const QString &path, const FileState &seen);

// What the disk says before write_file or write_document changes anything.
struct BeforeWrite {
  std::optional<ToolResult> refusal;
  bool exists = false;
  // Where the bytes land: the path with its links followed, put to the
  // policy once more, since a link may have appeared after the call was
  // judged. The write replaces this name and never follows a link there.
  QString target;
  FileState folder;  // the target's folder
  FileState entry;   // the target's own entry, links not followed
};
// The look both whole-file writers take first: the parent folder (made
// with createParents; `missingParent` ends the refusal when it is missing),
// what is at the path, and where a write would land. Blocking.
BeforeWrite lookBeforeWrite(const QString &path, bool createParents, const QString &missingParent,
                            const FilePolicy &policy);
// The last look of a replacement: nothing while the rename would act on
// what lookBeforeWrite saw, else why not. Blocking.
std::function<std::optional<QString>(const RenameSite &)> unchangedSince(const QString &path,
                                                                          const BeforeWrite &before);

}  // namespace q7
