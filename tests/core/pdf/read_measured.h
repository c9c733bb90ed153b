#pragma once
// Reads a PDF, saying by how much the peak of resident memory grew.

#include <cstdio>

#include "core/pdf/pdf_text.h"
#include "support/peak_memory.h"

namespace q7::test {

inline PdfDocument readMeasured(const QByteArray &file, qint64 &grewKiB) {
  resetPeak();
  const qint64 before = peakKiB();
  PdfDocument doc = PdfText::read(file);
  grewKiB = peakKiB() - before;
  std::printf("peak grew by %lld KiB\n", grewKiB);
  return doc;
}

}  // namespace q7::test
