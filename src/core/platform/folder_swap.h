#pragma once
// Replacing a whole folder the way a file is replaced: the new one is made
// beside the old under a temporary name, and only a complete one takes the
// old one's place, in one step. POSIX only; everything here touches the
// disk and belongs on a worker thread.

#include <QString>

#include "core/platform/held_folder.h"

namespace q7 {

// Swaps the entries `first` and `second` of `folder` in one step
// (renameat2 with RENAME_EXCHANGE). False with errno set: EINVAL or ENOSYS
// where the file system cannot exchange, ENOENT when either is missing.
bool exchangeEntries(const HeldFolder &folder, const QString &first, const QString &second);

// Moves the entry `from` of `folder` to `to`, only while `to` is free
// (RENAME_NOREPLACE; where the file system cannot promise that, a plain
// rename that still never replaces a file or a folder with entries). False
// with errno set (EEXIST when `to` is taken).
bool moveEntryToFreeName(const HeldFolder &folder, const QString &from, const QString &to);

// A new folder `name` in `parent`, never one that was there (EEXIST then,
// a link there included), held. Linux makes a folder without handing out
// a descriptor of it, so it is opened by name right after and proven the
// one made: this process's, born since, empty. Whatever else the name
// holds by then (a folder of the user's moved under it) is left as it is:
// Problem::link for a link, Problem::notFolder for anything else.
// `permissions` before the umask.
FolderOpening makeNewFolderIn(const HeldFolder &parent, const QString &name, unsigned permissions);

// An exclusive lock on the held folder itself, without waiting (flock): a
// second process that tries it learns the folder is in use. The system
// drops the lock when the last descriptor of it closes, a killed holder's
// too. False when another holds it.
bool tryLockFolder(const HeldFolder &folder);
// Lets go of the lock tryLockFolder took through this very descriptor.
void unlockFolder(const HeldFolder &folder);

}  // namespace q7
