#include "services/storage/data_root.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include "core/util/errno_clause.h"
#include "core/util/errors.h"
#include "core/util/debug_log.h"
#include "services/storage/file_preferences_store.h"
#include "services/storage/folder_provider.h"
#include "services/storage/preferences.h"
#include "services/storage/private_data.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

constexpr auto kTag = u"[storage]";

QString systemError() { return errnoClause(errno); }

// The reason the folder cannot hold our data, or nothing.
std::optional<QString> prepare(const QString &candidate) {
  const QFileInfo info(candidate);
  if (info.exists() && !info.isDir()) return u"同名的不是文件夹"_s;
#ifdef Q_OS_WIN
  if (!info.exists() && !QDir().mkpath(candidate)) return u"建不了文件夹"_s;
#else
  // Here the program often runs from a build or a shared folder; a user's
  // chats must not land there unasked (nor go with "rm -rf build"). A user
  // who wants a portable copy makes the folder.
  if (!info.exists()) return std::optional<QString>(QString());
  tightenPrivateFile(candidate);
#endif
  // A name of its own: starts at once (a double click that went through
  // twice) probe the same folder, and one must never remove the other's
  // probe, which would send that start to another data folder.
  QByteArray probe = QFile::encodeName(QDir(candidate).filePath(QString::fromUtf16(kWriteProbeName))) + "-XXXXXX";
  const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) return u"写不了探测文件："_s + systemError();
  std::optional<QString> failure;
  if (::write(fd, "ok", 2) != 2 || ::fsync(fd) != 0) failure = u"写不了探测文件："_s + systemError();
  if (::close(fd) != 0 && !failure) failure = u"写不了探测文件："_s + systemError();
  if (::unlink(probe.constData()) != 0 && !failure) failure = u"删不掉探测文件："_s + systemError();
  return failure;
}

}  // namespace

QCoro::Task<std::optional<QString>> tryPreparePortableRoot(QString folder) {
  const QString candidate = QDir(folder).filePath(QString::fromUtf16(kPortableFolderName));
  QFuture<std::optional<QString>> future = QtConcurrent::run([candidate] { return prepare(candidate); });
  const std::optional<QString> failure = co_await future;
  // No folder there is the usual case, not worth a line.
  if (failure && failure->isEmpty()) co_return std::nullopt;
  if (failure) {
    debugLine(kTag, u"便携数据目录不可用（"_s + candidate + u"）："_s + *failure);
    co_return std::nullopt;
  }
  co_return candidate;
}

QCoro::Task<bool> installPortableDataRoot(std::optional<QString> executableFolder) {
  const QString home = executableFolder.value_or(QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath());
  const std::optional<QString> portable = co_await tryPreparePortableRoot(home);
  if (!portable) co_return false;
  replaceFolderProvider(std::make_shared<PortableFolderProvider>(folderProvider(), *portable));
  std::shared_ptr<FilePreferencesStore> store = co_await FilePreferencesStore::open(*portable);
  Preferences::installStore(std::move(store));
  debugLine(kTag, u"数据目录："_s + *portable);
  co_return true;
}

}  // namespace q7
