#pragma once
// list_dir: one folder level with kind, size and modification time per
// entry, folders first.

#include <QDateTime>
#include <QFileInfo>

#include "core/platform/plain_files.h"
#include "core/tools/builtin/file_tool_base.h"

namespace q7 {

class ListDirTool final : public FileToolBase {
 public:
  static constexpr qint64 kDefaultLimit = 200;
  static constexpr qint64 kMaxLimit = 2000;

  using FileToolBase::FileToolBase;

  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;

  struct Row {
    QString name;
    bool directory = false;  // a folder, or a link to one
    bool link = false;
    FolderEntry::Special special = FolderEntry::Special::none;  // a FIFO, socket or device
    std::optional<qint64> size;  // none for folders and unreadable entries
    std::optional<QDateTime> modified;

    // Blocking.
    static Row of(const QFileInfo &entry, FolderEntry::Special special = FolderEntry::Special::none);
    QString format() const;
    // A name holding a line break or another control character, shown as a
    // JSON string (quoted, escaped) so that it stays on its one row.
    static QString shownName(const QString &name);
    static QString stamp(const QDateTime &time);
  };

  // The whole body for a resolved path. Blocking.
  static ToolResult list(const QString &path, qint64 limit);
};

}  // namespace q7
