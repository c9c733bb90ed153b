#pragma once
// The XDG "user-dirs.dirs" file, where a Linux desktop keeps the folders in
// use for the desktop, documents and downloads (often under localised names
// such as 桌面, 文档, 下载).

#include <QString>

#include <map>

#include "core/util/environment.h"

namespace q7 {

// XDG_CONFIG_HOME/user-dirs.dirs, or ~/.config/user-dirs.dirs; "" without
// either.
QString userDirsFile(const Environment &env);

// XDG_DESKTOP_DIR="$HOME/Desktop" lines: names to absolute folders. Only the
// two forms the file allows are taken ("$HOME/…" and "/…"); a folder equal
// to home means the entry is switched off.
std::map<QString, QString> parseUserDirs(const QString &text, const QString &home);

}  // namespace q7
