#pragma once
// Reads a PDF on a worker thread so a large file never stalls the event
// loop; the caller awaits the result.

#include <QByteArray>

#include <QCoro/QCoroTask>

#include "core/pdf/pdf_text.h"

namespace q7 {

QCoro::Task<PdfDocument> readPdfInBackground(QByteArray bytes, std::optional<std::vector<PdfPageRange>> ranges = {});

}  // namespace q7
