#pragma once
// The batch file through which the windowless launcher starts an after-tool
// hook: the console switched to UTF-8, then the hook's command line.

#include <QString>
#include <QStringList>

namespace q7 {

// The file's name inside its own temporary folder.
inline constexpr char16_t hookScriptFileName[] = u"hook.cmd";

// "@echo off", "chcp 65001>nul", then the command and each argument quoted
// for cmd and joined by single blanks; CRLF line ends.
QString hookScriptText(const QString &command, const QStringList &args);

}  // namespace q7
