/*
 * Keeps a line log under its cap and supplies the file helpers that `ErrorLog` shares. `append`
 * opens the file, writes one line, and calls `trim` when the resulting size is over the cap.
 * `trim` reads everything, drops the older half and replaces the file in one step.
 */
#include "services/logs/line_log_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "core/util/text.h"
#include "core/platform/atomic_file.h"
#include "services/storage/private_data.h"

namespace q7 {

bool readLossy(const QString &path, QString &text) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  text = decodeUtf8Lossy(file.readAll());
  return file.error() == QFileDevice::NoError;
}

bool replaceContent(const QString &path, const QString &text) {
  // The returned optional holds a value on failure, hence the negation.
  return !writeFileAtomically(path, text.toUtf8(), FileMode::ownerOnly).has_value();
}

bool openForAppend(QFile &file) {
  constexpr auto mode = QIODevice::WriteOnly | QIODevice::Append;
  // A new log is for its owner alone, whatever the umask.
  constexpr auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  // The permissions apply only when the open creates the file; an existing log keeps its own.
  if (file.open(mode, ownerOnly)) return true;
  if (!makePrivateFolder(QFileInfo(file.fileName()).absolutePath())) return false;
  return file.open(mode, ownerOnly);
}

void LineLogFile::append(const QString &line) noexcept {
  try {
    QFile file(path_);
    if (!openForAppend(file)) return;
    const QByteArray bytes = (line + u'\n').toUtf8();
    if (file.write(bytes) != bytes.size()) return;
    const qint64 size = file.size();
    // The handle must be closed before `trim` puts new content at the same path.
    file.close();
    if (size > cap_) trim();
  } catch (...) {
    // A log never fails its caller.
  }
}

void LineLogFile::trim() {
  QString text;
  if (!readLossy(path_, text)) return;
  QStringList lines = text.split(u'\n');
  // Text ending in "\n" splits into a last empty piece, which is not a line and would shift the
  // halving.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  // Rounds down, so seven lines lose three and keep four, and a lone line is never dropped.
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
