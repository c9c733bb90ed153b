#pragma once
// Turns a storyboard into a draft folder the JianYing editor opens as a
// project: "draft_content.json", "draft_meta_info.json" and a "material"
// folder with copies of the media. What cannot be honoured exactly becomes
// a warning line; what cannot be built fails the build with a sentence
// naming the shot. The two documents are laid out in draft_layout.h; this
// file puts them, and the copies, where they belong: the folder they go
// into and its swap into the old draft's place are draft_placement.h.
//
// The draft's output folder is the model's to name, so it is a write like any
// file tool's: the folder (its links followed once) is judged by the write
// policy for the draft in it (`JianyingDraftWriter` takes a `FilePolicy`, the
// standard one when none), held through `holdPlace` with its missing parents
// made one held folder at a time, and everything after acts inside what was
// held. A draft is replaced the way a file is: the new one is built beside the
// old in ".‹name›.q7draft-‹13 base-36 digits›" (`makeNewFolderIn`, `flock`ed
// while it is written: a build of another process keeps its own), every copy
// (`HeldFolder::createFile`) and both JSON files going into that folder; only a
// build that succeeded takes the old one's place (`exchangeEntries`,
// `renameat2` with `RENAME_EXCHANGE`; where a file system cannot exchange, the
// old one is moved aside first, `moveEntryToFreeName`). What the swap brought
// out must be the very folder judged the writer's (device and inode), or it
// goes back under the draft's name and the build is refused. The old draft is
// removed through the descriptors held since it was judged (its files, then its
// emptied "material" folder and itself by `rmdir` while the name is still that
// folder), never by opening a name again, so a folder swapped in meanwhile is
// never emptied. A build that fails removes its own folder the same way and
// leaves the old draft byte for byte. Leftovers of that form are removed only
// as the list below says. After the swap the writer asks the
// held folder where it is: when the output folder moved during the build, both
// JSON files are written again with the copies' paths, "draft_fold_path" and
// "draft_root_path" of where the draft really is, and the answer names that
// folder. The draft's own name is never followed: a link there is "已经有别的东西".
// The editor library's root comes from the editor's own files, so
// `JianyingDrafts` judges and holds it the same way (`Options::policy`): the
// library lock is taken on the folder held, the install folder is made in it,
// the swap is `moveEntry` between the root and the install folder, and every
// removal is `removeTreeIn`; the copy reaches the install folder through the
// held descriptor's /proc path. A root inside a protected folder is refused by
// install and uninstall alike.
//
// `JianyingDraftWriter::build` runs in two parts, each on a thread of its own
// that owns copies of what it uses (never a pool: a thread stuck on a dead
// mount holds no thread another build needs, however many are stuck):
// `openSources` opens and probes every medium once (`DraftSources`; a failure
// is kept and thrown when the layout reaches that shot, so failures keep
// storyboard order) holding no turn, and `buildInTurn` copies from those
// descriptors, lays out and writes both JSON files (`writeFileIn`,
// `core/files/file_write.h`) in the draft's turn (`draftTurns()`,
// `draft_turns.h`: builds of one draft in the order they came, a line per
// draft, left however a call ends, so a retry through a new server still
// builds after the build it retries; builds of other drafts wait for none of
// them; installs and removals of the library run alone). `openSourcesInTurn`
// takes the place in line when the build comes and the turn once its media
// are open; `build` and `build_draft` go through it, and `build_draft`
// verifies inside the same turn. A draft folder's name must show as what it
// is (`draftNameRefusal`, `core/files/name_look.h`), or nothing is built.
// Ids come from a `QRandomGenerator` shared by pointer (a copy would repeat
// ids), drawn under a mutex as builds of other drafts run at once. Each source is probed and copied once per build;
// copies are created exclusively under names compared case-folded. Only a
// folder holding nothing but the writer's own output (the two JSON files and a
// "material" folder of plain files, no links) is ever deleted; what a write cut
// short left of the two files (`isTemporarySiblingOf`) counts as the writer's
// own. Paths go through `PathStyle`: backslashes in the Windows style,
// unchanged here. The segments file is built without floating-point contraction
// so "line_spacing" keeps the editor's arithmetic. Tests check both files with
// Python (`tests/fixtures/video/check_draft.py`: byte-for-byte `json.dumps` and
// a key-order/type table) and a golden document (`Q7_UPDATE_GOLDEN=1` rewrites
// it).
//
// Invariants: the output folder is judged by the write policy like any file a
// tool writes; an old draft is replaced only by a build that succeeded, and a
// failed build leaves it byte for byte; nothing but the writer's own output is
// ever deleted; no link is followed at the draft's name.
//
// The folders, in the order a build touches them:
// - The media are opened and probed first, holding no turn another build
//   waits on; a medium whose open or probe makes no progress for
//   kSourceStallMs fails its own build only, with a sentence naming it
//   (the thread stuck on it owns what it holds). Copies later take no more
//   than the size each medium had when opened, in reads paced to the
//   medium (PacedReader: small ones, without read-ahead, while it is slow)
//   from its descriptor: one that grew or shrank meanwhile, whose
//   modification or change time moved (rewritten in place at the same
//   size, even with its modification time put back), or whose first 4 KiB
//   differ from what the probe read (where the file system's times never
//   move), is refused.
// - Every opening and build runs on a thread of its own, counted against
//   the mounts its media and output folder lie on (MediaThreads): past
//   kPerMount on one mount (a dead network mount keeps each such thread),
//   or kInAll in all, a build fails at once with a sentence naming the
//   mount instead of adding a thread that would wait too.
// - The output folder, held, is locked (flock) before anything is made in
//   it, while leftovers are looked at and the new folder is made, and
//   again to put the draft in place: another program's build of a draft
//   there is waited for (kPlaceLockWaitMs) and then answered as busy,
//   never cleared away. In between only the new folder's own lock is
//   held, so a copy that stalls holds up no other build there.
// - A copy whose reads deliver no byte for the same stall bound gives the
//   build up (MediaReadError) and lets the next build of its draft take its
//   turn; a medium that keeps delivering, however slowly, is copied. The
//   worker stuck in the read ends that build, removing its folder, the
//   moment the read returns.
// - The new draft is made under a hidden temporary name (".‹name›.q7draft-
//   ‹13 digits›"); the folder opened after mkdirat must prove the one made
//   (this process's: owned by the euid, or where the file system shows new
//   entries as another's, as a FUSE mount without id mapping does, by the
//   owner a file made there exclusively shows; born since; empty), or the
//   build stops and names what took its place, and removes what it made
//   when that is an empty folder. It is locked and gets a marker file until
//   it is the draft.
// - A leftover under the temporary name goes only when it is unlocked, its
//   marker is a build's and old enough, and it holds only the writer's
//   files; any other folder of that form stays and is named in the
//   warnings.
// - Under the output folder's lock again, the draft's name is judged again:
//   another program's build of the same draft may have put its draft there
//   since, which is the writer's and is replaced like the old one (the two
//   take turns; neither is refused as taken). The build's folder must still
//   be the one under the temporary name, and after the swap the one under
//   the draft's name, or another program swapped a folder in: it goes back
//   and the build is refused with a sentence naming where that folder is.
//   A folder swapped in under the old draft's temporary name while it is
//   removed stays, and the answer (the draft is in place) is a refusal
//   naming it, never an ok.
// - The new draft takes the old one's place in one exchange; where the
//   file system cannot exchange (EINVAL, ENOSYS, EXDEV) the old one is
//   moved aside first (marked as set aside by the writer, so that a
//   removal of it that does not end leaves a folder the next build knows
//   and removes; a name of the temporary form left empty by another
//   program's plain renames is said so, with where the folders went, and
//   an old draft taken from its aside name before it was removed makes the
//   answer a refusal; a build whose folder left its temporary name says
//   so, with where, however it then fails; a FUSE mount's ".fuse_hidden…"
//   files, left of files removed while a close was on its way, are waited
//   for and counted as the writer's), and where it cannot even be moved (an overlay's
//   lower layer: EXDEV) it is removed through what was held before the new
//   one takes the freed name. Such a removal could fail partway (an
//   overlay without the right to mark what it removes, EIO), so a whole
//   copy of the old draft is kept beside it first, in the folder held
//   (".‹name›.q7kept-‹13 digits›", in the overlay's writable layer; each
//   file copied from its descriptor, no more than its size at the open, and
//   synced): within kKeepAsideBudget (every file counted as at least 4 KiB,
//   so a folder of countless empty files is bounded too) and the free space
//   less 64 MiB, or the rebuild is refused with a sentence and nothing
//   touched. A removal that fails partway puts back what it took from that
//   copy into the very folder held and the copy goes; where even that fails
//   the copy stays and the answer names it. A new draft that cannot take
//   the freed name gives it back to the copy. No build ever removes a folder
//   of the kept form; the next build of the draft names one in its
//   warnings.

