/*
 * Names the script folder and makes sure a folder is fit for private files. On POSIX the parent is
 * made first, then the folder itself, and whatever then stands at the path is judged by type and
 * owner before its rights are narrowed; the first failure ends the check with its sentence. On
 * Windows the folder is only created.
 */
#include "services/platform/private_folder.h"

#include <QDir>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "core/util/errno_clause.h"
#include "core/util/errors.h"

using namespace Qt::StringLiterals;

namespace q7 {

QString defaultScriptFolderPath() {
#ifdef Q_OS_WIN
  return QDir(QDir::tempPath()).filePath(u"q7-code"_s);
#else
  return QDir(QDir::tempPath()).filePath(u"q7-code-"_s + QString::number(::geteuid()));
#endif
}

std::optional<QString> ensurePrivateFolder(const QString &path) {
  return ensurePrivateFolder(path, PrivateFolderWording{u"临时脚本文件夹"_s, u"为了安全不往里面写脚本。"_s});
}

std::optional<QString> ensurePrivateFolder(const QString &path, const PrivateFolderWording &wording) {
  const QString &name = wording.name;
#ifdef Q_OS_WIN
  if (QDir().mkpath(path)) return std::nullopt;
  return name + u"建不起来："_s + path + u"。"_s;
#else
  const QByteArray native = QFile::encodeName(path);
  const QString parent = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(parent)) return name + u"建不起来："_s + parent + u"。"_s;
  // EEXIST goes on to the checks below: a folder from an earlier run is judged just like a new
  // one.
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
    return name + u"建不起来："_s + path + u" —— "_s + errnoClause(errno, u"mkdir");
  struct stat info {};
  // lstat does not follow a link, so a link to a folder fails S_ISDIR below.
  if (::lstat(native.constData(), &info) != 0)
    return name + u"读不了："_s + path + u" —— "_s + errnoClause(errno, u"lstat");
  // Someone else's folder or a link in its place could swap a script
  // between writing and running it.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return name + u" "_s + path + u" 不是当前用户自己的文件夹，"_s + wording.refusal + u"把它删掉再试一次。"_s;
  }
  // Mode 0755 & 077 leaves 055, so the rights are cut to 0700; 0700 leaves 0 and needs no call.
  if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
    return name + u"的权限改不了："_s + path + u" —— "_s + errnoClause(errno, u"chmod");
  return std::nullopt;
#endif
}

}  // namespace q7
