#pragma once
// The document block model every writer renders from. Texts have already
// lost their inline Markdown (emphasis, code ticks, links, images), except
// a code block's text, which is kept as written.

#include <QList>
#include <QString>
#include <QStringList>

#include <variant>

namespace q7 {

struct HeadingBlock {
  int level = 1;  // 1 to 6
  QString text;
  bool operator==(const HeadingBlock &) const = default;
};

struct ParagraphBlock {
  QString text;  // source lines joined by single spaces
  bool operator==(const ParagraphBlock &) const = default;
};

struct BulletBlock {
  QStringList items;
  bool operator==(const BulletBlock &) const = default;
};

// Writers number the items from 1; the source's numbers are not kept.
struct OrderedBlock {
  QStringList items;
  bool operator==(const OrderedBlock &) const = default;
};

struct QuoteBlock {
  QString text;  // lines joined by "\n"
  bool operator==(const QuoteBlock &) const = default;
};

struct CodeBlock {
  QString text;  // lines untrimmed, joined by "\n"
  bool operator==(const CodeBlock &) const = default;
};

// The first row is the header; rows may differ in length.
struct TableBlock {
  QList<QStringList> rows;
  // The length of the longest row (0 without rows).
  qsizetype columns() const;
  bool operator==(const TableBlock &) const = default;
};

using DocBlock = std::variant<HeadingBlock, ParagraphBlock, BulletBlock, OrderedBlock, QuoteBlock,
                              CodeBlock, TableBlock>;

}  // namespace q7
