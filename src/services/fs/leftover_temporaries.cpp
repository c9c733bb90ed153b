#include "services/fs/leftover_temporaries.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "core/platform/atomic_file.h"
#include "core/platform/held_folder.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

// One folder a line, its bytes percent-encoded: a name may hold a line
// break.
QByteArray lineOf(const QString &folder) { return QFile::encodeName(folder).toPercentEncoding("/") + '\n'; }

bool appendAll(int fd, const QByteArray &bytes) {
  qsizetype written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += n;
  }
  return true;
}

QList<QString> readList(const QString &path) {
  QList<QString> folders;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return folders;
  for (const QByteArray &line : file.readAll().split('\n')) {
    if (line.isEmpty()) continue;
    const QString folder = QFile::decodeName(QByteArray::fromPercentEncoding(line));
    if (folder.startsWith(u'/') && !folders.contains(folder)) folders << folder;
  }
  return folders;
}

}  // namespace

void TemporaryFolderList::note(const QString &folder) {
  if (!folder.startsWith(u'/')) return;
  const std::lock_guard guard(lock_);
  if (noted_.contains(folder)) return;
  const int fd = ::open(QFile::encodeName(listFile_).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  if (appendAll(fd, lineOf(folder))) noted_.insert(folder);
  ::close(fd);
}

void TemporaryFolderList::install() {
  setTemporaryFolderNote([weak = weak_from_this()](const QString &folder) {
    if (const std::shared_ptr<TemporaryFolderList> list = weak.lock()) list->note(folder);
  });
}

int TemporaryFolderList::sweep() {
  QList<QString> listed;
  {
    const std::lock_guard guard(lock_);
    listed = readList(listFile_);
  }
  int removed = 0;
  QSet<QString> holding;
  for (const QString &folder : std::as_const(listed)) {
    // Opened without following a link: a folder swapped for one since is
    // not where the write was, and what the link leads to is not ours.
    const FolderOpening opening = holdFolder(folder);
    if (opening.problem != FolderOpening::Problem::none) continue;
    // Judged where it is, once opened: a folder the model may not write is
    // no place of its temporaries, whoever listed it.
    if (!policy_ || policy_->refuseWrite(folder) || !stillAt(opening.folder, folder)) continue;
    const LeftoverSweep swept = removeLeftoverTemporaries(opening.folder);
    removed += swept.removed;
    if (swept.kept > 0) holding.insert(folder);
  }
  // The list's own folder, where its own rewrite makes a temporary.
  holding.insert(QFileInfo(listFile_).absolutePath());
  rewrite(holding);
  return removed;
}

void TemporaryFolderList::rewrite(const QSet<QString> &folders) {
  const std::lock_guard guard(lock_);
  QByteArray text;
  for (const QString &folder : folders) text += lineOf(folder);
  for (const QString &folder : std::as_const(noted_))
    if (!folders.contains(folder)) text += lineOf(folder);
  // A temporary and a rename, made here rather than by the atomic write,
  // which would tell this very list (and wait for its lock).
  const QString folder = QFileInfo(listFile_).absolutePath();
  const QByteArray temporary = QFile::encodeName(folder + u'/' + temporarySiblingName(QFileInfo(listFile_).fileName()));
  const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool written = appendAll(fd, text) && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !written || ::rename(temporary.constData(), QFile::encodeName(listFile_).constData()) != 0)
    ::unlink(temporary.constData());
}

}  // namespace q7
