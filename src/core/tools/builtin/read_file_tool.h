#pragma once
// read_file: a window of a UTF-8 text file with line numbers, the read noted
// in the session's file ledger so a later write can tell whether the file
// changed behind the model's back.
//
// `read_file` decodes strict UTF-8 (`isValidUtf8`), reads at most 4 MiB and
// cuts there at a character boundary (`completeUtf8Prefix`), and keeps its
// answer under 100,000 units: the window ends before the line that would pass
// it, and a first line longer than that is shown cut with its length.

#include <QByteArray>
#include <QFile>

#include "core/tools/builtin/file_tool_base.h"

namespace q7 {

// What a file tool leaves in the ledger after it read or wrote a file.
struct LedgerNote {
  qint64 size = 0;
  QString fingerprint;
};

class ReadFileTool final : public FileToolBase {
 public:
  static constexpr qint64 kReadCap = 4'194'304;
  // The whole answer stays below this many units (about 60,000 tokens), so
  // one read cannot fill a model's context.
  static constexpr qsizetype kAnswerLimit = 100'000;

  using FileToolBase::FileToolBase;

  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;

  struct Capped {
    QByteArray bytes;  // at most kReadCap
    bool cut = false;  // the file held more
    qint64 sizeOnDisk = 0;
    QString error;  // the system's words when a read failed; bytes then empty
  };
  // Blocking.
  static Capped readCapped(QFile &file);

  struct Outcome {
    ToolResult result;
    std::optional<LedgerNote> read;  // what to note, when the file was read as text
  };
  // The whole body for a resolved path. Blocking.
  static Outcome readWindow(const QString &path, qint64 offset, qint64 limit);

 private:
  static QCoro::Task<ToolResult> answer(QString path, qint64 offset, qint64 limit,
                                        std::shared_ptr<ToolContext> context);
};

}  // namespace q7
