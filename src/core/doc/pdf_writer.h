#pragma once
// PDF output of document blocks: A4 pages laid out by our own page flow and
// written through Qt's PDF painter, with "n / N" at the foot of every page.
// Needs a QGuiApplication (the offscreen platform will do).
//
// PDFs are painted with `QPdfWriter` at 72 dpi (one unit is one point) by our
// own page flow (`PageFlow`): unbreakable slabs move whole, lists and tables
// break between items and rows, and the footers are painted after layout, when
// the page count is known. Font merging is off, so every glyph comes from the
// given font; the packaged CJK font is `assets/fonts/NotoSansSC-subset.ttf`, a
// WenQuanYi Micro Hei subset made by `scripts/make_cjk_font.py` (see its README
// for the licence). Tests that paint PDFs need a `QGuiApplication`
// (`Q7_GUI_TEST_DIRS`).
//
// `benchmarks/core/doc` measures a PDF of about 200 pages and a 10,000-row
// sheet; it makes its own offscreen `QGuiApplication`.

#include "core/doc/doc_block.h"
#include "core/doc/pdf_page_flow.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace q7 {

// `font` is the content of a TrueType font that then serves every face
// (bold text is drawn in the same face); without it text is limited to the
// characters of PDF's built-in Helvetica. Registers the font, lays out and
// writes on a worker thread. Fails with PdfLayoutError.
QCoro::Task<QByteArray> buildPdf(QList<DocBlock> blocks, std::optional<QByteArray> font, QString title);

// The same work, all on the calling thread.
QByteArray renderPdf(const QList<DocBlock> &blocks, const std::optional<QByteArray> &font, const QString &title);

}  // namespace q7
