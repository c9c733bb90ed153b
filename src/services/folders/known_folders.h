#pragma once
// Finds, once at start-up, the desktop, documents and downloads folders
// really in use: redirected, under a cloud-drive folder, or under localised
// names. A folder that cannot be found is left out; nothing here fails.

#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <optional>

#include "core/util/environment.h"
#include "core/code/known_folder.h"
#include "core/util/path_style.h"
#include "services/folders/user_shell_folders.h"

namespace q7 {

using FolderTest = std::function<bool(const QString &path)>;
// Reads the Windows shell-folder values (powershell on Windows).
using ShellFolderReader = std::function<QCoro::Task<ShellFolderValues>()>;

// Every "%NAME%" with a value is replaced; unknown names stay as written.
QString expandEnvVars(const QString &text, const Environment &env);

// Windows: registry values first, then the profile and OneDrive folders.
QStringList shellFolderCandidates(KnownFolder folder, const ShellFolderValues &shellValues, const Environment &env);
// POSIX: the user-dirs.dirs entry first, then $HOME/Desktop… and the
// Chinese names $HOME/桌面….
QStringList userDirCandidates(KnownFolder folder, const std::map<QString, QString> &userDirs,
                              const Environment &env);

// The first existing candidate with a visible entry, else the first existing
// one. Repeats are dropped first (without case on Windows, whose file names
// ignore it).
std::optional<QString> pickInUseFolder(const QStringList &candidates, const FolderTest &exists,
                                       const FolderTest &hasEntries = {},
                                       Qt::CaseSensitivity sameName = nativePathStyle() == PathStyle::windows
                                                                          ? Qt::CaseInsensitive
                                                                          : Qt::CaseSensitive);

// An entry other than desktop.ini, Thumbs.db and names starting with ".".
bool directoryHasEntries(const QString &path);

// An empty environment stands for the process environment. On Windows the
// reader supplies the shell-folder values; a failing reader gives none.
QCoro::Task<KnownFolderMap> discoverKnownFolders(Environment env, PathStyle style = nativePathStyle(),
                                                 ShellFolderReader reader = {});

}  // namespace q7
