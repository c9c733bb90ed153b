#pragma once
// A folder held open from the moment it is judged until the write in it is
// done. A path names a folder only at the instant it is looked up: swap a
// folder above the file for a link a moment later and the next lookup lands
// elsewhere. A held folder stays the folder that was judged, and everything
// done through it (the temporary file, the rename, a new folder below it)
// acts inside it, wherever its path comes to lead. POSIX only; everything
// here touches the disk and belongs on a worker thread.
//
// One opened folder from check to write. A path names a folder only at the
// instant it is looked up, so every writing tool holds the target's folder open
// (`HeldFolder`, `core/platform/held_folder.h`) from the policy's look to the
// rename. The target is the path with its links followed (`realizePath`, a
// chain of dangling links to its end), put to the policy once more; its folder
// is then opened without following a link anywhere (`holdFolder`: `openat2`
// with `RESOLVE_NO_SYMLINKS` where the kernel has it, else one
// `O_NOFOLLOW|O_DIRECTORY` open per name from "/"), and the folder held must
// still be the folder judged: the path judged, opened again without following a
// link, leads to the same device and inode (`stillAt`), before anything of the
// folder is read (a folder moved aside once held is refused before its file is
// fingerprinted or backed up), and again at each last look. By device and
// inode, not by the text read back from /proc/self/fd, so a real path past
// PATH_MAX is written too. A link or a swapped folder anywhere on the way is
// `pathChangedRefusal`. With create_parents the missing folders are made one
// `mkdirat` at a time, each inside a folder held and judged where it is, and
// opened without following a link, so a link put where a missing folder should
// be is never followed. `realizePath` refuses what it cannot judge instead of
// passing it on: links in a loop (`linkLoopRefusal`), more than the kernel's 40
// links in one path, more than 64 missing names (`unresolvableRefusal`). The
// guard of every writing tool refuses a path that ends in "/" (or "/.", "/.."),
// which names a folder the resolved path would drop, and every file tool
// refuses a name over 255 bytes (`overlongName`) with a sentence.
//
// `WriteMoment` (`held_folder.h`) names the moments between the look and the
// rename (looked, folder held, folder made, temporary written, renaming, in
// place) and the step before a tree's removal opens a folder it listed
// (descending); the tests swap a folder for a link at each of them, and race a
// thread doing `renameat2(RENAME_EXCHANGE)` against the tools
// (`tests/core/tools/builtin/write_races_test.cpp`: 2,000 calls in the suite,
// `Q7_RACE_TRIES=20000` for the full race) and against the draft writer, the
// editor library and tree removal (`draft_races_test.cpp`, over the same
// fixture `write_races_fixture.h`: 240 calls in the suite).
//
// Trees are removed through held folders (`removeTreeIn`, `removeTree` for a
// path of Q7's own): each folder below is opened from its parent's descriptor
// with `O_NOFOLLOW` and emptied through what was opened, names taken as bytes;
// a link, or a folder swapped for one while the removal runs, is unlinked as a
// link and what it leads to is never touched. The walk is a loop, not calls,
// and holds at most 64 folders open: one further up is reached again from its
// child through "..", and only while it is the very folder left (device and
// inode), so a tree deeper than the descriptors a process may hold or a
// thread's stack would take is removed whole, and one moved meanwhile is left. The draft writer, the editor
// library and the browser's throw-away profiles remove this way. `HeldFolder`
// also makes files exclusively (`createFile`, never through a link), lists its
// entries without following links, and `moveEntry` renames between two held
// folders.

#include <QString>
#include <QStringList>

#include <QFile>
#include <QList>

#include <functional>
#include <memory>
#include <optional>

#include "core/platform/plain_files.h"

namespace q7 {

class HeldFolder {
 public:
  HeldFolder() = default;
  // Takes over an open descriptor of a folder (the platform's own code).
  explicit HeldFolder(int descriptor) : fd_(descriptor) {}
  ~HeldFolder();
  HeldFolder(HeldFolder &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  HeldFolder &operator=(HeldFolder &&other) noexcept;
  HeldFolder(const HeldFolder &) = delete;
  HeldFolder &operator=(const HeldFolder &) = delete;

  bool isOpen() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }

