#pragma once
// read_pdf: the text layer of a PDF file, whole or by pages, with a short
// header saying how much could be read.

#include <QString>

#include <atomic>
#include <optional>
#include <vector>

#include "core/pdf/pdf_page_range.h"
#include "core/pdf/pdf_text.h"
#include "core/tools/builtin/file_tool_base.h"
#include "core/util/stop_token.h"

namespace q7 {

class ReadPdfTool final : public FileToolBase {
 public:
  static constexpr qint64 kMaxBytes = PdfText::kMaxBytes;
  static constexpr qsizetype kReportLimit = 40'000;
  // The read ends on its own after this long, as the registry's time-out
  // has answered for it by then; it ends sooner when the run is stopped.
  static constexpr qint64 kReadDeadlineMs = 30'000;

  using FileToolBase::FileToolBase;

  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;

  // The answer for a document read from `path`.
  static ToolResult report(const QString &path, const PdfDocument &document);

 private:
  static QCoro::Task<ToolResult> answer(QString path, std::optional<QString> pages, StopToken stop);
  // Everything after the path check, for a resolved path. Blocking; ends
  // early once `stop` is raised.
  static ToolResult readAndExtract(const QString &path, const std::optional<QString> &pages,
                                   const std::atomic<bool> &stop);
};

}  // namespace q7