#include <QMap>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "core/files/file_policy.h"
#include "core/util/path_style.h"
#include "core/util/async.h"
#include "core/util/errors.h"
#include "core/video/jianying/draft_files.h"
#include "core/video/jianying/draft_turns.h"
#include "core/video/jianying/effect_catalog.h"
#include "core/video/jianying/storyboard.h"

namespace q7 {

class DraftSources;

struct DraftBuildResult {
  QString draftDir;
  qint64 durationUs = 0;
  qsizetype videoCount = 0;
  qsizetype textCount = 0;
  qsizetype audioCount = 0;
  QMap<QString, QString> copied;  // source path -> its copy
  QStringList warnings;
};

// Media opened for a build, and the build's turn with its draft
// (draftTurns()), held until the holder lets it go.
struct SourcesInTurn {
  std::shared_ptr<const DraftSources> sources;
  DraftTurn turn;
};

class JianyingDraftWriter {
 public:
  // `random` makes ids only; builds draw from the one generator in turn, so
  // no two builds repeat each other's ids.
  // Drafts are written where `policy` lets a file tool write (the
  // standard policy when none).
  JianyingDraftWriter(std::shared_ptr<const EffectCatalog> catalog, std::shared_ptr<QRandomGenerator> random,
                      PathStyle style = nativePathStyle(), std::shared_ptr<const FilePolicy> policy = {});

