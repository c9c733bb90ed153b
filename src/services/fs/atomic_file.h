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

// Who may read a file Q7 writes. `ownerOnly` is for Q7's own data (chats,
// settings, logs): a new file is 0600 and a replaced one loses every right
// of group and others. `usual` is for files written for the user: a new one
// gets 0666 & ~umask and a replaced one keeps its mode.
enum class FileMode { usual, ownerOnly };

// Writes `data` to an exclusive temporary sibling of `path`, syncs it and
// renames it over `path` (the folder must exist). Gives nothing on success,
// otherwise a short reason (the system's message); on any failure the
// temporary file is removed and `path` is untouched.
std::optional<QString> writeFileAtomically(const QString &path, const QByteArray &data,
                                           FileMode mode = FileMode::usual);

// The same with the temporary sibling named by temporaryPath(attempt): a
// name that exists already is asked for again with the next attempt.
std::optional<QString> writeFileAtomically(const QString &path, const QByteArray &data,
                                           const std::function<QString(int attempt)> &temporaryPath,
                                           FileMode mode = FileMode::usual);

// Replaces the content of the existing file at path in place (the same
// inode: hard links, owner and mode stay), every write count, the flush and
// the fsync checked. Gives nothing on success, otherwise a short reason; a
// failure may leave the file cut short.
std::optional<QString> writeFileInPlace(const QString &path, const QByteArray &data);

}  // namespace q7
