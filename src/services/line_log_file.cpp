/*
 * Appends lines to a file and, once it exceeds the cap, rewrites it with the newer half of its
 * lines. `append` makes the folder, writes and closes, then `trimIfNeeded` checks the size and
 * uses the two helpers to read and replace the content.
 */
#include "services/line_log_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include "core/util/text.h"

namespace q7 {

bool readLossy(const QString &path, QString &text) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  text = decodeUtf8Lossy(file.readAll());
  return file.error() == QFileDevice::NoError;
}

bool replaceContent(const QString &path, const QString &text) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  // The result can go unchecked because `commit` fails after a write error and leaves the old file
  // in place.
  file.write(text.toUtf8());
  return file.commit();
}

void LineLogFile::append(const QString &line) noexcept {
  try {
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QFile file(path_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    const QByteArray bytes = (line + u'\n').toUtf8();
    if (file.write(bytes) != bytes.size()) return;
    // Closing flushes the buffer, so the size check that follows counts the new line.
    file.close();
    trimIfNeeded();
  } catch (...) {
    // A log never fails its caller.
  }
}

void LineLogFile::trimIfNeeded() {
  if (QFileInfo(path_).size() <= cap_) return;
  QString text;
  if (!readLossy(path_, text)) return;
  QStringList lines = text.split(u'\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  // Five lines give index 2, so the last three stay; a single line stays even above the cap.
  const qsizetype keepFrom = lines.size() / 2;
  QString kept;
  for (qsizetype i = keepFrom; i < lines.size(); ++i) {
    QString line = lines[i];
    if (line.endsWith(u'\r')) line.chop(1);
    kept += line + u'\n';
  }
  replaceContent(path_, kept);
}

}  // namespace q7
