#pragma once
// edit_file: one exact passage of a UTF-8 text file replaced (or every
// occurrence, when asked), only those bytes changed (line breaks and a BOM
// stay as they were), the new file renamed over the old one so a kill never
// leaves it cut short; refused when the file changed since the session last
// read or wrote it, backed up before the change.
//
// `edit_file` takes the same look, opens the file inside the held folder
// (`HeldFolder::openFile`, no link followed) and writes its new content the
// same way: a temporary file renamed over the old one, so a kill at any moment
// leaves the old or the new content, never a file cut short
// (`tests/core/tools/builtin/edit_kill_test.cpp` kills it at ten moments of an
// edit through `edit_file_host`: 16 MiB in the suite, `Q7_EDIT_KILL_MIB=60` for
// the full size). It changes only the bytes it replaces: a BOM and every byte
// between the passages are copied from the file, and the new text's line breaks
// take the break of the line it lands in, so a file mixing CRLF and LF stays
// mixed. A lone CR is a break as read_file counts it: a CR-only file gets CR
// breaks, and `old_string` matches across the file's own breaks whatever breaks
// it was written with (each of "\r\n", "\r", "\n" read as "\n" on both sides).
// Only where the folder takes no new file (EACCES, EPERM on the temporary;
// EBUSY, EXDEV, EACCES, EPERM on the rename, as for a file mounted on its own)
// are `write_file`, `write_document` and `edit_file` written in place
// (`writeFileInPlace`: that very inode, never through a link, refused for a
// file with a second name, `hardLinkRefusal`), and the answer says so and names
// the backup (`inPlaceNote`); a write in place that fails partway names the
// backup too, and `edit_file` puts the old bytes back where it can. All three
// writing tools refuse a read-only file (no write bit, or not writable by us)
// before any backup, refuse a file changed since the session's last read or
// write (the ledger's fingerprint), back up an existing file first, and note
// the write in the ledger only after it succeeded. A prune failure after a
// write is logged, the write stands. `edit_file` refuses files above 64 MiB and
// works in UTF-8 bytes (a byte match of valid UTF-8 is a character match): the
// file in, the new content out, and for a file with CRLF breaks one copy with
// bare line feeds to search in; only a refusal decodes the text for its
// message.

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
