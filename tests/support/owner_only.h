#pragma once
// What is the user's alone on disk: the process's umask set for a scope
// (the loosest, 0, shows a folder or file made without narrowing its
// rights), and everything under a folder that group or others may use.
//
// Private data is checked in the suite of the code that makes it, right after
// it is made and under the loosest umask (`tests/support/owner_only.h`:
// `ScopedUmask(0)`, `openToOthers`, `othersRights`): the store's and the
// released skills, backups, the browser's throw-away and persistent profiles;
// `RuntimeBootTest` checks the whole data folder after a start.

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

namespace q7::test {

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask &) = delete;
  ScopedUmask &operator=(const ScopedUmask &) = delete;

 private:
  mode_t old_;
};

// The rights group and others have on path (links not followed), in the
// bits of a mode; -1 when there is nothing there.
inline int othersRights(const QString &path) {
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 077);
}

// The folder itself and every entry under it (links not followed) that
// group or others may use, each with its mode in octal.
inline QStringList openToOthers(const QString &folder) {
  QStringList found;
  const auto check = [&found](const QString &path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || S_ISLNK(info.st_mode)) return;
    if (info.st_mode & 077) found.append(path + QStringLiteral(" ") + QString::number(info.st_mode & 07777, 8));
  };
  check(folder);
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) check(it.next());
  return found;
}

}  // namespace q7::test
