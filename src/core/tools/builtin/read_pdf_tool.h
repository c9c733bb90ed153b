#pragma once
// read_pdf: the text layer of a PDF file, whole or by pages, with a short
// header saying how much could be read.

#include <QString>

#include <optional>
#include <vector>

#include "core/pdf/pdf_page_range.h"
#include "core/pdf/pdf_text.h"
#include "core/tools/builtin/file_tool_base.h"

namespace q7 {

class ReadPdfTool final : public FileToolBase {
 public:
  static constexpr qint64 kMaxBytes = PdfText::kMaxBytes;
  static constexpr qsizetype kReportLimit = 40'000;

  using FileToolBase::FileToolBase;

  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;
  bool readOnly() const override { return true; }
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;

  // The answer for a document read from `path`.
  static ToolResult report(const QString &path, const PdfDocument &document);

 private:
  static QCoro::Task<ToolResult> answer(QString path, std::optional<QString> pages);
  // Everything after the path check, for a resolved path. Blocking.
  static ToolResult readAndExtract(const QString &path, const std::optional<QString> &pages);
};

}  // namespace q7
