#include "services/storage/private_data.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <sys/stat.h>

#include "core/platform/atomic_file.h"

namespace q7 {

namespace {

// Only narrows: the owner's own rights are never changed.
void narrow(const QByteArray &native) {
  struct stat info {};
  if (::lstat(native.constData(), &info) != 0 || S_ISLNK(info.st_mode)) return;
  if ((info.st_mode & 077) == 0) return;
  ::chmod(native.constData(), info.st_mode & 07700);
}

}  // namespace

bool makePrivateFolder(const QString &path) { return makeFolder(path, FileMode::ownerOnly); }

void tightenPrivateFile(const QString &path) { narrow(QFile::encodeName(path)); }

void tightenPrivateFolder(const QString &path) {
  narrow(QFile::encodeName(path));
  // Links are not followed: what they point at is not ours to narrow.
  QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) narrow(QFile::encodeName(it.next()));
}

}  // namespace q7