  // Where the folder is now, as the system names it from what is held;
  // empty when the system cannot say (no /proc) or the folder is deleted.
  QString currentPath() const;
  FileState state() const;
  // The entry `name` inside: a link there is a link, not its target.
  FileState entryState(const QString &name) const;
  // The regular file `name` has no write bit at all, or this process may
  // not write it.
  bool isReadOnly(const QString &name) const;
  // A path that reaches the entry `name` of this very folder however the
  // folder has moved (through the system's view of what is held); the
  // folder's current path joined with it where the system has no such view;
  // empty when it cannot say either.
  QString entryPath(const QString &name) const;
  // The regular file `name` opened for reading, never through a link (a
  // link there is Problem::missing, as a file that vanished).
  OpenedFile openFile(const QString &name) const;
  // A new file `name` made here for writing, never one that is there (a
  // link there included): nothing and EEXIST when the name is taken,
  // nothing and the errno on another failure. `permissions` before the
  // umask.
  std::unique_ptr<QFile> createFile(const QString &name, unsigned permissions, int &error) const;
  // The entries here, links as links, in the system's order; nothing and the
  // errno when the folder cannot be listed.
  std::optional<QList<FolderEntry>> entries(int &error) const;
  // The entry `name` removed: a file or a link (as a link) by unlink, an
  // empty folder by rmdir. False with errno set.
  bool removeEntry(const QString &name) const;

 private:
  int fd_ = -1;
};

struct FolderOpening {
  enum class Problem { none, missing, link, notFolder, denied, failed };
  Problem problem = Problem::none;
  int error = 0;  // errno of the step that failed
  // none: the folder itself. missing: its deepest ancestor that exists,
  // with the names below it that do not, top first.
  HeldFolder folder;
  QStringList missing;
  // Otherwise: the path up to the name the opening stopped at.
  QString stoppedAt;
};

// Opens the folder at the absolute path `path`, never following a link on
// the way: a link anywhere in it is Problem::link. The kernel resolves the
// whole path at once where it can refuse links itself (openat2 with
// RESOLVE_NO_SYMLINKS); otherwise, or to tell what went wrong, it is opened
// one name at a time from "/", each name without following a link.
FolderOpening holdFolder(const QString &path);

// Whether the absolute path `path`, opened without following a link,
// leads to the folder held now: compared by device and inode, so a path
// longer than the system's PATH_MAX (whose text the system cannot read
// back from what is held) is judged as well as any other.
bool stillAt(const HeldFolder &folder, const QString &path);
// The state of the folder the link-free path `path` names, opened name by
// name where the whole does not open at once (a path past PATH_MAX); an
// empty state when it does not open so.
FileState folderStateAt(const QString &path);

// The absolute path with every link in it followed, built one name at a
// time from "/" through opened folders, so a real path longer than the
// system's PATH_MAX still has its text; nothing when a name on the way is
// missing or no folder, or the links pass the system's 40.
std::optional<QString> realPathByNames(const QString &path);
// The path with every link followed: the system's realpath, and
// realPathByNames where that gives up on a path (or a real path) past
// PATH_MAX. Nothing for a path that does not exist or has no place.
std::optional<QString> realPathOf(const QString &path);

// Makes the folder `name` inside `parent` and holds it. A folder that is
// already there is held as it is; a link or anything else in its place is
// never followed (Problem::link, Problem::notFolder). `permissions` before
// the umask, for a folder made.
FolderOpening makeFolderIn(const HeldFolder &parent, const QString &name, unsigned permissions = 0777);
// Holds the folder `name` inside `parent` as it is, never through a link.
FolderOpening openFolderIn(const HeldFolder &parent, const QString &name);

// Removes the entry `name` of `parent` and, when it is a folder, everything
// below it. Each folder below is opened without following a link and
// emptied through what was opened, so a link met anywhere (or a folder
// swapped for one while the removal runs) is removed as a link and what it
// leads to is never touched. Gives nothing when the entry is gone (or was
// never there), otherwise the errno of the first step that failed; what
// could be removed is removed.
std::optional<int> removeTreeIn(const HeldFolder &parent, const QString &name);
// The same for a path: its folder opened as named (for Q7's own folders and
// ones already judged), the last name never followed.
std::optional<int> removeTree(const QString &path);

// Moves the entry `from` of `source` to the name `to` in `target` (the two
// may be one folder), replacing what `to` names the way rename does; a
// link moves as a link. False with errno set.
bool moveEntry(const HeldFolder &source, const QString &from, const HeldFolder &target, const QString &to);

// The moments of a write where another program could move things: a seam
// for tests that swap a folder at exactly that point. Nothing runs in the
// product.
// `renaming`: after the last look, just before the rename. `descending`:
// a tree's removal is about to open a folder it listed. `entryLooked`: the
// file's own entry was looked at, before the file is opened.
// `puttingBack`: a removal failed partway and what it took is about to be
// put back from the copy kept.
enum class WriteMoment {
  looked,
  folderHeld,
  folderMade,
  temporaryWritten,
  renaming,
  inPlace,
  descending,
  entryLooked,
  puttingBack
};
void setWriteMomentHook(std::function<void(WriteMoment)> hook);
void reachWriteMoment(WriteMoment moment);

}  // namespace q7
