#pragma once
// Writing a file for the model: the one flow every writer of the user's
// files goes through (write_file, edit_file, write_document, and the video
// drafts' files), so a guard added here holds for all of them at once.
//
// The flow, in `writeModelFile`: the path with its links followed is put
// to the policy once more and its folder is held (opened without following
// a link, `holdPlace`) from that look to the rename; the file there is
// opened inside the held folder and must be the very entry looked at
// (device and inode), or a file renamed over the name meanwhile (a hard
// link to a secret, say) would be fingerprinted and copied into the
// backups; the session's ledger fingerprint is compared; the new content
// is made; the backup copies the descriptor that was checked, never the
// name again; the file is replaced through a temporary sibling renamed
// over it (`writeFileIn`), with a last look just before the rename; where
// it landed is read back (`landingOf`); the write is noted in the ledger
// only after it succeeded; old backups are pruned, a failure to prune
// logged, never reported as the write's.
//
// Nothing here throws for a refusal: every refusal is a sentence the tool
// hands to the model. The words a tool chooses itself (how it names a
// missing file, a folder, a failed backup) come from its `WriteWords`; the
// rest (a path changed after it was judged, a read-only file, a new name no
// one could see) are the same for every tool. Functions marked blocking
// touch the disk and run on a worker.
//
// The temporary file is made in the held folder exclusively and never
// through a link, and `renameat` replaces the name itself, so a link that
// appears at the name is replaced, never followed. The last look
// (`unchangedSince`) runs as the write begins and again just before the
// rename: the folder moved (its path read back differs) or a link at the
// name is `pathChangedRefusal`; any other change of the entry (size, time,
// inode, number of links) is `changedMeanwhileRefusal`. A link in the
// user's path that was there when the call was judged stays, and the file
// it ends at gets the bytes; a replaced file keeps its mode and, where the
// system lets us, its owner and group. A hard link is never written
// through: the name given gets a new inode and the other names keep the
// old bytes. The rename acts inside the folder held, so a folder above
// swapped in between the last look and the rename still gets the file, in
// the folder that was judged, now under another path; `landingOf` then
// differs from the path as given, and the answer, the file card and the
// ledger name where the file really is, with a note that the folder was
// swapped.
//
// Invariants: the name written is the name judged, in the folder held
// since the judgement; a link at the name is replaced, never followed; a
// hard link is never written through; a write leaves the old or the new
// bytes, never a cut file; the answer names where the file really landed.

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "core/code/file_backup.h"
#include "core/files/file_policy.h"
#include "core/files/name_look.h"
#include "core/platform/atomic_file.h"
#include "core/platform/held_folder.h"
#include "core/platform/plain_files.h"

