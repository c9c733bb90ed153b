#pragma once
// A folder held open from the moment it is judged until the write in it is
// done. A path names a folder only at the instant it is looked up: swap a
// folder above the file for a link a moment later and the next lookup lands
// elsewhere. A held folder stays the folder that was judged, and everything
// done through it (the temporary file, the rename, a new folder below it)
// acts inside it, wherever its path comes to lead. POSIX only; everything
// here touches the disk and belongs on a worker thread.

#include <QString>
#include <QStringList>

#include <functional>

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

// Makes the folder `name` inside `parent` and holds it. A folder that is
// already there is held as it is; a link or anything else in its place is
// never followed (Problem::link, Problem::notFolder).
FolderOpening makeFolderIn(const HeldFolder &parent, const QString &name);

// The moments of a write where another program could move things: a seam
// for tests that swap a folder at exactly that point. Nothing runs in the
// product.
enum class WriteMoment { looked, folderHeld, folderMade, temporaryWritten, inPlace };
void setWriteMomentHook(std::function<void(WriteMoment)> hook);
void reachWriteMoment(WriteMoment moment);

}  // namespace q7
