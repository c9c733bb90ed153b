#pragma once
// Shared by the document writer tests: running the outside readers
// (Debian's python3 modules, LibreOffice, poppler), opening packages and
// checking XML element order.

#include "core/util/json.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace q7::test {

// Runs a program to its end and gives its standard output; a failed start,
// a time-out or a non-zero exit fails the calling test (by throwing).
QByteArray runProgram(const QString &program, const QStringList &arguments, int timeoutMs = 120000);

// Runs a Python script with Debian's python3 (where python3-docx and
// python3-openpyxl live) and parses what it prints as JSON.
Json runPython(const QString &script, const QStringList &arguments);
// Writes the bytes to a temporary file of that name and runs the script on
// its path.
Json runPythonOn(const QString &script, const QByteArray &bytes, const QString &fileName);

// Writes bytes to a file, throwing when it cannot.
void writeFile(const QString &path, const QByteArray &bytes);

// The entries of a ZIP archive, in archive order.
QList<std::pair<QString, QByteArray>> zipEntries(const QByteArray &archive);

// Converts every file to PDF with one headless LibreOffice run under a
// private profile; gives the PDF paths in the order of the inputs.
QStringList convertWithLibreOffice(const QStringList &files, const QString &outDir);

// pdftotext of a PDF file, layout kept.
QString pdfText(const QString &pdfPath);

// A word of a PDF as pdftotext -bbox places it (points, y downwards).
struct PdfWord {
  int page = 0;  // from 1
  QString text;
  qreal xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};
QList<PdfWord> pdfWords(const QString &pdfPath);

// The page count that pdfinfo reports.
int pdfPageCount(const QString &pdfPath);

// An empty string when the XML is well-formed and, for every element named
// in `order`, its children appear in the listed order (children that are not
// listed are ignored); otherwise a description of the first fault.
QString checkElementOrder(const QString &xml, const QMap<QString, QStringList> &order);

}  // namespace q7::test
