#pragma once
// Turns a storyboard into a draft folder the JianYing editor opens as a
// project: "draft_content.json", "draft_meta_info.json" and a "material"
// folder with copies of the media. What cannot be honoured exactly becomes
// a warning line; what cannot be built fails the build with a sentence
// naming the shot.
//
// The folders, in the order a build touches them:
// - The media are opened and probed first, holding no lock another build
//   waits on; a medium whose open or probe makes no progress for
//   kSourceStallMs fails its own build only (the thread stuck on it owns
//   what it holds). Copies later take no more than the size each medium
//   had when opened: one that grew or shrank meanwhile is refused.
// - The output folder, held, is locked (flock) before anything is made in
//   it, while leftovers are looked at and the new folder is made, and
//   again to put the draft in place: another program's build of a draft
//   there is waited for (kPlaceLockWaitMs) and then answered as busy,
//   never cleared away. In between only the new folder's own lock is
//   held, so a copy that stalls holds up no other build there.
// - Each read of a copy that makes no progress for the same stall bound
//   gives the build up (MediaReadError) and lets the next build take its
//   turn; the worker stuck in the read ends that build, removing its
//   folder, the moment the read returns.
// - The new draft is made under a hidden temporary name (".‹name›.q7draft-
//   ‹13 digits›"); the folder opened after mkdirat must prove the one made
//   (this process's, born since, empty), or the build stops and names
//   what took its place. It is locked and gets a marker file until it is
//   the draft.
// - A leftover under the temporary name goes only when it is unlocked, its
//   marker is a build's and old enough, and it holds only the writer's
//   files; any other folder of that form stays and is named in the
//   warnings.
// - The new draft takes the old one's place in one exchange; where the
//   file system cannot exchange (EINVAL, ENOSYS, EXDEV) the old one is
//   moved aside first, and where it cannot even be moved (an overlay's
//   lower layer: EXDEV) it is removed through what was held before the new
//   one takes the freed name.

#include <QMap>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>

#include "core/code/file_policy.h"
#include "core/util/path_style.h"
#include "core/util/async.h"
#include "core/util/errors.h"
#include "core/video/jianying/effect_catalog.h"
#include "core/video/jianying/storyboard.h"

namespace q7 {

class DraftSources;

// A draft file or folder that could not be written, removed or copied.
Q7_DECLARE_ERROR(DraftFileError);

// The most of a draft's JSON file read into memory: the editor's own drafts
// stay far below it.
inline constexpr qint64 kDraftFileLimit = 128LL * 1024 * 1024;

struct DraftBuildResult {
  QString draftDir;
  qint64 durationUs = 0;
  qsizetype videoCount = 0;
  qsizetype textCount = 0;
  qsizetype audioCount = 0;
  QMap<QString, QString> copied;  // source path -> its copy
  QStringList warnings;
};

// Builds, installs and removals of drafts take turns process-wide: a build
// the client gave up on runs on to its end, and a retry through a new
// server must not delete the folder it is still writing.
AsyncSemaphore &draftFolderLock();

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
  // probing the media, then copying and writing, run on worker threads;
  // only the second takes draftFolderLock().
  QCoro::Task<DraftBuildResult> build(Storyboard storyboard, QString outputDir) const;
  // The first part, holding no lock any other build waits on: each medium
  // opened once and probed, on a thread of its own kind (a stalled medium
  // holds none of the shared workers), and given up with MediaReadError
  // once a medium makes no progress for `stallMs`.
  static QCoro::Task<std::shared_ptr<const DraftSources>> openSources(Storyboard storyboard,
                                                                      qint64 stallMs = kSourceStallMs);
  // openSources, then draftFolderLock() taken. Builds of the same draft
  // (the storyboard's name in `outputDir`) take their turns in the order
  // the calls came, a retry through a new server after the build it
  // retries; other drafts' builds take theirs as their media are ready, so
  // a medium that stalls holds up only a later build of its own draft, and
  // that only until the stall bound gives it up. The caller holds the lock
  // when it returns and releases it; nothing is held when it throws.
  static QCoro::Task<std::shared_ptr<const DraftSources>> openSourcesThenLock(Storyboard storyboard, QString outputDir,
                                                                              qint64 stallMs = kSourceStallMs);
  // How long a build waits for another program's build in the same output
  // folder (which holds the folder's lock) before it answers that the
  // folder is busy.
  static constexpr qint64 kPlaceLockWaitMs = 10'000;

  // For tests: how long build() lets a medium stall, and waits for the
  // output folder's lock.
  void setSourceStallMs(qint64 ms) { sourceStallMs_ = ms; }
  void setPlaceLockWaitMs(qint64 ms) { placeLockWaitMs_ = ms; }
  // The second for a caller that already holds draftFolderLock(), so that
  // what it does around the build (checking the written folder) takes the
  // same turn.
  QCoro::Task<DraftBuildResult> buildHoldingLock(Storyboard storyboard, QString outputDir,
                                                 std::shared_ptr<const DraftSources> sources) const;

  // The folder name for a storyboard name: never empty, ".", ".." or a path.
  static QString safeName(const QString &name);
  // The path as the editor reads it: backslashes in the Windows style.
  static QString nativePath(const QString &path, PathStyle style);

 private:
  std::shared_ptr<const EffectCatalog> catalog_;
  std::shared_ptr<QRandomGenerator> random_;
  PathStyle style_;
  std::shared_ptr<const FilePolicy> policy_;
  qint64 sourceStallMs_ = kSourceStallMs;
  qint64 placeLockWaitMs_ = kPlaceLockWaitMs;
};

}  // namespace q7
