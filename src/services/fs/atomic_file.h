#pragma once
// The one way Q7 replaces a file's content: the old file stays whole until a
// complete new one takes its place. Every write count, the flush and the
// fsync are checked, because a full disk can otherwise pass a truncated file
// off as written.

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace q7 {

// Writes `data` to an exclusive temporary sibling of `path`, syncs it and
// renames it over `path` (the folder must exist). Gives nothing on success,
// otherwise a short reason (the system's message); on any failure the
// temporary file is removed and `path` is untouched.
std::optional<QString> writeFileAtomically(const QString &path, const QByteArray &data);

// The same with the temporary sibling named by temporaryPath(attempt): a
// name that exists already is asked for again with the next attempt.
std::optional<QString> writeFileAtomically(const QString &path, const QByteArray &data,
                                           const std::function<QString(int attempt)> &temporaryPath);

// Replaces the content of the existing file at path in place (the same
// inode: hard links, owner and mode stay), every write count, the flush and
// the fsync checked. Gives nothing on success, otherwise a short reason; a
// failure may leave the file cut short.
std::optional<QString> writeFileInPlace(const QString &path, const QByteArray &data);

}  // namespace q7
