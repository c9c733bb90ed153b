#pragma once
// A parsed answer as the screen shows it: the rows a list view keeps while
// the text grows, and each block's text as formatted runs of a text
// document. Model text only ever enters a document as characters, never as
// markup, and no run is an anchor or an image.

#include <QColor>
#include <QList>
#include <QTextCharFormat>

#include "core/view/markdown.h"
#include "core/view/palette.h"
#include "core/view/text_style.h"

class QTextDocument;

namespace q7::markdown {

// How one parse differs from the previous one, row by row: rows before
// `firstChanged` keep their views untouched; `changed` rows from there get
// new data; rows are then appended or removed at the end.
struct BlockDiff {
  qsizetype changedFrom = 0;
  qsizetype changedTo = 0;  // exclusive
  qsizetype inserted = 0;
  qsizetype removed = 0;
};
BlockDiff diffBlocks(const QList<Block> &before, const QList<Block> &after);

// The format of a run with `style` flags over the base style of its block.
QTextCharFormat spanFormat(unsigned style, const view::TextStyle &base, const view::Q7Colors &palette,
                           double logicalDpi);

// Replaces the document's content with `spans`, each run formatted from
// `base` (line height included).
void fillDocument(QTextDocument &document, const QList<Span> &spans, const view::TextStyle &base,
                  const view::Q7Colors &palette, double logicalDpi);

}  // namespace q7::markdown