namespace q7 {

class FileContextLedger;

// Where a write lands: the folder held open since it was judged, the path
// it was judged at, and the file's name in it.
struct WriteSite {
  std::shared_ptr<const HeldFolder> folder;
  QString folderPath;
  QString name;
};

struct Replacement {
  // Asked once more just before the file is replaced, with what the rename
  // would act on: a reason to leave it alone (it changed since it was
  // judged), or nothing.
  std::function<std::optional<QString>(const RenameSite &site)> lastLook;
  // The rename; a seam for the failures of mounts and locked folders.
  std::function<int(int folder, const char *from, const char *to)> rename;
  FileMode mode = FileMode::usual;
};

struct WriteFailure {
  QString reason;
  bool changedMeanwhile = false;  // the last look said no; nothing was written
  bool partial = false;           // the in-place write failed partway
  bool hardLinked = false;        // only an in-place write was possible, and the file has other names
  int error = 0;                  // errno of the failed call; 0 for the last look
};

struct WriteOutcome {
  std::optional<WriteFailure> failure;
  // Written where it is: the folder takes no new file or the file is a
  // mount of its own, so a kill could have cut it short.
  bool inPlace = false;
};

// The atomic write of the file `name` in the folder held since it was
// judged: a link that appears there is replaced, never followed. With a
// last look, and with an in-place write when the folder refuses a
// temporary file or the rename (a folder not ours to write, a file mounted
// on its own) and the file has no second name. Blocking.
WriteOutcome writeFileIn(const HeldFolder &folder, const QString &name, const QByteArray &bytes,
                         const Replacement &how = {});
// The same at a write's site.
WriteOutcome replaceFile(const WriteSite &site, const QByteArray &bytes, const Replacement &how = {});

// Replaces the file's whole content through a temporary sibling and a
// rename, links followed as the write policy follows them (realizePath):
// the file they end at is replaced, so the link stays; its folder is opened
// without following a link. Nothing on success, else the system's reason;
// on a failure the file is as it was and no temporary file remains.
// Blocking.
std::optional<QString> writeAtomically(const QString &file, const QByteArray &bytes);

// The refusals every writer says alike.
// The file the user marked read-only, refused before any backup or write.
QString readOnlyRefusal(const QString &path);
// The last look before a write finds the file changed.
QString changedMeanwhileRefusal(const QString &path);
// What a write would land on moved after it was judged: a link appeared at
// the path, or a folder above it was swapped.
QString pathChangedRefusal(const QString &path);
// A file that could only be written in place has another name (a hard
// link), which may be a file elsewhere.
QString hardLinkRefusal(const QString &path);
// The refusal of a name a write would make that no one could see for what
// it is (lookOfName): white space or a character that shows as nothing (a
// zero-width space, a filler, a stray variation selector, any format or
// control character) at either end, or a control character, a line or
// paragraph separator or a direction override anywhere. A file that has
// such a name already is written as named; nothing when `name` is fine.
std::optional<QString> newNameRefusal(const QString &path, const QString &name);
// What an answer adds for a file written in place: it was not replaced
// whole, and where the old content is kept.
QString inPlaceNote(const QString &backupPath);
// The answer of a write that failed, naming the backup where a half-written
// file can be restored from.
QString writeFailureText(const QString &path, const WriteFailure &failure, const std::optional<FileBackup> &backup);
// "‹reason›" of a failed write or folder creation, the system's words.
QString fileSystemMessage(const std::exception &error);

// Where a write just done really is. The rename acts inside the folder
// held, wherever its path has gone: a folder above swapped in the instant
// between the last look and the rename leaves the file in the folder that
// was judged, under a path other than the one given. `note` is empty while
// the given path still leads to the folder held; otherwise it says where
// the file went, and `path` is that place (or the given path when the
// system cannot say where the folder is now).
struct Landing {
  QString path;
  QString note;
};
// Blocking.
Landing landingOf(const QString &path, const WriteSite &site);

// The folder of a write, held.
struct HeldPlace {
  std::optional<QString> refusal;
  bool missingFolder = false;  // the folder does not exist and was not to be made
  WriteSite site;
};
// The folder of `target` (the path with its links followed, judged by the
// policy) opened without following a link and put to the policy where it
// really is now, read back from what was opened: a folder swapped for a
// link, or moved, after the policy looked is refused, never written into.
// With createParents the missing folders are made one at a time, each
// inside a folder already held and judged. Blocking.
HeldPlace holdPlace(const QString &path, const QString &target, const FilePolicy &policy, bool createParents);

// The last look of a replacement: nothing while the rename would act on
// the entry seen in the folder held, still where it was judged, else why
// not. Blocking.
std::function<std::optional<QString>(const RenameSite &)> unchangedSince(const QString &path, const WriteSite &site,
                                                                          const FileState &entry);

// The sentences a tool chooses itself at the flow's steps; each is given
// the path as the tool was called with it. Called on the worker (so a
// hint that lists a folder may be built there).
struct WriteWords {
  // The folder does not exist and is not to be made.
  std::function<QString(const QString &path, const QString &folder)> missingFolder;
  // No file at the path, for a writer that changes an existing file only.
  std::function<QString(const QString &path)> missingFile;
  // A folder at the path.
  std::function<QString(const QString &path)> folder;
  // The file could not be opened (denied, or another failure) or read,
  // with the system's reason.
  std::function<QString(const QString &path, const QString &reason)> openDenied;
  std::function<QString(const QString &path, const QString &reason)> openFailed;
  std::function<QString(const QString &path, const QString &reason)> readFailed;
  // Opened, but no descriptor to hand to the backup.
  std::function<QString(const QString &path)> noDescriptor;
  // Changed since the session last read or wrote it (the ledger's
  // fingerprint differs).
  std::function<QString(const QString &path)> changedSinceSeen;
  // The backup failed, with why; nothing was written.
  std::function<QString(const QString &path, const QString &reason)> backupFailed;
};
// The words of write_file, which the other writers share where they say
// the same.
WriteWords wholeFileWords();

// The file there now, opened inside the held folder and found to be the
// entry looked at; read from its start.
struct OldFile {
  QFile &file;
  FileState state;
};

// What is to be written, or why nothing is.
struct NewContent {
  std::optional<QString> refusal;
  QByteArray bytes;
  // For a write that may have to be done in place: the old bytes, put back
  // should that write fail partway.
  std::optional<QByteArray> restore;
};

struct ModelFileWrite {
  QString path;  // resolved, as the guard judged it
  bool createParents = false;
  // Changes an existing file only: a missing one is refused (words.missingFile).
  bool existingOnly = false;
  WriteWords words = wholeFileWords();
  // The new content: `bytes`, unless `shape` (blocking, on the worker,
  // right after the look, given the old file or nothing for a new one)
  // or `make` (after the look, on the caller's thread) gives it.
  QByteArray bytes;
  std::function<NewContent(const OldFile *old)> shape;
  std::function<QCoro::Task<NewContent>()> make;
};

struct ModelFileWritten {
  std::optional<QString> refusal;  // nothing was written; the others are unset
  bool existed = false;
  Landing landing;
  bool inPlace = false;
  std::optional<FileBackup> backup;
  int pruned = 0;  // old backups removed after this one
  qint64 bytes = 0;
};

// The services a write reports to.
struct WriteServices {
  std::shared_ptr<const FilePolicy> policy;
  std::shared_ptr<FileBackupStore> backups;
  std::shared_ptr<FileContextLedger> ledger;  // read on the caller's thread only
  std::function<void(const QString &line)> log;
};

// The whole flow above, one call.
QCoro::Task<ModelFileWritten> writeModelFile(ModelFileWrite request, WriteServices services);

// What the answer of a whole-file write adds after its first line: where
// the file really landed, a write in place, the backup and the prune.
QString writtenNotes(const ModelFileWritten &written);

// What the disk says before a write changes anything: the flow's look,
// for the tests of its steps.
struct BeforeWrite {
  std::optional<QString> refusal;
  bool exists = false;
  // Where the bytes land: the path with its links followed, put to the
  // policy once more, since a link may have appeared after the call was
  // judged. The write replaces this name and never follows a link there.
  QString target;
  WriteSite site;
  FileState entry;  // the target's own entry, links not followed
  // An existing file, opened inside the folder held without following a
  // link and found to be the entry looked at: what the backup copies and
  // what the fingerprint was taken of.
  ReadDescriptor source;
  std::shared_ptr<QFile> file;
  QString fingerprint;
};
// Blocking.
BeforeWrite lookBeforeWrite(const QString &path, bool createParents, const FilePolicy &policy,
                            const WriteWords &words = wholeFileWords(), bool existingOnly = false);

}  // namespace q7