  // A medium's open, probe or copy read that makes no progress for this
  // long fails its build (a stalled network or FUSE mount); the thread
  // left waiting on it owns what it holds and ends whenever the system
  // lets it.
  static constexpr qint64 kSourceStallMs = 15'000;

  // The output folder is made with its missing parents; a relative one is
  // taken from the working folder. The draft is built beside an old one of
  // the same name under a temporary name and takes its place only when
  // whole: a build that fails leaves the old draft as it was. `draftDir` of
  // the result is where the draft really is. Throws StoryboardException,
  // MediaProbeException, MediaReadError or DraftFileError. Opening and
  // probing the media, then copying and writing, run on threads of their
  // own; the second in the draft's turn (draftTurns()).
  QCoro::Task<DraftBuildResult> build(Storyboard storyboard, QString outputDir) const;
  // The first part, holding no turn any other build waits on: each medium
  // opened once and probed, on a thread of its own (a stalled medium holds
  // no thread another build needs), and given up with MediaReadError once a
  // medium makes no progress for `stallMs`.
  static QCoro::Task<std::shared_ptr<const DraftSources>> openSources(Storyboard storyboard,
                                                                      qint64 stallMs = kSourceStallMs);
  // openSources, then the turn of the draft (the storyboard's name in
  // `outputDir`) taken: builds of the same draft take their turns in the
  // order the calls came, a retry through a new server after the build it
  // retries; other drafts' builds take theirs as their media are ready. The
  // turn is let go with what this gives; nothing is held when it throws.
  static QCoro::Task<SourcesInTurn> openSourcesInTurn(Storyboard storyboard, QString outputDir,
                                                      qint64 stallMs = kSourceStallMs);
  // The key of a draft's line in draftTurns().
  static QString turnKey(const QString &outputDir, const QString &name);
  // How long a build waits for another program's build in the same output
  // folder (which holds the folder's lock) before it answers that the
  // folder is busy.
  static constexpr qint64 kPlaceLockWaitMs = 10'000;
  // The most an old draft that cannot be moved (an overlay's lower layer)
  // may take to keep whole beside it while it is emptied; a larger one is
  // not replaced. Each file counts for at least 4 KiB.
  static constexpr qint64 kKeepAsideBudget = 8LL << 30;

  // For tests: how long build() lets a medium stall, and waits for the
  // output folder's lock.
  void setSourceStallMs(qint64 ms) { sourceStallMs_ = ms; }
  void setPlaceLockWaitMs(qint64 ms) { placeLockWaitMs_ = ms; }
  void setKeepAsideBudget(qint64 bytes) { keepAsideBudget_ = bytes; }
  // The second part, for a caller that holds the draft's turn, so that
  // what it does around the build (checking the written folder) takes the
  // same turn: copies, layout and both files, on a thread of its own.
  QCoro::Task<DraftBuildResult> buildInTurn(Storyboard storyboard, QString outputDir,
                                            std::shared_ptr<const DraftSources> sources) const;

  // The folder name for a storyboard name: never empty, ".", ".." or a path.
  static QString safeName(const QString &name);
  // The refusal of a draft folder name that would not show as what it is
  // (lookOfName); nothing when it is fine.
  static std::optional<QString> draftNameRefusal(const QString &name);
  // The path as the editor reads it: backslashes in the Windows style.
  static QString nativePath(const QString &path, PathStyle style);

 private:
  std::shared_ptr<const EffectCatalog> catalog_;
  std::shared_ptr<QRandomGenerator> random_;
  PathStyle style_;
  std::shared_ptr<const FilePolicy> policy_;
  qint64 sourceStallMs_ = kSourceStallMs;
  qint64 placeLockWaitMs_ = kPlaceLockWaitMs;
  qint64 keepAsideBudget_ = kKeepAsideBudget;
};

}  // namespace q7
