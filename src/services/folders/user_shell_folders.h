#pragma once
// The Windows "User Shell Folders" values, read through powershell. The
// script and the reading of its output are pure text; only a Windows build
// runs them.

#include <QString>
#include <QStringList>

#include <map>

namespace q7 {

using ShellFolderValues = std::map<QString, QString>;

// The program, its four arguments and the time it may take.
inline constexpr char16_t kShellFolderProgram[] = u"powershell";
inline constexpr int kShellFolderTimeoutMs = 8000;
QString userShellFoldersScript();
QStringList userShellFoldersArguments();

// "name=value" lines; a non-zero exit code gives no values.
ShellFolderValues parseUserShellFolders(int exitCode, const QString &output);

}  // namespace q7
