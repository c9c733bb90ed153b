#pragma once
// A parsed answer as the screen shows it: the rows a list view keeps while
// the text grows, and each block's text as formatted runs of a text
// document. Model text only ever enters a document as characters, never as
// markup, and no run is an anchor or an image.

#include <QColor>
#include <QList>
#include <QTextCharFormat>

#include <algorithm>
#include <span>

#include "core/view/markdown.h"
#include "core/view/palette.h"
#include "core/view/text_style.h"

class QTextDocument;

namespace q7::markdown {

// How one list of rows differs from the previous one: rows outside
// [changedFrom, changedTo) keep their views untouched, rows inside get new
// data; rows are then appended or removed at the end. A text that grows
// changes its last row or two and appends.
struct BlockDiff {
  qsizetype changedFrom = 0;
  qsizetype changedTo = 0;  // exclusive
  qsizetype inserted = 0;
  qsizetype removed = 0;
};

template <class Row>
BlockDiff diffRows(std::span<const Row> before, std::span<const Row> after) {
  BlockDiff diff;
  const qsizetype common = qsizetype(std::min(before.size(), after.size()));
  qsizetype first = 0;
  while (first < common && before[size_t(first)] == after[size_t(first)]) ++first;
  qsizetype last = common;
  while (last > first && before[size_t(last - 1)] == after[size_t(last - 1)]) --last;
  diff.changedFrom = first;
  diff.changedTo = last;
  diff.inserted = std::max<qsizetype>(0, qsizetype(after.size()) - qsizetype(before.size()));
  diff.removed = std::max<qsizetype>(0, qsizetype(before.size()) - qsizetype(after.size()));
  return diff;
}

template <class Row>
BlockDiff diffRows(const QList<Row> &before, const QList<Row> &after) {
  return diffRows(std::span<const Row>(before.data(), size_t(before.size())),
                  std::span<const Row>(after.data(), size_t(after.size())));
}

// The format of a run with `style` flags over the base style of its block.
QTextCharFormat spanFormat(unsigned style, const view::TextStyle &base, const view::Q7Colors &palette,
                           double logicalDpi);

// Replaces the document's content with `spans`, each run formatted from
// `base` (line height included).
void fillDocument(QTextDocument &document, const QList<Span> &spans, const view::TextStyle &base,
                  const view::Q7Colors &palette, double logicalDpi);

}  // namespace q7::markdown
