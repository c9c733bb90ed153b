#pragma once
// A minimal 16:9 PowerPoint presentation (.pptx) from document blocks: a
// heading opens a slide, the blocks up to the next heading become the
// bulleted lines of its body box.

#include "core/doc/doc_block.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace q7 {

struct SlideDraft {
  QString title;
  std::optional<QString> subtitle;
  QStringList lines;
  bool operator==(const SlideDraft &) const = default;
};

QByteArray buildPptx(const QList<DocBlock> &blocks, const QString &title);

// The planned slides; never empty.
QList<SlideDraft> layOutSlides(const QList<DocBlock> &blocks, const QString &title);

// The body lines of one block that is not a heading.
QStringList slideLinesOf(const DocBlock &block);

// The XML of one slide.
QString slideXml(const SlideDraft &draft);

}  // namespace q7
