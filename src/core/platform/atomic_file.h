#pragma once
// The one way Q7 replaces a file's content: the old file stays whole until a
// complete new one takes its place. Every write count, the flush and the
// fsync are checked, because a full disk can otherwise pass a truncated file
// off as written.
//
// Every atomic write (Q7's own files, the drafts, the file tools) names its
// temporary sibling "‹name›.q7tmp-‹13 random base 36 digits›" (the name cut to
// fit NAME_MAX), locked with `flock` from creation through the rename; the next
// write of the same file removes siblings of exactly that form that are
// unlocked and five minutes old (left by a killed writer), never one a live
// writer in this or another process holds, and never a name a person gives a
// file ("report.txt.tmp-old"). `isTemporarySiblingOf` owns that form; the
// cleanup and the draft writer both ask it.
//
// A file never written again would keep such a leftover for ever, so every
// atomic write and every backup copy first lists its folder
// (`noteTemporaryFolder`, the seam `Q7Runtime::boot` fills with the
// `TemporaryFolderList` of "temporary-folders" in the data folder: one
// percent-encoded line per folder, appended once per run before the temporary
// is made). The boot sweeps the folders listed on a worker (`leftoverSweep`):
// `removeLeftoverTemporaries` removes, in the folder itself and nothing below,
// only names of exactly the temporary form (of any file), regular files,
// unlocked and five minutes old; a folder now reached through a link is not
// entered; the list then keeps the folders that still hold one (young, or in
// use) and those noted meanwhile. `edit_kill_test` sweeps after each kill.

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

#include "core/platform/held_folder.h"
#include "core/platform/plain_files.h"

namespace q7 {

// Who may read a file Q7 writes. `ownerOnly` is for Q7's own data (chats,
// settings, logs): a new file is 0600 and a replaced one loses every right
// of group and others. `usual` is for files written for the user: a new one
// gets 0666 & ~umask and a replaced one keeps its mode.
enum class FileMode { usual, ownerOnly };

// Makes the folder and every missing parent. With `ownerOnly` each folder
// made is 0700 whatever the umask, and the folder itself, when it was
// there, loses every right of group and others. False when it cannot be
// made.
bool makeFolder(const QString &path, FileMode mode);

// How to make something new in an existing folder so that it is no more
// open than the folder: `ownerOnly` inside a folder closed to group and
// others, `usual` otherwise (or when the folder cannot be looked at).
FileMode fileModeWithin(const QString &folder);
FileMode fileModeWithin(const HeldFolder &folder);

// Writes `data` to an exclusive temporary sibling of `path`, syncs it and
// renames it over `path` (the folder must exist). Gives nothing on success,
// otherwise a short reason, a Chinese clause with the failed call and the
// system's message in brackets ("磁盘满了（write: No space left on
// device）"); on any failure the temporary file is removed and `path` is
// untouched. For Q7's own files: the folder is opened by its path, links
// followed.
//
// The folder is opened once and every later step acts inside what was
// opened: the temporary file is made there without following a link, and
// the rename replaces the name itself, so a link that appears at `path`
// during the write is replaced, never followed.
//
// The sibling is "‹name›.q7tmp-‹13 random base 36 digits›", the name cut
// short when the whole would pass the file system's limit on a name. It is
// locked while it is written; one left by a killed writer (unlocked and a
// few minutes old) is removed by the next write of the same file. Nothing
// else is ever removed: names people give their own files
// ("report.txt.tmp-old") never have that form.
std::optional<QString> writeFileAtomically(const QString &path, const QByteArray &data,
                                           FileMode mode = FileMode::usual);

// What the rename is about to act on: the folder as it was opened and the
// target's own entry in it (a link there is a link, not its target).
struct RenameSite {
  FileState folder;
  FileState entry;
  QString folderPath;  // where the folder is now; empty when the system cannot say
};

struct AtomicWrite {
  // Asked as soon as the folder is open, before anything is made in it, and
  // again just before the rename, when the new content is on disk: a reason
  // to give up (the target changed meanwhile, say), or nothing to go on.
  std::function<std::optional<QString>(const RenameSite &site)> lastLook;
  // renameat inside the opened folder; a seam for the failures a real disk
  // rarely shows.
  std::function<int(int folder, const char *from, const char *to)> rename;
  // The number written in base 36 into the temporary name; a random one
  // when empty. A name that exists is asked for again.
  std::function<quint64()> temporaryNumber;
  FileMode mode = FileMode::usual;
};

struct AtomicWriteFailure {
  enum class Step { create, write, lastLook, rename };
  Step step = Step::create;
  int error = 0;  // errno of the failed call; 0 for the last look
  QString reason;
};

// The general form: the file `name` inside a folder held since it was
// judged. A replaced file keeps its mode and, where the system allows it,
// its owner and group.
std::optional<AtomicWriteFailure> writeFileAtomically(const HeldFolder &folder, const QString &name,
                                                      const QByteArray &data, const AtomicWrite &how);
// The same with the folder opened by the path's folder, links followed.
std::optional<AtomicWriteFailure> writeFileAtomically(const QString &path, const QByteArray &data,
                                                      const AtomicWrite &how);

// Whether `name` is one of the temporary siblings writeFileAtomically makes
// for a file named `file` (both bare names): what a killed writer leaves.
bool isTemporarySiblingOf(const QString &name, const QString &file);

// A fresh name of that form for a file named `file`: "‹file›.q7tmp-‹13
// random base 36 digits›".
QString temporarySiblingName(const QString &file);

// Where a write is about to make a temporary file: told before it is made,
// so that a start after a kill finds what the write left (a seam the
// runtime fills; nothing happens without it). A folder whose path the
// system cannot say is not told.
void setTemporaryFolderNote(std::function<void(const QString &folder)> note);
void noteTemporaryFolder(const QString &folder);

// What a look for the temporaries killed writers left in one folder found.
struct LeftoverSweep {
  int removed = 0;
  int kept = 0;  // of the form, but young or locked by a live writer
};
// Removes from the folder every temporary of exactly the form above (of
// any file) that is a regular file, untouched for five minutes and locked
// by no writer; nothing else, and nothing below the folder. Blocking.
LeftoverSweep removeLeftoverTemporaries(const HeldFolder &folder);

// `name` cut at a character so that it and `reservedBytes` more bytes fit
// in one file name (NAME_MAX bytes, as the system encodes names).
QString fitFileName(const QString &name, qsizetype reservedBytes);

// What a failed in-place write did to the file.
struct InPlaceFailure {
  QString reason;
  bool touched = false;     // false: nothing changed (the file could not even be opened)
  bool hardLinked = false;  // refused: the file has other names a write would reach
};

// The last resort where a file cannot be replaced (its folder takes no new
// file, or the file is a mount of its own): the content of the file `name`
// in `folder` written in place, every write count, the flush and the fsync
// checked. Only the very file `expected` (device and inode) is written, and
// only while it has no other name: a link at `name` is never followed, and a
// hard link is refused, since it may be a second name of a file elsewhere.
// Gives nothing on success, otherwise why; a failure after the open may
// leave the file cut short, and so may a writer killed partway.
std::optional<InPlaceFailure> writeFileInPlace(const HeldFolder &folder, const QString &name,
                                               const QByteArray &data, const FileState &expected);

}  // namespace q7
