#pragma once
// Q7's own data (chats, settings, keys' notes, logs, background output) is
// for its user alone: its folders are 0700 and its files 0600, whatever the
// umask. Files written for the user elsewhere keep the user's usual mode.
//
// Q7's own data is for its user alone (`services/storage/private_data`):
// `makePrivateFolder` (over `makeFolder(path, FileMode::ownerOnly)`) makes a
// folder and every missing parent 0700 whatever the umask,
// `tightenPrivateFolder` narrows a folder and everything under it, links
// neither narrowed nor followed (group and others lose every right), run by the
// boot over the support folder and by `FilePreferencesStore::open` over its
// folder and file. Q7's own files are written with `FileMode::ownerOnly`
// (`writeFileAtomically`: new 0600, a replaced one narrowed) or appended
// through `openForAppend` (0600); `DbSchema::openChecked` creates "q7.db" 0600
// (SQLite gives its journals the file's mode). The skills folder (released and
// store skills), the backups, the browser's persistent profile and the video
// drafts are made the same way; a video draft takes the privacy of the folder
// it is made in (`fileModeWithin`), so one in Q7's drafts folder is 0700/0600
// and one in a folder of the user's is as usual. Files the file tools write for
// the user keep `FileMode::usual`. A failed write's reason is a Chinese clause
// with the call and the system's text in brackets (`errnoClause`, "磁盘满了（write:
// No space left on device）").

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
