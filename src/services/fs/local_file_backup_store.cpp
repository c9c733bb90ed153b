#include "services/fs/local_file_backup_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <tuple>
#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/platform/atomic_file.h"
#include "core/util/errno_clause.h"
#include "core/util/errors.h"
#include "core/util/fnv.h"
#include "services/storage/private_data.h"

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
  QString target;   // where the copy went, when copied
  QString failure;  // empty when copied or when there was nothing to copy
};

// Copies the bytes of `from` into the empty file `to`: the file system's
// clone when it has one (no bytes move), else only the data of a sparse
// file, its holes left holes, so a 2 GB file of mostly nothing costs little.
std::optional<int> copyContent(int from, int to, qint64 size) {
  if (::ioctl(to, FICLONE, from) == 0) return std::nullopt;
  qint64 position = 0;
  while (position < size) {
    off_t data = ::lseek(from, position, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // only a hole is left
    if (data < 0) data = position;          // no hole support: all is data
    off_t hole = ::lseek(from, data, SEEK_HOLE);
    if (hole < 0) hole = off_t(size);
    while (data < hole) {
      loff_t in = data;
      loff_t out = data;
      ssize_t moved = ::copy_file_range(from, &in, to, &out, size_t(hole - data), 0);
      if (moved < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        char buffer[1 << 16];
        moved = ::pread(from, buffer, size_t(std::min<qint64>(sizeof buffer, hole - data)), data);
        if (moved > 0 && ::pwrite(to, buffer, size_t(moved), data) != moved) return errno ? errno : EIO;
      }
      if (moved < 0 && errno == EINTR) continue;
      if (moved < 0) return errno;
      if (moved == 0) break;  // the file shrank meanwhile
      data += moved;
    }
    position = hole;
  }
  // The tail may be a hole; the copy must still have the whole length.
  if (::ftruncate(to, off_t(size)) != 0) return errno;
  return std::nullopt;
}

// "‹name›.‹stamp›.‹hash›.bak", then "‹…hash›-2.bak" and on while a copy of
// the same millisecond is there: a second backup never replaces the first.
QString numbered(const QString &target, int attempt) {
  if (attempt == 0) return target;
  return target.chopped(4) + u'-' + QString::number(attempt + 1) + u".bak"_s;
}

// Copies the file open at `from` into the folder under `target` (or the
// first free "-2", "-3"… name). The bytes go to a temporary sibling first,
// locked while it is written and linked to its name only when whole, so a
// copy killed partway never passes for a backup; a start removes what such
// a copy left. Runs on a worker: a large file (or a slow disk) must not stop
// the window.
CopyOutcome copyFrom(int from, const QString &path, const QString &folder, const QString &target) {
  struct stat source {};
  if (::fstat(from, &source) != 0) return {false, {}, u"备份失败："_s + path + u"："_s + errnoClause(errno, u"fstat")};
  if (!S_ISREG(source.st_mode)) return {};
  if (!makePrivateFolder(folder)) return {false, {}, u"备份文件夹建不起来："_s + folder};
  noteTemporaryFolder(folder);

  const QString temporaryPath = QDir(folder).filePath(temporarySiblingName(QFileInfo(target).fileName()));
  const QByteArray temporary = QFile::encodeName(temporaryPath);
  const int to = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (to < 0) return {false, {}, u"备份失败："_s + temporaryPath + u"："_s + errnoClause(errno, u"open")};
  ::flock(to, LOCK_EX | LOCK_NB);
  const auto removeTemporary = qScopeGuard([&temporary] { ::unlink(temporary.constData()); });
  std::optional<int> failed = copyContent(from, to, qint64(source.st_size));
  if (!failed && ::fsync(to) != 0) failed = errno;
  if (::close(to) != 0 && !failed) failed = errno;
  if (failed) return {false, {}, u"备份失败："_s + path + u"："_s + errnoClause(*failed, u"write")};

  for (int attempt = 0; attempt < 1000; ++attempt) {
    const QString name = numbered(target, attempt);
    // link never replaces a name that is there.
    if (::link(temporary.constData(), QFile::encodeName(name).constData()) == 0) return {true, name, {}};
    if (errno != EEXIST) return {false, {}, u"备份失败："_s + name + u"："_s + errnoClause(errno, u"link")};
  }
  return {false, {}, u"备份失败：同一毫秒里的备份太多："_s + target};
}

// The file at `path`, links followed: opened without blocking and judged by
// what was opened, so a FIFO put in the file's place must not hold the copy.
CopyOutcome copyFile(const QString &path, const QString &folder, const QString &target) {
  const int from = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (from < 0 && errno == ENOENT) return {};
  if (from < 0) return {false, {}, u"备份失败："_s + path + u"："_s + errnoClause(errno, u"open")};
  const auto closeSource = qScopeGuard([from] { ::close(from); });
  return copyFrom(from, path, folder, target);
}

// The oldest copies beyond `keep` go. Those named in `made` (made by this
// store, oldest first) are newer than any other, whatever their stamps
// say, and the last of them, the copy just made, never goes.
int pruneFolder(const QString &folder, int keep, const QStringList &made) {
  const QDir dir(folder);
  if (!dir.exists()) return 0;
  // (made here, its place among those, stamp, name): sorted, oldest first.
  QList<std::tuple<bool, qsizetype, QString, QString>> copies;
  for (const QFileInfo &entry : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks)) {
    const QString name = entry.fileName();
    if (!name.endsWith(u".bak")) continue;
    const qsizetype place = made.indexOf(name);
    copies.append({place >= 0, place, place >= 0 ? QString() : stampOf(entry), name});
  }
  if (copies.size() <= keep) return 0;
  std::sort(copies.begin(), copies.end());
  int deleted = 0;
  const QString newest = made.isEmpty() ? QString() : made.last();
  for (qsizetype i = 0; i < copies.size() - keep; ++i) {
    const QString &name = std::get<3>(copies[i]);
    if (name != newest && QFile::remove(dir.filePath(name))) ++deleted;
  }
  return deleted;
}

}  // namespace

