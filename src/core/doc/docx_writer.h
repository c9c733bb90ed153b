#pragma once
// A minimal Word document (.docx) from document blocks: one main part, no
// styles part; Word's defaults give the font.

#include "core/doc/doc_block.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace q7 {

QByteArray buildDocx(const QList<DocBlock> &blocks, const QString &title);

// The text of "word/document.xml".
QString docxDocumentXml(const QList<DocBlock> &blocks, const QString &title);

}  // namespace q7
