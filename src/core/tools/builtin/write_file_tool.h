#pragma once
// write_file: a whole text file, new or replacing an old one; an old file
// changed since the session last read or wrote it is refused, and an old
// file is backed up before it is replaced.
//
// `write_file`, `write_document`, `edit_file` and the draft writer's files all
// write through the engine's one write module (`src/core/files/`); what follows
// is the way it writes. `write_file` and `write_document` take that look in
// `lookBeforeWrite`
// (`write_file_tool.h`), which gives the held folder and the target's own entry
// (`WriteSite`, links not followed). The write replaces exactly that name
// through `FileToolBase::replaceFile`, built on `writeFileAtomically` over the
// held folder (`core/platform/atomic_file.h`): the temporary file is made there
// exclusively and never through a link, and `renameat` replaces the name
// itself, so a link that appears at the name is replaced, never followed. Its
// last look (`unchangedSince`) runs as the write begins and again just before
// the rename: the folder moved (its path read back differs) or a link at the
// name is `pathChangedRefusal`; any other change of the entry (size, time,
// inode, number of links) is `changedMeanwhileRefusal`. A link in the user's
// path that was there when the call was judged stays, and the file it ends at
// gets the bytes; a replaced file keeps its mode and, where the system lets us,
// its owner and group. A hard link is never written through: the name given
// gets a new inode and the other names keep the old bytes. The backup copies
// the very file the write checked: `lookBeforeWrite` opens it inside the held
// folder (no link followed), checks it is the entry looked at (device and
// inode), takes the fingerprint from it and hands its descriptor
// (`ReadDescriptor`, `shareDescriptor`) to `FileBackupStore::backup`; no name
// is looked up again, so a link put at the name meanwhile never puts its target
// into the backups. A file that changed, vanished or became a link there is
// refused with that cause; no step of a write throws.
//
// The rename acts inside the folder held, so a folder above swapped in the
// instant between the last look and the rename still gets the file, in the
// folder that was judged, now under another path. After every successful write
// the three tools compare the folder the path as given now leads to (links
// followed) with the one held (device and inode, `landingOf` in
// `write_file_tool.h`); when they differ the answer, the file card's path and
// the ledger name where the file really is (the held folder's path read back),
// and a note in the tools' voice says the folder was swapped.
//
// Invariants: the name written is the name judged, in the folder held since the
// judgement; a link at the name is replaced, never followed; a hard link is
// never written through; a write leaves the old or the new bytes, never a cut
// file; the answer names where the file really landed.

#include "core/code/file_backup.h"
#include "core/tools/builtin/file_tool_base.h"
#include "core/platform/plain_files.h"

namespace q7 {

class WriteFileTool final : public FileToolBase {
 public:
  WriteFileTool(std::shared_ptr<FileBackupStore> backups, std::shared_ptr<const PathResolver> resolver,
                std::shared_ptr<const FilePolicy> policy)
      : FileToolBase(std::move(resolver), std::move(policy)), backups_(std::move(backups)) {}

  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;

 private:
  static QCoro::Task<ToolResult> answer(QString path, QString content, bool createParents,
                                        std::shared_ptr<FileBackupStore> backups,
                                        std::shared_ptr<const FilePolicy> policy,
                                        std::shared_ptr<ToolContext> context);

  std::shared_ptr<FileBackupStore> backups_;
};

// The answer of a write that failed, naming the backup where a half-written
// file can be restored from.
QString writeFailureText(const QString &path, const FileToolBase::WriteFailure &failure,
                         const std::optional<FileBackup> &backup);

// "‹reason›" of a failed write or folder creation, the system's words.
QString fileSystemMessage(const std::exception &error);

// What the writing tools answer for a file the user marked read-only: each
// refuses it the same way, before any backup or write.
QString readOnlyRefusal(const QString &path);
// The refusal when the last look before a write finds the file changed.
QString changedMeanwhileRefusal(const QString &path);
// The refusal when what a write would land on moved after it was judged: a
// link appeared at the path, or a folder above it was swapped.
QString pathChangedRefusal(const QString &path);
// The refusal when a file could only be written in place and has another
// name (a hard link), which may be a file elsewhere.
QString hardLinkRefusal(const QString &path);
// The refusal of a name a write would make that no one could see for what
// it is: white space at either end, or a line break or another control
// character inside. A file that has such a name already is written as
// named; nothing when `name` is fine.
std::optional<QString> newNameRefusal(const QString &path, const QString &name);
// What an answer adds for a file written in place: it was not replaced
// whole, and where the old content is kept.
QString inPlaceNote(const QString &backupPath);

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

// The existing file `site.name` opened inside the folder held, never
// through a link, and found to be `entry`: its descriptor for the backup
// and the fingerprint of what was opened; else the refusal that names what
// happened (it changed, a link appeared, it cannot be read). Blocking.
std::optional<QString> openSource(const QString &path, const WriteSite &site, const FileState &entry,
                                  ReadDescriptor &source, QString &fingerprint);

// What the disk says before write_file or write_document changes anything.
struct BeforeWrite {
  std::optional<ToolResult> refusal;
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
  QString fingerprint;
};
// The look both whole-file writers take first: where a write would land,
// its folder held (made with createParents; `missingParent` ends the
// refusal when it is missing), and what is there now. Blocking.
BeforeWrite lookBeforeWrite(const QString &path, bool createParents, const QString &missingParent,
                            const FilePolicy &policy);
// The last look of a replacement: nothing while the rename would act on
// the entry seen in the folder held, still where it was judged, else why
// not. Blocking.
std::function<std::optional<QString>(const RenameSite &)> unchangedSince(const QString &path, const WriteSite &site,
                                                                          const FileState &entry);

}  // namespace q7
