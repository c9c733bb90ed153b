#include "core/pdf/pdf_text_task.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace q7 {

QCoro::Task<PdfDocument> readPdfInBackground(QByteArray bytes, std::optional<std::vector<PdfPageRange>> ranges) {
  // The worker owns copies of its inputs: the read runs to its end even when
  // the awaiting task has gone.
  QFuture<PdfDocument> future = QtConcurrent::run(
      [bytes = std::move(bytes), ranges = std::move(ranges)] { return PdfText::read(bytes, ranges); });
  PdfDocument doc = co_await future;
  co_return doc;
}

}  // namespace q7
