#include "core/video/jianying/draft_placement.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QStorageInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include <time.h>

#include "core/files/file_write.h"
#include "core/platform/folder_swap.h"
#include "core/platform/plain_files.h"
#include "core/util/errno_clause.h"
#include "core/video/jianying/draft_files.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

// Inside a folder a build is making, from the moment it is made until it
// takes the draft's place: what tells a killed build's leftover from a
// folder that only looks like one.
const QString kBuildMarker = u".q7draft-build"_s;
const QByteArray kBuildMarkerText = "Q7 is building a draft here.\n";
// The same file in an old draft about to be moved aside (under a name of
// the temporary form) to make room for a new one: should its removal not
// end, the next build knows it for the writer's and removes it.
const QByteArray kSetAsideMarkerText = "Q7 set this old draft aside to replace it.\n";
// A leftover younger than this may be a build that has just begun in a
// program that does not take the output folder's lock; it is left alone.
constexpr qint64 kLeftoverAgeNs = qint64(120) * 1000 * 1000 * 1000;

// What a FUSE mount (libfuse's, as sshfs) keeps of a file removed while it
// was still open, until it is closed: one of the writer's own files.
bool isHiddenByFuse(const QString &name) { return name.startsWith(u".fuse_hidden"_s); }

// The folder held as a draft of this writer's when it holds nothing but its
// two files (and what an interrupted write of them left) and a "material"
// folder of plain files. Anything else (an editor's own draft, the user's
// footage, a link) is never deleted. Looked at through the folder held,
// never through a link; the material folder judged is the one kept.
std::optional<HeldDraft> ownDraft(HeldFolder draft) {
  int error = 0;
  const std::optional<QList<FolderEntry>> entries = draft.entries(error);
  if (!entries) return std::nullopt;
  std::optional<HeldFolder> material;
  for (const FolderEntry &entry : *entries) {
    if (!entry.readable || entry.kind == FolderEntry::Kind::link || entry.kind == FolderEntry::Kind::other)
      return std::nullopt;
    const QString &name = entry.name;
    if (name == kDraftContentFile || name == kDraftMetaFile || name == kBuildMarker ||
        isTemporarySiblingOf(name, kDraftContentFile) || isTemporarySiblingOf(name, kDraftMetaFile) ||
        isHiddenByFuse(name)) {
      if (entry.kind != FolderEntry::Kind::file) return std::nullopt;
    } else if (name == kDraftMaterialFolder && entry.kind == FolderEntry::Kind::folder) {
      FolderOpening opened = openFolderIn(draft, name);
      if (opened.problem != FolderOpening::Problem::none) return std::nullopt;
      const std::optional<QList<FolderEntry>> copies = opened.folder.entries(error);
      if (!copies) return std::nullopt;
      for (const FolderEntry &copy : *copies)
        if (copy.kind != FolderEntry::Kind::file) return std::nullopt;
      material = std::move(opened.folder);
    } else {
      return std::nullopt;
    }
  }
  const FileState state = draft.state();
  return HeldDraft{std::move(draft), std::move(material), state};
}

QString takenText(const QString &draftDir) {
  return u"草稿目录已经有别的东西，没有动它："_s + draftDir + u"。换个草稿名或 output_dir 再试。"_s;
}

