/*
 * Runs outside programs for the document tests and turns their output into values the tests can
 * compare. The Python, LibreOffice and poppler helpers go through runProgram(), which throws on
 * failure, so callers only handle good output. The ZIP reader and the element order check work in
 * memory instead, one throwing and the other returning a description of the fault.
 */
#include "doc_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <zip.h>

#include <stdexcept>

#include "support/outside_programs.h"

namespace q7::test {

using namespace Qt::StringLiterals;

QByteArray runProgram(const QString &program, const QStringList &arguments, int timeoutMs) {
  QProcess process;
  process.start(outsideProgram(program), arguments);
  // Starting has its own limit of ten seconds; timeoutMs covers only the run after it.
  if (!process.waitForStarted(10000))
    throw std::runtime_error(("cannot start " + program + ": " + process.errorString()).toStdString());
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    // Waits for the killed process to end, so that the QProcess is not destroyed while its program
    // still runs.
    process.waitForFinished();
    throw std::runtime_error(("timed out: " + program).toStdString());
  }
  // Both checks are needed, since the exit code means nothing after a crash.
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    throw std::runtime_error((program + " failed (" + QString::number(process.exitCode()) + "): " +
                              QString::fromUtf8(process.readAllStandardError()))
                                 .toStdString());
  return process.readAllStandardOutput();
}

Json runPython(const QString &script, const QStringList &arguments) {
  // With -c the first extra argument arrives as sys.argv[1]. The script must print nothing but
  // JSON on standard output.
  const QByteArray out = runProgram(u"/usr/bin/python3"_s, QStringList{u"-c"_s, script} + arguments);
  return Json::parse(out.toStdString());
}

Json runPythonOn(const QString &script, const QByteArray &bytes, const QString &fileName) {
  QTemporaryDir dir;
  const QString path = dir.filePath(fileName);
  writeFile(path, bytes);
  // The directory is deleted when dir goes out of scope, so the script has to finish within this
  // call.
  return runPython(script, {path});
}

void writeFile(const QString &path, const QByteArray &bytes) {
  QFile file(path);
  // A short write counts as a failure too. Leaving the function closes the file, which flushes it
  // before a caller hands the path to another program.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
    throw std::runtime_error(("cannot write " + path).toStdString());
}

QList<std::pair<QString, QByteArray>> zipEntries(const QByteArray &archive) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer. It reads straight from the caller's bytes, so
  // archive must stay unchanged until zip_close().
  zip_source_t *source = zip_source_buffer_create(archive.constData(), zip_uint64_t(archive.size()), 0, &error);
  zip_t *zip = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  if (!zip) {
    // An opened archive owns its source, but after a failed open it still belongs to the caller.
    if (source) zip_source_free(source);
    throw std::runtime_error(std::string("not a ZIP archive: ") + zip_error_strerror(&error));
  }
  QList<std::pair<QString, QByteArray>> entries;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_index(zip, zip_uint64_t(i), 0, &stat);
    QByteArray data(qsizetype(stat.size), Qt::Uninitialized);
    zip_file_t *file = zip_fopen_index(zip, zip_uint64_t(i), 0);
    // Accepting only a full read guarantees that no uninitialised bytes of data reach the result.
    if (!file || zip_fread(file, data.data(), stat.size) != zip_int64_t(stat.size))
      throw std::runtime_error("cannot read a ZIP entry");
    zip_fclose(file);
    entries.append({QString::fromUtf8(stat.name), data});
  }
  zip_close(zip);
  return entries;
}

QStringList convertWithLibreOffice(const QStringList &files, const QString &outDir) {
  QTemporaryDir profile;
  // The private profile keeps this run apart from a LibreOffice already open under the user's own
  // profile. The five minutes apply to the whole batch, not to each file.
  runProgram(u"soffice"_s,
             QStringList{u"-env:UserInstallation=file://"_s + profile.path(), u"--headless"_s, u"--norestore"_s,
                         u"--convert-to"_s, u"pdf"_s, u"--outdir"_s, outDir} +
                 files,
             300000);
  QStringList pdfs;
  for (const auto &file : files) {
    // Only the last suffix is replaced: a.b.docx becomes a.b.pdf. Inputs need distinct base names,
    // because they all land in outDir.
    const QString pdf = QDir(outDir).filePath(QFileInfo(file).completeBaseName() + u".pdf"_s);
    if (!QFileInfo::exists(pdf)) throw std::runtime_error(("LibreOffice made no PDF of " + file).toStdString());
    pdfs.append(pdf);
  }
  return pdfs;
}

QString pdfText(const QString &pdfPath) {
  return QString::fromUtf8(runProgram(u"pdftotext"_s, {u"-layout"_s, u"-enc"_s, u"UTF-8"_s, pdfPath, u"-"_s}));
}

QList<PdfWord> pdfWords(const QString &pdfPath) {
  QXmlStreamReader reader(runProgram(u"pdftotext"_s, {u"-bbox"_s, u"-enc"_s, u"UTF-8"_s, pdfPath, u"-"_s}));
  QList<PdfWord> words;
  int page = 0;
  while (!reader.atEnd()) {
    if (reader.readNext() != QXmlStreamReader::StartElement) continue;
    if (reader.name() == u"page") ++page;
    if (reader.name() != u"word") continue;
    const auto at = [&](const char *name) { return reader.attributes().value(QLatin1StringView(name)).toDouble(); };
    // The attributes must be read before readElementText(), which moves the reader on to the
    // closing tag.
    PdfWord word{page, {}, at("xMin"), at("yMin"), at("xMax"), at("yMax")};
    word.text = reader.readElementText();
    words.append(word);
  }
  // A parse error also ends the loop above, so without this check a broken output would pass as a
  // shorter word list.
  if (reader.hasError()) throw std::runtime_error(("pdftotext -bbox: " + reader.errorString()).toStdString());
  return words;
}

int pdfPageCount(const QString &pdfPath) {
  const QString info = QString::fromUtf8(runProgram(u"pdfinfo"_s, {pdfPath}));
  for (const auto &line : info.split(u'\n'))
    if (line.startsWith(u"Pages:")) return line.mid(6).trimmed().toInt();
  throw std::runtime_error("pdfinfo gave no page count");
}

// Keeps a stack of open elements and compares each child's place in its parent's list with the
// highest place seen so far. With w:tcPr at 0 and w:p at 1, a second w:p is fine, but a w:tcPr
// after it is a fault, since 0 < 1.
QString checkElementOrder(const QString &xml, const QMap<QString, QStringList> &order) {
  QXmlStreamReader reader(xml);
  // Per open element: its name and the rank of the last listed child seen.
  QList<std::pair<QString, qsizetype>> stack;
  while (!reader.atEnd()) {
    reader.readNext();
    if (reader.isStartElement()) {
      const QString name = reader.qualifiedName().toString();
      if (!stack.isEmpty()) {
        auto &[parent, last] = stack.last();
        const auto listed = order.find(parent);
        if (listed != order.end()) {
          const qsizetype rank = listed->indexOf(name);
          if (rank >= 0 && rank < last)
            return name + u" after a later sibling inside "_s + parent + u" at line "_s +
                   QString::number(reader.lineNumber());
          if (rank >= 0) last = rank;
        }
      }
      // Elements without a listed order are pushed too, so that each closing tag removes its own
      // entry.
      stack.append({name, 0});
    } else if (reader.isEndElement()) {
      stack.removeLast();
    }
  }
  // Empty input ends up here as well, because a document without a root element is not
  // well-formed.
  if (reader.hasError()) return u"not well-formed: "_s + reader.errorString();
  return {};
}

}  // namespace q7::test
