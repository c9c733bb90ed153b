#pragma once
// A minimal Excel workbook (.xlsx) from document blocks: one sheet per
// table, or one sheet of single-cell rows when there is no table; cells are
// inline strings, the first row of every sheet bold.

#include "core/doc/doc_block.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace q7 {

QByteArray buildXlsx(const QList<DocBlock> &blocks, const QString &title);

// The rows of each sheet, in sheet order.
QList<QList<QStringList>> planSheets(const QList<DocBlock> &blocks, const QString &title);

// The worksheet XML of one sheet.
QString sheetXml(const QList<QStringList> &rows);

// Column letters of a zero-based column index: 0 is A, 26 is AA.
QString columnLetters(qsizetype index);

}  // namespace q7
