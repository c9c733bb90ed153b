/*
 * Supplies the powershell command that prints the user's shell-folder values as UTF-8 "name=value"
 * lines, and turns that output back into a map.
 */
#include "services/folders/user_shell_folders.h"

#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

// The names listed in the script are the keys shellFolderCandidates() looks up, so a change here
// needs the same change there.
QString userShellFoldersScript() {
  return u"[Console]::OutputEncoding=[Text.Encoding]::UTF8; try { $p = Get-ItemProperty "
         u"'HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders' } catch { exit 0 }; "
         u"foreach ($n in @('Desktop','{B4BFCC3A-DB2C-424C-B029-7FE99A87C641}','Personal',"
         u"'{24D89E24-2F19-4534-9DDE-6A6671FBB8FE}','{374DE290-123F-4565-9164-39C4925E467B}')) "
         u"{ $v = $p.$n; if ($v) { Write-Output \"$n=$v\" } }"_s;
}

QStringList userShellFoldersArguments() {
  return {u"-NoProfile"_s, u"-NonInteractive"_s, u"-Command"_s, userShellFoldersScript()};
}

ShellFolderValues parseUserShellFolders(int exitCode, const QString &output) {
  ShellFolderValues values;
  if (exitCode != 0) return values;
  for (const QString &line : output.split(u'\n')) {
    // Cutting at the first "=" lets a path contain one: "Desktop=D:\a=b" gives the value "D:\a=b".
    // Lines without a name before the sign are skipped.
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 1) continue;
    values[trim(QStringView(line).left(eq))] = trim(QStringView(line).mid(eq + 1));
  }
  return values;
}

}  // namespace q7
