/*
 * Derives the home folder from an environment, then builds the FileAccess bundle: home and the
 * discovered known folders feed the path resolver, while backups and the temporary-folder list sit
 * in the data folder.
 */
#include "services/fs/file_access.h"

#include <QDir>

#include "core/util/debug_log.h"
#include "core/util/errors.h"

using namespace Qt::StringLiterals;

namespace q7 {

QString homeFolderOf(const Environment &env, PathStyle style) {
  const QString name = style == PathStyle::windows ? u"USERPROFILE"_s : u"HOME"_s;
  for (const auto &[key, value] : env) {
    if (key == name && !value.isEmpty()) return value;
  }
  // An exact name with an empty value falls through to here, so an empty HOME beside Home=/a gives
  // /a.
  for (const auto &[key, value] : env) {
    if (key.toLower() == name.toLower() && !value.isEmpty()) return value;
  }
  return {};
}

QCoro::Task<FileAccess> createFileAccess(QString dataFolder, Environment env, ShellFolderReader shellFolders) {
  if (env.empty()) env = processEnvironment();
  const QString home = homeFolderOf(env);
  KnownFolderMap known;
  try {
    auto discovering = discoverKnownFolders(env, nativePathStyle(), std::move(shellFolders));
    known = co_await discovering;
  } catch (...) {
    // A failed discovery does not stop the start: it is logged and the resolver gets an empty map.
    debugLine(u"[known-folders]", describeException(std::current_exception()));
    known.clear();
  }
  FilePolicy policy = FilePolicy::standard(env);
  // The list takes its own copy of the policy here, before the original is moved into the result
  // below.
  auto folders = std::make_shared<TemporaryFolderList>(QDir(dataFolder).filePath(u"temporary-folders"_s),
                                                       std::make_shared<const FilePolicy>(policy));
  co_return FileAccess{PathResolver(env, home, std::move(known)), std::move(policy),
                       std::make_shared<LocalFileBackupStore>(QDir(dataFolder).filePath(u"backups"_s)),
                       std::move(folders)};
}

}  // namespace q7
