#pragma once
// Q7's own data (chats, settings, keys' notes, logs, background output) is
// for its user alone: its folders are 0700 and its files 0600, whatever the
// umask. Files written for the user elsewhere keep the user's usual mode.

#include <QString>

namespace q7 {

// Creates the folder with any missing parents, each made one 0700, and
// narrows the folder itself when it was there (parents that were there are
// left as they are). False when it cannot be made.
bool makePrivateFolder(const QString &path);

// Narrows what an older build left looser: the folder itself, and every file
// and folder under it, lose all rights of group and others (owner rights
// stay as they are). Links are left alone and not followed. Touches the
// disk: never on the event loop.
void tightenPrivateFolder(const QString &path);

// The same for one file; a missing file is no error.
void tightenPrivateFile(const QString &path);

}  // namespace q7
