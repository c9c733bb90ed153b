/*
 * Creates uniquely named script files in a given folder and deletes the oldest ones beyond a
 * limit. Both sides rely on the "q7_" prefix: the name builder sets it, and pruning touches
 * nothing without it.
 */
#include "services/code/script_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <vector>

#include "core/util/errno_clause.h"
#include "core/code/code_exception.h"
#include "core/util/clock.h"

using namespace Qt::StringLiterals;

namespace q7 {

QString scriptFileName(const QString &extension) {
  const Clock &clock = Clock::instance();
  const qint64 micros = clock.nowMicros();
  const QString digits = QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::LocalTime).toString(u"yyyyMMddHHmmsszzz"_s);
  return u"q7_"_s + digits + u'_' + QString::number(micros, 36) + extension;
}

QString writeScriptFile(const QString &folder, const QString &extension, const QString &text) {
  const QByteArray bytes = text.toUtf8();
  const QString base = scriptFileName(extension);
  QString lastError;
  for (int attempt = 0; attempt < 100; ++attempt) {
    QString name = base;
    // The counter goes before the extension, so the second try for a ".py" script ends in "_1.py".
    if (attempt > 0) name.insert(name.size() - extension.size(), u'_' + QString::number(attempt));
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    // NewOnly is O_EXCL: it fails on any existing entry, a link included.
    // Read by the interpreter or the shell, never executed itself: for its
    // owner alone.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner)) {
      lastError = file.errorString();
      // Only a taken name is worth another try; a missing folder or a refused write would fail for
      // each name. The link check is needed because exists() follows links and is false for a
      // dangling one.
      if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) continue;
      break;
    }
    if (file.write(bytes) != bytes.size() || !file.flush()) {
      lastError = file.errorString();
      file.close();
      // A half-written script must not stay behind.
      file.remove();
      break;
    }
    file.close();
    return QDir::toNativeSeparators(path);
  }
  throw CodeException(withSystemText(u"脚本文件写不进临时文件夹 "_s + folder, lastError) + u"。"_s);
}

std::optional<QString> pruneScripts(const QString &folder, int keep) {
  const QDir dir(folder);
  if (!dir.exists()) return u"文件夹不存在："_s + folder;
  const QFileInfoList files =
      dir.entryInfoList({u"q7_*"_s}, QDir::Files | QDir::Hidden | QDir::System | QDir::CaseSensitive);
  if (files.size() < keep) return std::nullopt;
  struct Dated {
    QFileInfo info;
    QDateTime modified;
  };
  std::vector<Dated> dated;
  for (const QFileInfo &info : files) {
    const QDateTime modified = info.lastModified();
    // A file without a readable time is neither counted nor removed.
    if (modified.isValid()) dated.push_back({info, modified});
  }
  // Newest first; names carry the time, so they order scripts of one tick.
  std::sort(dated.begin(), dated.end(), [](const Dated &a, const Dated &b) {
    if (a.modified != b.modified) return a.modified > b.modified;
    return a.info.fileName() > b.info.fileName();
  });
  // With keep at 5 and 7 dated files, those at index 5 and 6 go. A failed removal is not reported.
  for (std::size_t i = static_cast<std::size_t>(std::max(keep, 0)); i < dated.size(); ++i)
    QFile::remove(dated[i].info.absoluteFilePath());
  return std::nullopt;
}

}  // namespace q7
