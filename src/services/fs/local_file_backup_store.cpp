#include "services/fs/local_file_backup_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>

#include "core/util/fnv.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

constexpr qsizetype kMaxBaseName = 60;

bool keptInName(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.' ||
         c == u'_' || c == u'-' || (c >= 0x4E00 && c <= 0x9FFF);
}

bool isStamp(QStringView text) {
  if (text.size() != 19 || text[8] != u'-' || text[15] != u'-') return false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (i != 8 && i != 15 && !text[i].isDigit()) return false;
  }
  return true;
}

// The stamp between the last two dots before ".bak". A copy put there by
// other means is dated by its modification time, so it ages like the rest.
QString stampOf(const QFileInfo &file) {
  const QString name = file.fileName();
  const QStringView stem = QStringView(name).chopped(4);
  const qsizetype hashDot = stem.lastIndexOf(u'.');
  if (hashDot > 0) {
    const qsizetype stampDot = stem.first(hashDot).lastIndexOf(u'.');
    const QStringView stamp = stem.mid(stampDot + 1, hashDot - stampDot - 1);
    if (stampDot >= 0 && isStamp(stamp)) return stamp.toString();
  }
  return backupStamp(file.lastModified());
}

}  // namespace

QString backupBaseName(const QString &path) {
  const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
  QString name = path.mid(cut + 1);
  for (QChar &c : name) {
    if (!keptInName(c.unicode())) c = u'_';
  }
  if (name.isEmpty()) return u"file"_s;
  return name.left(kMaxBaseName);
}

QString backupStamp(const QDateTime &time) {
  return time.toString(u"yyyyMMdd-HHmmss-zzz"_s);
}

QString backupPathHash(const QString &path) {
  return QString::number(fnv1a32(QStringView(path.toLower())), 16).rightJustified(8, u'0');
}

QString backupFileName(const QString &path, const QDateTime &time) {
  return backupBaseName(path) + u'.' + backupStamp(time) + u'.' + backupPathHash(path) + u".bak"_s;
}

namespace {

struct CopyOutcome {
  bool copied = false;
  QString failure;  // empty when copied or when there was nothing to copy
};

// Runs on a worker: a large file (or a slow disk) must not stop the window.
CopyOutcome copyFile(const QString &path, const QString &folder, const QString &target) {
  const QFileInfo source(path);
  if (!source.exists() || source.isDir()) return {};
  if (!QDir().mkpath(folder)) return {false, u"备份文件夹建不起来："_s + folder};
  if (QFileInfo::exists(target)) QFile::remove(target);
  QFile file(path);
  if (!file.copy(target)) return {false, u"备份失败："_s + path + u"："_s + file.errorString()};
  return {true, {}};
}

int pruneFolder(const QString &folder, int keep) {
  const QDir dir(folder);
  if (!dir.exists()) return 0;
  QList<std::pair<QString, QString>> copies;  // stamp, name
  for (const QFileInfo &entry : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks)) {
    if (entry.fileName().endsWith(u".bak")) copies.append({stampOf(entry), entry.fileName()});
  }
  if (copies.size() <= keep) return 0;
  std::sort(copies.begin(), copies.end());
  int deleted = 0;
  for (qsizetype i = 0; i < copies.size() - keep; ++i) {
    if (QFile::remove(dir.filePath(copies[i].second))) ++deleted;
  }
  return deleted;
}

}  // namespace

QCoro::Task<std::optional<FileBackup>> LocalFileBackupStore::backup(QString path) {
  // The clock is read here, on the event loop; the worker gets plain copies.
  const Clock &clock = clock_ ? *clock_ : Clock::instance();
  const QString folder = folder_;
  const QString target = QDir(folder).filePath(backupFileName(path, clock.nowLocal()));
  QFuture<CopyOutcome> copying = QtConcurrent::run([path, folder, target] { return copyFile(path, folder, target); });
  const CopyOutcome outcome = co_await copying;
  if (!outcome.failure.isEmpty()) throw FileBackupException(outcome.failure);
  if (!outcome.copied) co_return std::nullopt;
  co_return FileBackup{target};
}

QCoro::Task<int> LocalFileBackupStore::prune() {
  QFuture<int> pruning = QtConcurrent::run([folder = folder_, keep = keep_] { return pruneFolder(folder, keep); });
  const int deleted = co_await pruning;
  co_return deleted;
}

}  // namespace q7
