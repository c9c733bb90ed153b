#pragma once
// Markdown-like text to document blocks. Pure: never fails, and whatever it
// does not understand becomes paragraph text.
//
// `parseDocumentBlocks` (`core/doc/`) turns Markdown-like text into the closed
// `DocBlock` variant; every writer renders from that list.

#include "core/doc/doc_block.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace q7 {

QList<DocBlock> parseDocumentBlocks(const QString &text);

// Images become their alt text, links their text; "**", "__" and every
// backtick go; the result is trimmed. Single "*" and "_" stay.
QString stripInline(const QString &text);

// The cells of one table line: one outer pipe at each end is optional, and
// a backslash does not protect a pipe.
QStringList splitRow(QStringView line);

}  // namespace q7