QCoro::Task<FileBackup> LocalFileBackupStore::backup(QString path, ReadDescriptor from) {
  if (!from) throw FileBackupException(u"备份失败："_s + path + u"：没有打开的文件可读"_s);
  // The clock is read here, on the event loop; the worker gets plain copies.
  const Clock &clock = clock_ ? *clock_ : Clock::instance();
  const QString folder = folder_;
  const QString target = QDir(folder).filePath(backupFileName(path, clock.nowLocal()));
  QFuture<CopyOutcome> copying =
      QtConcurrent::run([from, path, folder, target] { return copyFrom(*from, path, folder, target); });
  const CopyOutcome outcome = co_await copying;
  if (!outcome.failure.isEmpty()) throw FileBackupException(outcome.failure);
  if (!outcome.copied) throw FileBackupException(u"备份失败："_s + path + u" 不是普通文件"_s);
  noteMade(outcome.target);
  co_return FileBackup{outcome.target};
}

QCoro::Task<std::optional<FileBackup>> LocalFileBackupStore::backup(QString path) {
  const Clock &clock = clock_ ? *clock_ : Clock::instance();
  const QString folder = folder_;
  const QString target = QDir(folder).filePath(backupFileName(path, clock.nowLocal()));
  QFuture<CopyOutcome> copying = QtConcurrent::run([path, folder, target] { return copyFile(path, folder, target); });
  const CopyOutcome outcome = co_await copying;
  if (!outcome.failure.isEmpty()) throw FileBackupException(outcome.failure);
  if (!outcome.copied) co_return std::nullopt;
  noteMade(outcome.target);
  co_return FileBackup{outcome.target};
}

void LocalFileBackupStore::noteMade(const QString &path) {
  const std::lock_guard<std::mutex> hold(made_->mutex);
  made_->names.append(QFileInfo(path).fileName());
  while (made_->names.size() > std::max(keep_, 1)) made_->names.removeFirst();
}

QCoro::Task<int> LocalFileBackupStore::prune() {
  QStringList made;
  {
    const std::lock_guard<std::mutex> hold(made_->mutex);
    made = made_->names;
  }
  QFuture<int> pruning =
      QtConcurrent::run([folder = folder_, keep = keep_, made] { return pruneFolder(folder, keep, made); });
  const int deleted = co_await pruning;
  co_return deleted;
}

}  // namespace q7
