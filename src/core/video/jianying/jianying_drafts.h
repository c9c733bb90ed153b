#pragma once
// The JianYing editor's draft library: its drafts are folders under one
// draft root, listed by the index file "root_meta_info.json", which the
// editor rewrites when it exits. Installing copies a draft folder under the
// root, points its material paths at the copy and adds an index entry; it
// runs only while the editor is closed, or the editor's exit would drop the
// new entry.
//
// `JianyingDrafts` (`jianying_drafts`) is the editor's library, found from the
// `LOCALAPPDATA` it is given (paths joined per `PathStyle`; a root from the
// index or the settings file counts only when absolute in that style). Install
// and uninstall take the library's turn (`draftTurns().library()`) and, across processes, `FolderLock`
// (`core/platform/folder_lock`: `flock` on the draft root, which the system
// drops when its holder dies; taken on the held root). Install refuses a draft
// holding a link or a special file (checked before copying, and again by the
// copy), and both refuse names of the library itself (the index, its backup,
// kept copies and temporaries, install folders; case-folded) and names that are
// a file of the root. Install works in ".q7-install-‹µs›" of the root (short
// whatever the draft name): "name" (the draft name, written first), "new" (the
// copy, its paths rewritten), then "old" (the replaced draft, or a link at the
// target, moved as a link) once the swap starts; it reads and checks the index,
// swaps, writes the index and removes the work folder; a failure before the
// index is written puts the old draft back. The index is written as the model's
// files are (`core/files/file_write.h`): its folder judged by the policy and
// held (`holdPlace`) from the read to the rename, the bytes read from the very
// entry looked at (a regular file of at most `kDraftFileLimit`, opened without
// following a link: a FIFO, a folder, a file grown past the bound or one
// swapped in is refused before anything changes), its kept copies (".q7bak",
// ".unreadable-‹µs›") and the index itself replaced through `writeFileIn` in
// that folder, the index with the module's last look (`unchangedSince`): the
// editor's rewrite since the read, a link at its name or its folder swapped is
// refused and the old draft put back; a link appearing after the last look is
// replaced by the rename, never followed. Mode kept, `dump(4)` = Python's
// `indent=4, ensure_ascii=False`. The install folder's "name" file goes through
// `writeFileIn` too. Uninstall writes the index first and then removes the
// folder, so a refused write leaves the draft whole. Under the lock
// every work folder is one whose install died: the next install, uninstall or
// `list` (the last only when the lock is free at once) puts an "old" whose
// place is empty back under its name and removes the rest (also the
// ".‹name›.q7-installing/replaced-‹µs›" of earlier versions). It refuses a
// draft folder and target that contain each other (real paths). An unreadable
// index is kept as "root_meta_info.json.unreadable-‹µs›"; uninstall refuses
// one, and refuses a name with neither an index entry nor a folder (an error
// that writes nothing, not a reported removal). Every file it reads is read
// with a bound and never waits on a FIFO: `readBoundedFile`, or for the index
// an install or uninstall changes, the held read above. An old draft is
// removed with `removeTreeIn`, whose walk holds a bounded number of folders
// open, so one deeper than a path or than the descriptors a process may hold
// goes too. `rewriteMaterialPaths` replaces the folder's
// absolute path (native and slash form) only where a separator or the end
// follows and no name character precedes. The copy step is injectable
// (`Options::copyDirectory`) so tests fail it partway, and `draft_install_host`
// (tests) stops after the copy so a test can kill an install halfway; the
// running-editor check is `ProcessLookup::isImageRunning` (POSIX: /proc comm or
// argv[0]'s base name, ignoring case, on a worker; Windows:
// `tasklistImageArguments` and `tasklistShowsImage`, pure).

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "core/files/file_policy.h"
#include "core/util/environment.h"
#include "core/util/path_style.h"
#include "core/platform/process_lookup.h"
#include "core/util/clock.h"
#include "core/util/errors.h"
#include "core/util/json.h"

namespace q7 {

// One Chinese sentence for the model.
Q7_DECLARE_ERROR(InstallException);

struct DraftEntry {
  QString draftName;
  qint64 tmDuration = 0;  // microseconds

  friend bool operator==(const DraftEntry &, const DraftEntry &) = default;
};

struct InstallResult {
  QString draftName;
  QString draftRoot;  // as found
  qsizetype indexEntries = 0;
  qsizetype rewrittenPaths = 0;  // text values of the draft pointed at the copy
};

class JianyingDrafts {
 public:
  // Copies a folder's files and folders into a target made with its
  // parents; throws on any failure, and on a link or special file.
  using CopyDirectory = std::function<void(const QString &source, const QString &target)>;

  struct Options {
    std::shared_ptr<ProcessLookup> processes;  // the platform's when none
    PathStyle style = nativePathStyle();
    Clock *clock = nullptr;  // the process clock when none
    CopyDirectory copyDirectory;  // copyDraftDirectory when none
    // Where a library may be written (its root comes from the editor's
    // files); the standard policy when none.
    std::shared_ptr<const FilePolicy> policy;
  };

  explicit JianyingDrafts(Environment environment);
  JianyingDrafts(Environment environment, Options options);

  // "LOCALAPPDATA"; none when unset or empty.
  std::optional<QString> localAppData() const;
  std::optional<QString> indexFile() const;
  std::optional<QString> settingsFile() const;

  // The draft root: the first one the index names, else the one the
  // settings file names. Only an absolute path of this system counts.
  QCoro::Task<std::optional<QString>> root() const;
  // At most 30 entries, by name.
  QCoro::Task<QList<DraftEntry>> list() const;
  // Both throw InstallException with the sentence for the model; both take
  // turns with draft builds (draftTurns().library()) and, across processes, with
  // each other (a lock on the draft root). Both act on draft folders only:
  // a name that is a file of the root or one of the library's own is
  // refused, and so is a draft holding a link or a special file, and a
  // removal of a name that has neither entry nor folder. What installs
  // that died left is finished first (and by list()).
  QCoro::Task<InstallResult> install(QString name, QString draftFolder) const;
  QCoro::Task<> uninstall(QString name) const;

  // Points every text value of the draft file that names `oldFolder` at
  // `newFolder`; gives how many values changed.
  static QCoro::Task<qsizetype> rewriteMaterialPaths(QString file, QString oldFolder, QString newFolder,
                                                     PathStyle style = nativePathStyle());
  static qsizetype rewriteMaterialPathsNow(const QString &file, const QString &oldFolder, const QString &newFolder,
                                           PathStyle style);

  // The index entry a new draft starts from when the index has none.
  static Json fallbackEntry();
  // A draft id from two readings of the clock, in the layout of an
  // upper-case dashed UUID.
  static QString upperUuid(qint64 nowMicros, qint64 nowMillis);
  // Not empty, "." or "..", and without a slash, backslash, colon or NUL.
  static bool isPlainFolderName(const QString &name);
  static void copyDraftDirectory(const QString &source, const QString &target);

  struct State;

 private:
  std::shared_ptr<const State> state_;
};

}  // namespace q7
