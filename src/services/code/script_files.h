#pragma once
// The script files the code runner writes into its private folder.

#include <QString>

#include <optional>

namespace q7 {

// "q7_" + local time as 17 digits (to the millisecond) + "_" + the time in
// microseconds in base 36 + extension.
QString scriptFileName(const QString &extension);

// Writes text as UTF-8 into a new file of folder named by scriptFileName.
// The file is created exclusively: a name that exists already (a script
// written in the same microsecond, or anything planted there) is never
// opened, the next name is tried instead. Gives the path; throws
// CodeException when no file can be written.
QString writeScriptFile(const QString &folder, const QString &extension, const QString &text);

// Keeps the `keep` newest files whose names start with "q7_"; a file whose
// time cannot be read is kept. Gives the failure text, if any.
std::optional<QString> pruneScripts(const QString &folder, int keep);

}  // namespace q7