bool sameEntry(const FileState &a, const FileState &b) {
  return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

// Removes a draft of this writer's through what was held, wherever it has
// gone: the files of its material folder and its own, each removed as an
// entry of the held folder, never a folder entered by name, so nothing
// but what the draft held can go. Only its now empty folder is removed by
// name, `nameNow` in `root`, and only while that name is still the very
// folder held; `gone`, when given, is set once it went. Failures leave
// what could not go; the first one's errno is given, nothing when the
// draft is gone.
std::optional<int> removeHeldDraftOnce(const HeldFolder &root, const QString &nameNow, const HeldDraft &draft,
                                       bool *gone) {
  std::optional<int> failed;
  const auto removed = [&failed](bool done) {
    if (!done && errno != ENOENT) failed = failed.value_or(errno);
  };
  int error = 0;
  if (draft.material) {
    if (const std::optional<QList<FolderEntry>> copies = draft.material->entries(error)) {
      for (const FolderEntry &copy : *copies) removed(draft.material->removeEntry(copy.name));
    } else {
      failed = failed.value_or(error);
    }
  }
  // A folder goes only when empty (rmdir): "material" once its copies
  // are gone.
  if (const std::optional<QList<FolderEntry>> entries = draft.folder.entries(error)) {
    for (const FolderEntry &entry : *entries) removed(draft.folder.removeEntry(entry.name));
  } else {
    failed = failed.value_or(error);
  }
  if (sameEntry(root.entryState(nameNow), draft.state)) {
    const bool done = root.removeEntry(nameNow);
    if (done && gone) *gone = true;
    removed(done);
  }
  return failed;
}

std::optional<int> removeHeldDraft(const HeldFolder &root, const QString &nameNow, const HeldDraft &draft,
                                   bool *gone = nullptr) {
  reachWriteMoment(WriteMoment::descending);
  for (int turn = 0;; ++turn) {
    const std::optional<int> failed = removeHeldDraftOnce(root, nameNow, draft, gone);
    // A FUSE mount keeps a file removed while its close is still on the
    // way under a hidden name (".fuse_hidden…") until the close arrives,
    // which is soon: a folder not empty for that is tried again a while.
    if (failed != ENOTEMPTY || turn == 40) return failed;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

// The name a draft is built under beside the old one: hidden, and of a form
// no one gives a folder by hand (".‹name›.q7draft-‹13 base 36 digits›").
const QString kTemporaryMark = u".q7draft-"_s;
constexpr qsizetype kTemporaryDigits = 13;

QString stemWith(const QString &name, const QString &mark) {
  return u'.' + fitFileName(name, 1 + mark.size() + kTemporaryDigits) + mark;
}

QString temporaryStem(const QString &name) { return stemWith(name, kTemporaryMark); }

bool isTemporaryOf(const QString &entry, const QString &name) {
  const QString stem = temporaryStem(name);
  if (!entry.startsWith(stem) || entry.size() != stem.size() + kTemporaryDigits) return false;
  return std::all_of(entry.cbegin() + stem.size(), entry.cend(),
                     [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z'); });
}

QString newNameWith(const QString &name, const QString &mark) {
  static const char16_t kDigits[] = u"0123456789abcdefghijklmnopqrstuvwxyz";
  QString digits(kTemporaryDigits, Qt::Uninitialized);
  // Not the shared id generator: the ids a seed gives stay as they were.
  for (QChar &c : digits) c = kDigits[QRandomGenerator::system()->bounded(36)];
  return stemWith(name, mark) + digits;
}

QString newTemporaryName(const QString &name) { return newNameWith(name, kTemporaryMark); }

// Where an old draft that cannot be moved is kept whole while it is
// emptied (".‹name›.q7kept-‹13 digits›"): never a leftover of a build, so
// no build removes one it did not make.
const QString kKeptMark = u".q7kept-"_s;

bool isKeptOf(const QString &entry, const QString &name) {
  const QString stem = stemWith(name, kKeptMark);
  if (!entry.startsWith(stem) || entry.size() != stem.size() + kTemporaryDigits) return false;
  return std::all_of(entry.cbegin() + stem.size(), entry.cend(),
                     [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z'); });
}

// What the folder's build marker says: none, a build's marker made long
// enough ago, one made just now, or a file of that name that is no marker.
// An old draft set aside is only ever under a name of the temporary form
// while its build holds the output folder's lock: one found by a build
// holding that lock is left over, however young.
enum class Marking { none, old, young, setAside, foreign };
Marking markingOf(const HeldFolder &folder) {
  if (!folder.entryState(kBuildMarker).exists) return Marking::none;
  OpenedFile marker = folder.openFile(kBuildMarker);
  if (marker.problem != OpenedFile::Problem::none || !marker.file) return Marking::foreign;
  const QByteArray text = marker.file->read(std::max(kBuildMarkerText.size(), kSetAsideMarkerText.size()) + 1);
  if (text == kSetAsideMarkerText) return Marking::setAside;
  if (text != kBuildMarkerText) return Marking::foreign;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const qint64 age = qint64(now.tv_sec) * 1000000000 + now.tv_nsec - marker.state.modifiedNs;
  return age >= kLeftoverAgeNs ? Marking::old : Marking::young;
}

// What a build killed before its end left beside the draft `name`: its
// folder, of the exact temporary form, locked by no live build (a build
// locks its folder while it writes), holding the marker its build made
// long enough ago (or the mark of an old draft a build set aside) and
// nothing but the writer's own files. Nothing else is
// ever removed; a folder of the form that is none of Q7's (no marker, or
// other files) is left, and named in `notOurs`. A whole copy of an old
// draft kept by a replacement that did not end is left too, and named in
// `kept`.
void removeLeftovers(const HeldFolder &root, const QString &name, QStringList &notOurs, QStringList &kept) {
  int error = 0;
  const std::optional<QList<FolderEntry>> entries = root.entries(error);
  if (!entries) return;
  for (const FolderEntry &entry : *entries) {
    if (isKeptOf(entry.name, name)) {
      kept << entry.name;
      continue;
    }
    if (!isTemporaryOf(entry.name, name)) continue;
    if (entry.kind != FolderEntry::Kind::folder || !entry.readable) {
      notOurs << entry.name;
      continue;
    }
    FolderOpening opened = openFolderIn(root, entry.name);
    if (opened.problem != FolderOpening::Problem::none || !tryLockFolder(opened.folder)) continue;
    const Marking marking = markingOf(opened.folder);
    if (marking == Marking::young) continue;
    if (marking != Marking::old && marking != Marking::setAside) {
      notOurs << entry.name;
      continue;
    }
    if (const std::optional<HeldDraft> left = ownDraft(std::move(opened.folder))) {
      removeHeldDraft(root, entry.name, *left);
    } else {
      notOurs << entry.name;
    }
  }
}

}  // namespace

std::optional<QString> temporaryMovedRefusal(const DraftPlace &place);

// The output folder's own lock (flock on the folder held), taken before
// anything is made in it: another program building a draft there holds it
// for the whole of its build, so neither clears away what the other is
// making. Waits up to `waitMs` for it.
bool lockOutputFolder(const HeldFolder &root, qint64 waitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (!tryLockFolder(root)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return true;
}

// The output folder is where the model asked for it: judged by the write
// policy where its links lead, made with its missing parents one held
// folder at a time, and every later step acts inside what was held, so a
// folder swapped for a link meanwhile cannot lead the draft (or the removal
// of an old one) into a protected folder. A draft is no more open than the
// folder it is made in: in Q7's own drafts folder it is its user's alone.
DraftPlace prepareDraftPlace(const QString &rootDir, const QString &name, const FilePolicy &policy,
                             qint64 lockWaitMs, qint64 keepBudget) {
  const QString draftDir = rootDir + u'/' + name;
  // The folder's links are followed, the draft's own name never is.
  const RealizedPath real = realizePath(rootDir);
  if (real.problem) throw DraftFileError(unresolvableRefusal(rootDir, *real.problem));
  const QString target = (real.path.endsWith(u'/') ? real.path : real.path + u'/') + name;
  if (std::optional<QString> refusal = policy.refuseWrite(target)) throw DraftFileError(*refusal);
  const HeldPlace held = holdPlace(draftDir, target, policy, true);
  if (held.refusal) throw DraftFileError(*held.refusal);
  DraftPlace place;
  place.keepBudget = keepBudget;
  place.givenDir = draftDir;
  place.root = held.site.folder;
  place.name = held.site.name;
  const HeldFolder &root = *place.root;
  const QString now = root.currentPath();
  place.draftDir = now.isEmpty() ? draftDir : (now.endsWith(u'/') ? now : now + u'/') + place.name;
  // Lost to another program's build: an answer; nothing is made or removed.
  if (!lockOutputFolder(root, lockWaitMs)) {
    throw DraftFileError(u"另一个程序正在同一个文件夹里建草稿，这次没有动它："_s + draftDir + u"。等它建完再试。"_s);
  }
  FolderOpening old = openFolderIn(root, place.name);
  if (old.problem == FolderOpening::Problem::none) {
    place.old = ownDraft(std::move(old.folder));
    if (!place.old) throw DraftFileError(takenText(draftDir));
  } else if (old.problem != FolderOpening::Problem::missing) {
    throw DraftFileError(takenText(draftDir));
  }
  removeLeftovers(root, place.name, place.notOurs, place.keptBefore);
  place.mode = fileModeWithin(root);
  const unsigned permissions = place.mode == FileMode::ownerOnly ? 0700 : 0777;
  FolderOpening made;
  do {
    place.temporary = newTemporaryName(place.name);
    made = makeNewFolderIn(root, place.temporary, permissions);
  } while (made.problem == FolderOpening::Problem::failed && made.error == EEXIST);
  const QString temporaryPath = (now.isEmpty() ? QFileInfo(draftDir).path() : now) + u'/' + place.temporary;
  if (made.problem == FolderOpening::Problem::link || made.problem == FolderOpening::Problem::notFolder) {
    // Moved under the new name between its making and its opening: not
    // ours, used for nothing, and left where it is.
    throw DraftFileError(u"建不了草稿目录 "_s + draftDir + u"：刚建的临时文件夹 "_s + temporaryPath +
                         u" 被换成了别的东西，没有动它。要是那是你的文件夹，它现在就在 "_s + temporaryPath +
                         u"，请把它挪回原处。"_s);
  }
  // Made, and gone from its name before it could be opened: moved by
  // another program, which may put something else there.
  if (made.problem == FolderOpening::Problem::missing)
    throw DraftFileError(u"建不了草稿目录 "_s + draftDir + u"：刚建的临时文件夹 "_s + temporaryPath +
                         u" 被别的程序挪走了，旧草稿没有动。别的程序正在挪动这里的文件夹：要是有你的文件夹不见了，先看看 "_s +
                         temporaryPath + u"。"_s);
  if (made.problem != FolderOpening::Problem::none)
    throw DraftFileError(u"建不了草稿目录 "_s + draftDir + u"："_s + errnoClause(made.error));
  // Nothing else can hold a folder this build has just made; a lock that
  // fails all the same is an answer, and the folder stays.
  if (!tryLockFolder(made.folder))
    throw DraftFileError(u"建不了草稿目录 "_s + draftDir + u"：刚建的临时文件夹 "_s + temporaryPath +
                         u" 被别的程序占着，没有动它。"_s);
  place.built = std::make_shared<HeldDraft>(HeldDraft{std::move(made.folder), std::nullopt, {}});
  place.built->state = place.built->folder.state();
  {
    int error = 0;
    const std::unique_ptr<QFile> marker = place.built->folder.createFile(kBuildMarker, 0600, error);
    if (!marker || marker->write(kBuildMarkerText) != kBuildMarkerText.size() || !marker->flush()) {
      if (marker) marker->close();
      if (!discardBuild(place))
        if (std::optional<QString> moved = temporaryMovedRefusal(place)) throw DraftFileError(*moved);
      throw DraftFileError(u"建不了草稿目录 "_s + draftDir + u"："_s +
                           (marker ? withSystemText(QString(), marker->errorString()) : errnoClause(error)));
    }
  }
  FolderOpening material = makeFolderIn(place.built->folder, kDraftMaterialFolder, permissions);
  if (material.problem != FolderOpening::Problem::none) {
    if (!discardBuild(place))
      if (std::optional<QString> moved = temporaryMovedRefusal(place)) throw DraftFileError(*moved);
    throw DraftFileError(u"建不了草稿目录 "_s + draftDir + u"："_s + errnoClause(material.error));
  }
  // The same folder twice: one to copy into, one to remove through.
  FolderOpening again = openFolderIn(place.built->folder, kDraftMaterialFolder);
  if (again.problem == FolderOpening::Problem::none) place.built->material = std::move(again.folder);
  place.material = std::make_shared<const HeldFolder>(std::move(material.folder));
  // The new folder is locked and marked now: the output folder's lock is
  // let go while the draft is written (a copy that stalls holds up no
  // other build there) and taken again to put it in place.
  unlockFolder(root);
  return place;
}

bool discardBuild(const DraftPlace &place) {
  bool gone = false;
  removeHeldDraft(*place.root, place.temporary, *place.built, &gone);
  return gone;
}

namespace {

// ---- an old draft kept whole while it is emptied ----

// Every file counts for at least a block, so a folder of countless empty
// files is bounded by the budget as much as one of large ones.
constexpr qint64 kKeptBlock = 4096;
// What the disk keeps free for everything else while an old draft is kept.
constexpr qint64 kKeptSpare = 64LL << 20;

QString megabytes(qint64 bytes) { return QString::number((bytes + (1 << 20) - 1) >> 20); }

// The file `name` of `from` copied to a new file of that name in `to`,
// neither through a link: no more than the size it had when opened (one
// that changes meanwhile is refused), every write counted, flushed and on
// the disk before the copy counts as kept. Nothing, or why not.
std::optional<QString> copyHeldFile(const HeldFolder &from, const HeldFolder &to, const QString &name,
                                    unsigned permissions) {
  const OpenedFile source = from.openFile(name);
  if (source.problem != OpenedFile::Problem::none)
    return source.reason.isEmpty() ? u"「"_s + name + u"」不再是普通文件"_s : source.reason;
  int error = 0;
  const std::unique_ptr<QFile> target = to.createFile(name, permissions, error);
  if (!target) return errnoClause(error);
  constexpr qint64 kChunk = 1 << 20;
  qint64 left = source.state.size;
  while (left > 0) {
    const QByteArray chunk = source.file->read(std::min(left, kChunk));
    if (chunk.isEmpty()) {
      return source.file->error() != QFileDevice::NoError
                 ? withSystemText(u"读不了「"_s + name + u"」"_s, source.file->errorString())
                 : u"「"_s + name + u"」在拷的时候变短了"_s;
    }
    if (target->write(chunk) != chunk.size()) return withSystemText(u"写不进"_s, target->errorString());
    left -= chunk.size();
  }
  if (!source.file->read(1).isEmpty()) return u"「"_s + name + u"」在拷的时候变长了"_s;
  if (!target->flush()) return withSystemText(u"写不进"_s, target->errorString());
  if (const std::optional<int> unsynced = syncToDisk(*target)) return errnoClause(*unsynced, u"fsync");
  return std::nullopt;
}

// A draft's files (its own and its "material" folder's, the only shapes a
// draft of the writer's has) copied from one folder to another, neither
// entered through a link. `onlyMissing`: only what `to` lacks, to put back
// what a removal took. `fromMaterial` is the material folder to read when
// it is held already.
std::optional<QString> copyDraftFiles(const HeldFolder &from, const HeldFolder *fromMaterial, const HeldFolder &to,
                                      bool onlyMissing, FileMode mode) {
  const unsigned filePermissions = mode == FileMode::ownerOnly ? 0600 : 0666;
  const unsigned folderPermissions = mode == FileMode::ownerOnly ? 0700 : 0777;
  int error = 0;
  const std::optional<QList<FolderEntry>> entries = from.entries(error);
  if (!entries) return errnoClause(error);
  for (const FolderEntry &entry : *entries) {
    if (entry.kind == FolderEntry::Kind::file) {
      if (onlyMissing && to.entryState(entry.name).exists) continue;
      if (std::optional<QString> failed = copyHeldFile(from, to, entry.name, filePermissions)) return failed;
      continue;
    }
    if (entry.kind != FolderEntry::Kind::folder || entry.name != kDraftMaterialFolder)
      return u"草稿里冒出了不是它的东西：「"_s + entry.name + u"」"_s;
    FolderOpening opened;
    if (!fromMaterial) {
      opened = openFolderIn(from, kDraftMaterialFolder);
      if (opened.problem != FolderOpening::Problem::none) return errnoClause(opened.error);
    }
    const HeldFolder &sourceMaterial = fromMaterial ? *fromMaterial : opened.folder;
    const FolderOpening made = makeFolderIn(to, kDraftMaterialFolder, folderPermissions);
    if (made.problem != FolderOpening::Problem::none) return errnoClause(made.error);
    const std::optional<QList<FolderEntry>> copies = sourceMaterial.entries(error);
    if (!copies) return errnoClause(error);
    for (const FolderEntry &copy : *copies) {
      if (copy.kind != FolderEntry::Kind::file) return u"草稿里冒出了不是它的东西：「"_s + copy.name + u"」"_s;
      if (onlyMissing && made.folder.entryState(copy.name).exists) continue;
      if (std::optional<QString> failed = copyHeldFile(sourceMaterial, made.folder, copy.name, filePermissions))
        return failed;
    }
  }
  return std::nullopt;
}

// What keeping the draft whole would take: its files' bytes, each file at
// least a block. Nothing when it cannot be listed.
std::optional<qint64> keptSize(const HeldDraft &draft) {
  int error = 0;
  qint64 total = 0;
  const auto count = [&total](const HeldFolder &folder, const QList<FolderEntry> &entries) {
    for (const FolderEntry &entry : entries) total += std::max(folder.entryState(entry.name).size, kKeptBlock);
  };
  const std::optional<QList<FolderEntry>> entries = draft.folder.entries(error);
  if (!entries) return std::nullopt;
  count(draft.folder, *entries);
  if (draft.material) {
    const std::optional<QList<FolderEntry>> copies = draft.material->entries(error);
    if (!copies) return std::nullopt;
    count(*draft.material, *copies);
  }
  return total;
}

// The old draft where it cannot be moved from (an overlay keeps it in a
// lower layer it will not rename): a whole copy of it is made beside it,
// in the folder held (the overlay's writable layer), before anything of it
// is removed. Within the budget and the free space, or refused with a
// sentence and nothing made.
struct KeptAside {
  std::optional<QString> refusal;
  QString name;
  HeldFolder folder;
};

KeptAside keepAside(const DraftPlace &place) {
  const HeldFolder &root = *place.root;
  const QString opening = u"旧草稿 "_s + place.givenDir +
                          u" 在改不了名字的底层里（比如 overlay 的下层），要换掉只能先在旁边整份留底再删"_s;
  const QString closing = u"，这次没动它，新草稿也没放进去。把旧草稿挪走，或者换个 output_dir 再试。"_s;
  KeptAside kept;
  const std::optional<qint64> size = keptSize(*place.old);
  if (!size) {
    kept.refusal = opening + u"，可它读不全"_s + closing;
    return kept;
  }
  if (*size > place.keepBudget) {
    kept.refusal = opening + u"；它有 "_s + megabytes(*size) + u" MB，超过了留底的上限 "_s +
                   megabytes(place.keepBudget) + u" MB"_s + closing;
    return kept;
  }
  const QString where = root.currentPath();
  if (!where.isEmpty()) {
    const qint64 free = QStorageInfo(where).bytesAvailable();
    if (free >= 0 && *size > free - kKeptSpare) {
      kept.refusal = opening + u"；它有 "_s + megabytes(*size) + u" MB，可盘上只剩 "_s + megabytes(free) + u" MB"_s +
                     closing;
      return kept;
    }
  }
  FolderOpening made;
  do {
    kept.name = newNameWith(place.name, kKeptMark);
    made = makeNewFolderIn(root, kept.name, place.mode == FileMode::ownerOnly ? 0700 : 0777);
  } while (made.problem == FolderOpening::Problem::failed && made.error == EEXIST);
  if (made.problem != FolderOpening::Problem::none) {
    kept.refusal = opening + u"，可留底的文件夹建不了（"_s + errnoClause(made.error) + u"）"_s + closing;
    return kept;
  }
  kept.folder = std::move(made.folder);
  const std::optional<QString> failed =
      copyDraftFiles(place.old->folder, place.old->material ? &*place.old->material : nullptr, kept.folder, false,
                     place.mode);
  if (failed) {
    // Only what was just made goes: the old draft has not been touched.
    removeTreeIn(root, kept.name);
    kept.refusal = opening + u"，可留底没拷成（"_s + *failed + u"）"_s + closing;
  }
  return kept;
}

// An overlay that moves no folder of its lower layer: the old draft,
// judged the writer's, can only be emptied through what was held before
// the new one takes the name it freed. A whole copy of it is kept beside
// it first; a removal that fails partway puts back what it took from that
// copy, and where even that fails the copy stays and the answer names it.
// Anything else under the name by then stays, and the build is refused.
template <typename Refusal, typename RefusalSaying>
void replaceUnmovable(DraftPlace &place, const Refusal &refusal, const RefusalSaying &refusalSaying) {
  const HeldFolder &root = *place.root;
  KeptAside kept = keepAside(place);
  if (kept.refusal) throw refusalSaying(*kept.refusal);
  const QString beside = place.draftDir.left(place.draftDir.lastIndexOf(u'/'));
  const QString keptPath = beside + u'/' + kept.name;
  const auto keptNamed = [&](const QString &what) {
    return u"旧草稿 "_s + place.givenDir + what + u"；它完整的一份留在 "_s + keptPath +
           u"，新草稿没放进去。告诉用户：把那个文件夹改回原来的名字，就是原来的草稿。"_s;
  };
  if (const std::optional<int> failed = removeHeldDraft(root, place.name, *place.old)) {
    // Partway: what went comes back from the copy, into the very folder
    // held, never a folder swapped in under the name.
    reachWriteMoment(WriteMoment::puttingBack);
    const std::optional<QString> back = copyDraftFiles(kept.folder, nullptr, place.old->folder, true, place.mode);
    if (back) throw refusalSaying(keptNamed(u" 只删掉了一部分（"_s + errnoClause(*failed) + u"），放回去也没成（"_s +
                                            *back + u"）"_s));
    removeTreeIn(root, kept.name);
    throw refusalSaying(u"旧草稿 "_s + place.givenDir + u" 删不掉（"_s + errnoClause(*failed) +
                        u"），新草稿没放进去；删掉的那部分已经从留底放了回去，旧草稿和原来一样。"_s);
  }
  if (root.entryState(place.name).exists)
    throw refusalSaying(keptNamed(u" 删掉以后，那个名字又被别的东西占了，没有动它"_s));
  if (!moveEntryToFreeName(root, place.temporary, place.name)) {
    const int error = errno;
    // The copy takes the old one's place: the old draft as it was.
    if (!moveEntryToFreeName(root, kept.name, place.name))
      throw refusalSaying(keptNamed(u" 已经删了，可新草稿放不进去（"_s + errnoClause(error) + u"）"_s));
    throw refusal(error);
  }
  if (const std::optional<int> left = removeTreeIn(root, kept.name))
    place.warnings << u"换掉旧草稿时在旁边留的底 "_s + keptPath + u" 没删干净（"_s + errnoClause(*left) +
                          u"），可以手动删掉。"_s;
}

// Another build of this draft (another program's, which takes the output
// folder's lock as this one does) may have put its draft in place since
// this one judged the old: that one is judged now, under the lock, and
// replaced as the writer's when it is; a name that holds anything else is
// taken.
bool judgeOldAgain(DraftPlace &place) {
  const HeldFolder &root = *place.root;
  FolderOpening now = openFolderIn(root, place.name);
  if (now.problem == FolderOpening::Problem::missing) {
    place.old.reset();
    return true;
  }
  if (now.problem != FolderOpening::Problem::none) return false;
  if (place.old && sameEntry(now.folder.state(), place.old->state)) return true;
  place.old = ownDraft(std::move(now.folder));
  return place.old.has_value();
}

// The refusal of a build whose folder under the temporary name was
// swapped for another (another program moved a folder there): that one is
// left where it is and named, and so is the build's own folder, emptied,
// wherever it went.
QString temporarySwappedText(const DraftPlace &place) {
  const QString beside = QFileInfo(place.draftDir).path();
  QString text = u"建不了草稿目录 "_s + place.givenDir + u"：建草稿用的临时文件夹 "_s + beside + u'/' +
                 place.temporary + u" 被别的程序换成了别的文件夹，旧草稿和那个文件夹都没有动。要是那是你的文件夹，它现在就在 "_s +
                 beside + u'/' + place.temporary + u"，请把它挪回原处"_s;
  const QString emptied = place.built->folder.currentPath();
  if (!emptied.isEmpty()) text += u"（原处现在是 Q7 没建成的一个空文件夹 "_s + emptied + u"，可以删掉）"_s;
  return text + u"。"_s;
}

// The refusal of a build whose folder left the temporary name before it
// went in (another program moved it; where the file system cannot swap two
// names, a swap is two or three plain renames, and the name stands empty
// in between): what is under the name now, if anything, is named, and so
// is where the build's own folder went.
QString temporaryMovedText(const DraftPlace &place) {
  if (place.root->entryState(place.temporary).exists) return temporarySwappedText(place);
  const QString temporaryPath = QFileInfo(place.draftDir).path() + u'/' + place.temporary;
  QString text = u"建不了草稿目录 "_s + place.givenDir + u"：建草稿用的临时文件夹 "_s + temporaryPath +
                 u" 被别的程序挪走了，旧草稿没有动"_s;
  const QString emptied = place.built->folder.currentPath();
  if (!emptied.isEmpty()) text += u"（Q7 没建成的那个文件夹现在在 "_s + emptied + u"，已经删空，可以删掉）"_s;
  return text + u"。别的程序正在挪动这里的文件夹：要是有你的文件夹不见了，先看看 "_s + temporaryPath + u"。"_s;
}

// An old draft about to leave its name is marked as set aside by this
// writer (kSetAsideMarkerText); false when the mark cannot be made.
bool markSetAside(const HeldDraft &old) {
  int error = 0;
  const std::unique_ptr<QFile> marker = old.folder.createFile(kBuildMarker, 0600, error);
  if (!marker) return false;
  const bool written = marker->write(kSetAsideMarkerText) == kSetAsideMarkerText.size() && marker->flush();
  marker->close();
  if (!written) old.folder.removeEntry(kBuildMarker);
  return written;
}

// After the rename, the draft's name must hold the very folder built. When
// it holds another, another program swapped a folder in, under the
// temporary name just before the rename or under the draft's name just
// after: which one cannot be told, so nothing more is moved, and the answer
// (never an ok) says where that folder and the new draft are.
void noteIfBuiltIsNotIn(DraftPlace &place) {
  const HeldFolder &root = *place.root;
  const FileState in = root.entryState(place.name);
  if (sameEntry(in, place.built->state)) return;
  QString text = u"新草稿放进 "_s + place.givenDir + u" 的那一刻，那个名字被别的程序换成了"_s +
                 (in.exists ? u"别的文件夹，没有动它。要是那是你的文件夹，它现在就在 "_s + place.draftDir +
                                  u"，请把它挪回原处"_s
                            : u"空的"_s);
  const QString built = place.built->folder.currentPath();
  if (!built.isEmpty()) text += u"；新草稿现在在 "_s + built;
  place.afterInstall = text + u"。"_s;
}

// Puts the built draft where the old one was (or where none was) in one
// step, and removes the old one through what was held. The old draft is
// taken out only when what the swap brought out is the very folder judged
// the writer's: a folder moved under the draft's name meanwhile goes back
// and the build is refused. What goes in must be the very folder built: a
// folder swapped in under the temporary name goes back there, and the
// build is refused with a sentence naming where it is.
void swapIntoPlace(DraftPlace &place) {
  const HeldFolder &root = *place.root;
  const QString beside = QFileInfo(place.draftDir).path();
  // The old draft is marked as set aside just before it may leave its
  // name; wherever a refusal leaves it at its name again, the mark goes.
  bool marked = false;
  const auto unmarkInPlace = [&] {
    if (marked && place.old && sameEntry(root.entryState(place.name), place.old->state)) {
      place.old->folder.removeEntry(kBuildMarker);
      marked = false;
    }
  };
  // The built draft goes; the error to throw.
  const auto refusal = [&](int error) {
    removeHeldDraft(root, place.temporary, *place.built);
    unmarkInPlace();
    return DraftFileError(error == EEXIST ? takenText(place.givenDir)
                                          : u"放不进草稿目录 "_s + place.givenDir + u"："_s + errnoClause(error));
  };
  const auto refusalSaying = [&](const QString &text) {
    removeHeldDraft(root, place.temporary, *place.built);
    unmarkInPlace();
    return DraftFileError(text);
  };
  const auto swappedRefusal = [&] {
    removeHeldDraft(root, place.temporary, *place.built);
    unmarkInPlace();
    return DraftFileError(temporarySwappedText(place));
  };
  // The move of the built draft into its name failed: when its folder has
  // left the temporary name meanwhile, the refusal says where things are.
  const auto moveRefusal = [&](int error) {
    if (sameEntry(root.entryState(place.temporary), place.built->state)) return refusal(error);
    removeHeldDraft(root, place.temporary, *place.built);
    unmarkInPlace();
    return DraftFileError(temporaryMovedText(place));
  };
  if (!sameEntry(root.entryState(place.temporary), place.built->state)) throw swappedRefusal();
  if (!judgeOldAgain(place)) throw refusal(EEXIST);
  if (place.old) marked = markSetAside(*place.old);
  reachWriteMoment(WriteMoment::renaming);
  if (!place.old) {
    if (!moveEntryToFreeName(root, place.temporary, place.name)) throw moveRefusal(errno);
    noteIfBuiltIsNotIn(place);
    return;
  }
  QString oldName = place.temporary;
  if (exchangeEntries(root, place.temporary, place.name)) {
    // What came out must be the old draft judged. Anything else (a folder
    // moved under the draft's name meanwhile) goes back under that name,
    // however often another program swaps it, and the build is refused, so
    // the temporary name ends up holding only the writer's own folders.
    for (int turn = 0;; ++turn) {
      const FileState out = root.entryState(place.temporary);
      if (sameEntry(out, place.old->state)) break;
      if (sameEntry(out, place.built->state) || turn == 16) throw refusal(EEXIST);
      exchangeEntries(root, place.temporary, place.name);
    }
    noteIfBuiltIsNotIn(place);
  } else if (errno == ENOENT) {
    // The build's folder left the temporary name: said so, with where.
    if (!sameEntry(root.entryState(place.temporary), place.built->state)) throw moveRefusal(ENOENT);
    // The old draft left its name (moved by someone who keeps it): it is
    // theirs now.
    place.old.reset();
    if (!moveEntryToFreeName(root, place.temporary, place.name)) throw moveRefusal(errno);
    noteIfBuiltIsNotIn(place);
    return;
  } else if (errno == EINVAL || errno == ENOSYS || errno == EXDEV) {
    // A file system that cannot swap (or an overlay whose lower layer holds
    // the old draft): the old draft is moved aside first, under a name of
    // the temporary form, marked as this writer's.
    oldName = newTemporaryName(place.name);
    const QString oldPath = beside + u'/' + oldName;
    if (!moveEntryToFreeName(root, place.name, oldName)) {
      const int error = errno;
      if (error != EXDEV) throw refusal(error == EEXIST ? EIO : error);
      if (marked) place.old->folder.removeEntry(kBuildMarker);
      marked = false;
      replaceUnmovable(place, refusal, refusalSaying);
      return;
    }
    if (!sameEntry(root.entryState(oldName), place.old->state)) {
      // What left the draft's name was not the old draft (a folder moved
      // there meanwhile), or another program took it from the name it was
      // moved to: whatever is there goes back under the draft's name if
      // that is free, and the refusal says where it is.
      if (moveEntryToFreeName(root, oldName, place.name)) throw refusal(EEXIST);
      throw refusalSaying(u"草稿目录 "_s + place.givenDir +
                          u" 里的东西在换草稿的那一刻被别的程序动了，没有放新草稿。要是那是你的文件夹，它现在就在 "_s +
                          oldPath + u"，请把它挪回原处。"_s);
    }
    if (!moveEntryToFreeName(root, place.temporary, place.name)) {
      const int error = errno;
      // The old draft goes back to its name, or the refusal says where it is.
      if (!moveEntryToFreeName(root, oldName, place.name)) {
        if (marked) place.old->folder.removeEntry(kBuildMarker);
        marked = false;
        const DraftFileError failed = moveRefusal(error);
        throw DraftFileError(failed.message() + u"旧草稿挪不回原处，现在在 "_s + oldPath +
                             u"，把它改回原来的名字就是原来的草稿。"_s);
      }
      throw moveRefusal(error);
    }
    noteIfBuiltIsNotIn(place);
  } else {
    throw refusal(errno);
  }
  bool gone = false;
  removeHeldDraft(root, oldName, *place.old, &gone);
  if (place.afterInstall || gone) return;
  const QString oldPath = beside + u'/' + oldName;
  const FileState left = root.entryState(oldName);
  // Still there, and still the old draft: it could not all go, and its
  // mark tells the next build to remove it.
  if (sameEntry(left, place.old->state)) return;
  // The old draft left the name it was set aside under before it was
  // removed: another program moved it (where plain renames are all there
  // is, a swap leaves the name empty for a moment). Where it went is said
  // when the system can tell (a FUSE mount may not), and what is under
  // that name now, or may be soon. The draft is in place, but the answer
  // is no ok.
  const QString emptied = place.old->folder.currentPath();
  const QString emptiedText = emptied.isEmpty() ? QString() : u"（原处现在是旧草稿删剩的一个空文件夹 "_s + emptied + u"，可以删掉）"_s;
  if (left.exists) {
    place.afterInstall = u"新草稿已经放进 "_s + place.givenDir + u"，可换下来的旧草稿临时放在 "_s + oldPath +
                         u" 的时候，那个名字被别的程序换成了别的文件夹，没有动它。要是那是你的文件夹，它现在就在 "_s +
                         oldPath + u"，请把它挪回原处"_s + emptiedText + u"。"_s;
  } else {
    place.afterInstall = u"新草稿已经放进 "_s + place.givenDir + u"，可换下来的旧草稿临时放在 "_s + oldPath +
                         u" 的时候被别的程序挪走了"_s + emptiedText +
                         u"。别的程序正在挪动这里的文件夹：要是有你的文件夹不见了，先看看 "_s + oldPath + u"。"_s;
  }
}

}  // namespace

std::optional<QString> temporaryMovedRefusal(const DraftPlace &place) {
  if (!place.built || sameEntry(place.root->entryState(place.temporary), place.built->state)) return std::nullopt;
  return temporaryMovedText(place);
}

void installDraft(DraftPlace &place) {
  swapIntoPlace(place);
  // A draft in its place is no build's leftover.
  place.built->folder.removeEntry(kBuildMarker);
}

}  // namespace q7
