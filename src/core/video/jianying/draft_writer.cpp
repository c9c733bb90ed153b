#include "core/video/jianying/draft_writer.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QStorageInfo>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include <time.h>

#include "core/util/text.h"
#include "core/video/jianying/draft_build_context.h"
#include "core/video/jianying/draft_layout.h"
#include "core/platform/atomic_file.h"
#include "core/platform/folder_swap.h"
#include "core/platform/held_folder.h"
#include "core/files/file_write.h"
#include "core/util/clock.h"
#include "core/util/detached.h"
#include "core/util/environment.h"
#include "core/util/errno_clause.h"
#include "core/util/file_worker.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

const QString kContentFile = u"draft_content.json"_s;
const QString kMetaFile = u"draft_meta_info.json"_s;
const QString kMaterialFolder = u"material"_s;
// Inside a folder a build is making, from the moment it is made until it
// takes the draft's place: what tells a killed build's leftover from a
// folder that only looks like one.
const QString kBuildMarker = u".q7draft-build"_s;
const QByteArray kBuildMarkerText = "Q7 is building a draft here.\n";
// A leftover younger than this may be a build that has just begun in a
// program that does not take the output folder's lock; it is left alone.
constexpr qint64 kLeftoverAgeNs = qint64(120) * 1000 * 1000 * 1000;
// A folder this writer made, held: the folder and its "material" folder as
// they were judged, and the folder's identity, to know it again by.
struct HeldDraft {
  HeldFolder folder;
  std::optional<HeldFolder> material;
  FileState state;
};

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
    if (name == kContentFile || name == kMetaFile || name == kBuildMarker || isTemporarySiblingOf(name, kContentFile) ||
        isTemporarySiblingOf(name, kMetaFile)) {
      if (entry.kind != FolderEntry::Kind::file) return std::nullopt;
    } else if (name == kMaterialFolder && entry.kind == FolderEntry::Kind::folder) {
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
// folder held. Failures leave what could not go; the first one's errno is
// given, nothing when the draft is gone.
std::optional<int> removeHeldDraft(const HeldFolder &root, const QString &nameNow, const HeldDraft &draft) {
  reachWriteMoment(WriteMoment::descending);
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
  if (sameEntry(root.entryState(nameNow), draft.state)) removed(root.removeEntry(nameNow));
  return failed;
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
enum class Marking { none, old, young, foreign };
Marking markingOf(const HeldFolder &folder) {
  if (!folder.entryState(kBuildMarker).exists) return Marking::none;
  OpenedFile marker = folder.openFile(kBuildMarker);
  if (marker.problem != OpenedFile::Problem::none || !marker.file) return Marking::foreign;
  if (marker.file->read(kBuildMarkerText.size() + 1) != kBuildMarkerText) return Marking::foreign;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const qint64 age = qint64(now.tv_sec) * 1000000000 + now.tv_nsec - marker.state.modifiedNs;
  return age >= kLeftoverAgeNs ? Marking::old : Marking::young;
}

// What a build killed before its end left beside the draft `name`: its
// folder, of the exact temporary form, locked by no live build (a build
// locks its folder while it writes), holding the marker its build made
// long enough ago and nothing but the writer's own files. Nothing else is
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
    if (marking != Marking::old) {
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

// Where a draft is built and what it replaces: the output folder held
// since the policy judged it, the old draft held since it was judged the
// writer's, and the new draft's folder under its temporary name, locked.
struct DraftPlace {
  std::shared_ptr<const HeldFolder> root;
  QString name;
  QString givenDir;  // the draft's path as the model gave it
  QString draftDir;  // where the draft will be, as the build names it
  std::optional<HeldDraft> old;
  QString temporary;
  std::shared_ptr<HeldDraft> built;
  std::shared_ptr<const HeldFolder> material;
  FileMode mode = FileMode::usual;
  // Folders of the temporary form beside the draft that are none of Q7's.
  QStringList notOurs;
  // Whole copies of old drafts kept by replacements that did not end.
  QStringList keptBefore;
  // What keeping an old draft aside may take (keepAside).
  qint64 keepBudget = JianyingDraftWriter::kKeepAsideBudget;
  // Lines for the answer's warnings.
  QStringList warnings;
  // What went wrong once the draft was in place: the answer is this
  // refusal, never an ok.
  std::optional<QString> afterInstall;
};

// The output folder is where the model asked for it: judged by the write
// policy where its links lead, made with its missing parents one held
// folder at a time, and every later step acts inside what was held, so a
// folder swapped for a link meanwhile cannot lead the draft (or the removal
// of an old one) into a protected folder. A draft is no more open than the
// folder it is made in: in Q7's own drafts folder it is its user's alone.
DraftPlace prepareDraftPlace(const QString &rootDir, const QString &name, const FilePolicy &policy,
                             qint64 lockWaitMs) {
  const QString draftDir = rootDir + u'/' + name;
  // The folder's links are followed, the draft's own name never is.
  const RealizedPath real = realizePath(rootDir);
  if (real.problem) throw DraftFileError(unresolvableRefusal(rootDir, *real.problem));
  const QString target = (real.path.endsWith(u'/') ? real.path : real.path + u'/') + name;
  if (std::optional<QString> refusal = policy.refuseWrite(target)) throw DraftFileError(*refusal);
  const HeldPlace held = holdPlace(draftDir, target, policy, true);
  if (held.refusal) throw DraftFileError(*held.refusal);
  DraftPlace place;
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
      removeHeldDraft(root, place.temporary, *place.built);
      throw DraftFileError(u"建不了草稿目录 "_s + draftDir + u"："_s +
                           (marker ? withSystemText(QString(), marker->errorString()) : errnoClause(error)));
    }
  }
  FolderOpening material = makeFolderIn(place.built->folder, kMaterialFolder, permissions);
  if (material.problem != FolderOpening::Problem::none) {
    removeHeldDraft(root, place.temporary, *place.built);
    throw DraftFileError(u"建不了草稿目录 "_s + draftDir + u"："_s + errnoClause(material.error));
  }
  // The same folder twice: one to copy into, one to remove through.
  FolderOpening again = openFolderIn(place.built->folder, kMaterialFolder);
  if (again.problem == FolderOpening::Problem::none) place.built->material = std::move(again.folder);
  place.material = std::make_shared<const HeldFolder>(std::move(material.folder));
  // The new folder is locked and marked now: the output folder's lock is
  // let go while the draft is written (a copy that stalls holds up no
  // other build there) and taken again to put it in place.
  unlockFolder(root);
  return place;
}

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
    if (entry.kind != FolderEntry::Kind::folder || entry.name != kMaterialFolder)
      return u"草稿里冒出了不是它的东西：「"_s + entry.name + u"」"_s;
    FolderOpening opened;
    if (!fromMaterial) {
      opened = openFolderIn(from, kMaterialFolder);
      if (opened.problem != FolderOpening::Problem::none) return errnoClause(opened.error);
    }
    const HeldFolder &sourceMaterial = fromMaterial ? *fromMaterial : opened.folder;
    const FolderOpening made = makeFolderIn(to, kMaterialFolder, folderPermissions);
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
void installDraft(DraftPlace &place) {
  const HeldFolder &root = *place.root;
  // The built draft goes; the error to throw.
  const auto refusal = [&](int error) {
    removeHeldDraft(root, place.temporary, *place.built);
    return DraftFileError(error == EEXIST ? takenText(place.givenDir)
                                          : u"放不进草稿目录 "_s + place.givenDir + u"："_s + errnoClause(error));
  };
  const auto refusalSaying = [&](const QString &text) {
    removeHeldDraft(root, place.temporary, *place.built);
    return DraftFileError(text);
  };
  const auto swappedRefusal = [&] {
    removeHeldDraft(root, place.temporary, *place.built);
    return DraftFileError(temporarySwappedText(place));
  };
  if (!sameEntry(root.entryState(place.temporary), place.built->state)) throw swappedRefusal();
  if (!judgeOldAgain(place)) throw refusal(EEXIST);
  reachWriteMoment(WriteMoment::renaming);
  if (!place.old) {
    if (!moveEntryToFreeName(root, place.temporary, place.name)) throw refusal(errno);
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
    // The old draft left its name (moved by someone who keeps it): it is
    // theirs now.
    place.old.reset();
    if (!moveEntryToFreeName(root, place.temporary, place.name)) throw refusal(errno);
    noteIfBuiltIsNotIn(place);
    return;
  } else if (errno == EINVAL || errno == ENOSYS || errno == EXDEV) {
    // A file system that cannot swap (or an overlay whose lower layer holds
    // the old draft): the old draft is moved aside first.
    oldName = newTemporaryName(place.name);
    if (!moveEntryToFreeName(root, place.name, oldName)) {
      const int error = errno;
      if (error != EXDEV) throw refusal(error == EEXIST ? EIO : error);
      replaceUnmovable(place, refusal, refusalSaying);
      return;
    }
    if (!sameEntry(root.entryState(oldName), place.old->state)) {
      moveEntryToFreeName(root, oldName, place.name);
      throw refusal(EEXIST);
    }
    if (!moveEntryToFreeName(root, place.temporary, place.name)) {
      const int error = errno;
      moveEntryToFreeName(root, oldName, place.name);
      throw refusal(error);
    }
    noteIfBuiltIsNotIn(place);
  } else {
    throw refusal(errno);
  }
  removeHeldDraft(root, oldName, *place.old);
  // What is under the old draft's name now is none of its: another program
  // swapped a folder in. The draft is in place, but the answer is no ok.
  if (const FileState left = root.entryState(oldName);
      !place.afterInstall && left.exists && !sameEntry(left, place.old->state)) {
    const QString beside = QFileInfo(place.draftDir).path();
    QString text = u"新草稿已经放进 "_s + place.givenDir + u"，可换下来的旧草稿临时放在 "_s + beside + u'/' + oldName +
                   u" 的时候，那个名字被别的程序换成了别的文件夹，没有动它。要是那是你的文件夹，它现在就在 "_s + beside +
                   u'/' + oldName + u"，请把它挪回原处"_s;
    const QString emptied = place.old->folder.currentPath();
    if (!emptied.isEmpty()) text += u"（原处现在是旧草稿删剩的一个空文件夹 "_s + emptied + u"，可以删掉）"_s;
    place.afterInstall = text + u"。"_s;
  }
}

void writeJson(const HeldFolder &folder, const QString &draftDir, const QString &name, const Json &object,
               FileMode mode) {
  const std::string text = dumpJson(object);
  Replacement how;
  how.mode = mode;
  const WriteOutcome written = writeFileIn(folder, name, QByteArray::fromStdString(text), how);
  if (const std::optional<WriteFailure> &failed = written.failure) {
    const QString reason = failed->error == 0 ? failed->reason
                                              : errnoClause(failed->error) + u"（"_s + failed->reason + u"）"_s;
    throw DraftFileError(u"写不进 "_s + draftDir + u'/' + name + u"："_s + reason);
  }
}

// A draft as written: what the build answers and the two documents, kept
// to be written again should the folder turn out to be elsewhere.
struct WrittenDraft {
  DraftBuildResult result;
  Json document;
  Json card;
};

WrittenDraft writeDraft(const Storyboard &board, const DraftPlace &place, std::shared_ptr<const DraftSources> sources,
                        const EffectCatalog &catalog, QRandomGenerator &random, PathStyle style,
                        DraftSources::Progress *copying) {
  const QString draftDir = place.draftDir;
  const FileMode mode = place.mode;
  const QString materialDir = draftDir + u'/' + kMaterialFolder;
  const HeldFolder &folder = place.built->folder;

  DraftBuildContext context(catalog, random, style, materialDir, place.material, std::move(sources), copying);
  DraftLayout layout = layOutDraft(board, context, draftDir);
  WrittenDraft written{DraftBuildResult{draftDir, layout.durationUs, board.video.size(), board.text.size(),
                                        board.audio.size(), context.copied(), std::move(layout.warnings)},
                       std::move(layout.document), std::move(layout.card)};
  writeJson(folder, draftDir, kContentFile, written.document, mode);
  writeJson(folder, draftDir, kMetaFile, written.card, mode);
  // rmdir takes an empty folder only.
  if (context.copied().isEmpty()) folder.removeEntry(kMaterialFolder);
  return written;
}

// The draft names the folder it is in: when the output folder moved while
// the draft was built, the copies' paths and the card follow it, and the
// answer names where it is now.
void followFolder(WrittenDraft &written, const DraftPlace &place, PathStyle style) {
  for (int turn = 0; turn < 3; ++turn) {
    const QString now = place.built->folder.currentPath();
    const QString was = written.result.draftDir;
    if (now.isEmpty() || now == was) return;
    const QString wasMaterial = was + u'/' + kMaterialFolder + u'/';
    const QString nowMaterial = now + u'/' + kMaterialFolder + u'/';
    const std::string wasNative = toStd(JianyingDraftWriter::nativePath(wasMaterial, style));
    const std::string nowNative = toStd(JianyingDraftWriter::nativePath(nowMaterial, style));
    for (const char *kind : {"videos", "audios"}) {
      for (Json &material : written.document["materials"][kind]) {
        const std::string path = material["path"].get<std::string>();
        if (path.starts_with(wasNative)) material["path"] = nowNative + path.substr(wasNative.size());
      }
    }
    written.card["draft_fold_path"] = toStd(JianyingDraftWriter::nativePath(now, style));
    written.card["draft_root_path"] = toStd(JianyingDraftWriter::nativePath(QFileInfo(now).path(), style));
    for (QString &copy : written.result.copied)
      if (copy.startsWith(wasMaterial)) copy = nowMaterial + copy.sliced(wasMaterial.size());
    written.result.draftDir = now;
    writeJson(place.built->folder, now, kContentFile, written.document, place.mode);
    writeJson(place.built->folder, now, kMetaFile, written.card, place.mode);
  }
}

DraftBuildResult buildBlocking(const Storyboard &board, const QString &outputDir,
                               std::shared_ptr<const DraftSources> sources, const EffectCatalog &catalog,
                               QRandomGenerator &random, PathStyle style, const FilePolicy &policy,
                               qint64 placeLockWaitMs, qint64 keepBudget, DraftSources::Progress *copying) {
  const QString name = JianyingDraftWriter::safeName(board.name);
  if (std::optional<QString> refusal = JianyingDraftWriter::draftNameRefusal(name)) throw DraftFileError(*refusal);
  // Relative paths mean nothing to the editor, which resolves none.
  DraftPlace place = prepareDraftPlace(QDir::cleanPath(QFileInfo(outputDir).absoluteFilePath()), name, policy,
                                       placeLockWaitMs);
  place.keepBudget = keepBudget;
  WrittenDraft written;
  try {
    written = writeDraft(board, place, std::move(sources), catalog, random, style, copying);
    if (copying && copying->isAbandoned()) throw MediaReadError(u"这次建草稿已经放弃。"_s);
    if (!lockOutputFolder(*place.root, placeLockWaitMs)) {
      throw DraftFileError(u"另一个程序正在同一个文件夹里建草稿，这次没有动它："_s + place.givenDir +
                           u"。等它建完再试。"_s);
    }
  } catch (...) {
    // A build that fails leaves the old draft as it was and nothing of
    // itself.
    removeHeldDraft(*place.root, place.temporary, *place.built);
    throw;
  }
  installDraft(place);
  // A draft in its place is no build's leftover.
  place.built->folder.removeEntry(kBuildMarker);
  followFolder(written, place, style);
  const QString beside = QFileInfo(written.result.draftDir).path();
  for (const QString &name : std::as_const(place.notOurs)) {
    written.result.warnings.append(u"草稿旁边的 "_s + beside + u'/' + name +
                                   u" 名字像是建草稿用的临时文件夹，但不是 Q7 留下的，没有动它。"_s);
  }
  for (const QString &name : std::as_const(place.keptBefore)) {
    written.result.warnings.append(u"草稿旁边的 "_s + beside + u'/' + name +
                                   u" 是以前换掉旧草稿时整份留的底（那次没换完），没有动它；不需要的话可以手动删掉。"_s);
  }
  written.result.warnings.append(place.warnings);
  if (place.afterInstall) throw DraftFileError(*place.afterInstall);
  return written.result;
}

}  // namespace

JianyingDraftWriter::JianyingDraftWriter(std::shared_ptr<const EffectCatalog> catalog,
                                         std::shared_ptr<QRandomGenerator> random, PathStyle style,
                                         std::shared_ptr<const FilePolicy> policy)
    : catalog_(std::move(catalog)),
      random_(std::move(random)),
      style_(style),
      policy_(policy ? std::move(policy)
                     : std::make_shared<const FilePolicy>(FilePolicy::standard(processEnvironment(), style))) {}

namespace {

// How often a waiting build looks at the progress of its media's reads.
constexpr qint64 kProgressLookMs = 50;

// Runs `work` on a thread of its own, never on a pool: a thread stuck on a
// dead mount holds up no other opening or build, however many are stuck,
// and none waits for a free worker. Detached: nothing waits for it at the
// program's exit either. The work owns what it uses.
template <typename T, typename Work>
QFuture<detail::WorkerOutcome<T>> onOwnThread(Work work) {
  struct Job {
    QPromise<detail::WorkerOutcome<T>> promise;
    Work work;
  };
  auto job = std::make_shared<Job>(Job{QPromise<detail::WorkerOutcome<T>>(), std::move(work)});
  QFuture<detail::WorkerOutcome<T>> future = job->promise.future();
  job->promise.start();
  try {
    std::thread([job] {
      detail::WorkerOutcome<T> outcome;
      try {
        outcome.value.emplace(job->work());
      } catch (...) {
        outcome.error = std::current_exception();
      }
      job->promise.addResult(std::move(outcome));
      job->promise.finish();
    }).detach();
  } catch (const std::system_error& failure) {
    // At the user's process limit no thread can be made: this build fails
    // with a sentence, and nothing else waits on it.
    detail::WorkerOutcome<T> outcome;
    outcome.error = std::make_exception_ptr(DraftFileError(
        u"系统不让再开新的线程，这次草稿没法做（"_s + QString::fromLocal8Bit(failure.what()) + u"），稍后再试。"_s));
    job->promise.addResult(std::move(outcome));
    job->promise.finish();
  }
  return future;
}

QCoro::Task<> stopAfter(qint64 ms, StopSource source, StopToken cancelled) {
  QCoro::Task<bool> sleeping = Clock::instance().sleep(ms, cancelled);
  const bool fired = co_await sleeping;
  if (fired) source.requestStop();
}

template <typename T>
QCoro::Task<> markFinished(QFuture<T> future, OneShot<bool> finished) {
  co_await future;
  finished.set(true);
}

QString stallSeconds(qint64 ms) { return QString::number(double(ms) / 1000.0, 'g', 3); }

// Waits for work that keeps `progress`. Once it makes no progress for
// `stallMs` (no medium opened or probed, no byte read; counted only while
// a copy's read is under way when `readsOnly`), the wait ends with
// MediaReadError naming the medium it is stuck on; the work, given up,
// runs on to its end on its own.
template <typename T>
QCoro::Task<T> awaitMediaWork(QFuture<detail::WorkerOutcome<T>> future,
                              std::shared_ptr<DraftSources::Progress> progress, qint64 stallMs, bool readsOnly) {
  OneShot<bool> finished;
  runDetached(markFinished(future, finished));
  quint64 steps = progress->steps.load();
  auto advanced = std::chrono::steady_clock::now();
  while (!finished.isSet()) {
    // Woken when the work ends, or to look at its progress.
    StopSource look;
    StopSource lookDone;
    runDetached(stopAfter(kProgressLookMs, look, lookDone.token()));
    auto waiting = finished.wait(look.token());
    const std::optional<bool> ended = co_await waiting;
    lookDone.requestStop();
    if (ended) break;
    const auto now = std::chrono::steady_clock::now();
    if (const quint64 done = progress->steps.load(); done != steps) {
      steps = done;
      advanced = now;
      continue;
    }
    if (now - advanced < std::chrono::milliseconds(stallMs)) continue;
    if (!readsOnly) {
      throw MediaReadError(u"素材 "_s + progress->now() + u" 打开或读取卡住了，"_s + stallSeconds(stallMs) +
                           u" 秒没有动静（它所在的网络位置或挂载的盘可能没有响应），这次没建草稿，别的草稿不受影响。"
                           u"等那个位置恢复了再试。"_s);
    }
    if (progress->abandonStalledRead(steps)) {
      throw MediaReadError(u"素材 "_s + progress->now() + u" 拷进草稿的时候读不动了，"_s + stallSeconds(stallMs) +
                           u" 秒没有动静（它所在的网络位置或挂载的盘可能没有响应），这次没建草稿，别的草稿不受影响。"
                           u"等那个位置恢复了再试。"_s);
    }
    advanced = now;
  }
  detail::WorkerOutcome<T> outcome = future.result();
  if (outcome.error) std::rethrow_exception(outcome.error);
  co_return std::move(*outcome.value);
}

}  // namespace

QCoro::Task<std::shared_ptr<const DraftSources>> JianyingDraftWriter::openSources(Storyboard storyboard,
                                                                                  qint64 stallMs) {
  auto progress = std::make_shared<DraftSources::Progress>();
  using Sources = std::shared_ptr<const DraftSources>;
  // The opening owns its storyboard and progress: given up on, it runs to
  // its end on its own.
  QFuture<detail::WorkerOutcome<Sources>> future =
      onOwnThread<Sources>([board = std::move(storyboard), progress] { return DraftSources::open(board, progress.get()); });
  QCoro::Task<Sources> waiting = awaitMediaWork<Sources>(std::move(future), std::move(progress), stallMs, false);
  Sources sources = co_await waiting;
  co_return sources;
}

QString JianyingDraftWriter::turnKey(const QString &outputDir, const QString &name) {
  return QDir::cleanPath(QFileInfo(outputDir).absoluteFilePath()) + u'/' + safeName(name);
}

QCoro::Task<SourcesInTurn> JianyingDraftWriter::openSourcesInTurn(Storyboard storyboard, QString outputDir,
                                                                  qint64 stallMs) {
  SourcesInTurn ready;
  ready.turn = draftTurns().arrive(turnKey(outputDir, storyboard.name));
  QCoro::Task<std::shared_ptr<const DraftSources>> opening = openSources(std::move(storyboard), stallMs);
  ready.sources = co_await opening;
  QCoro::Task<> taking = draftTurns().take(ready.turn);
  co_await taking;
  co_return ready;
}

QCoro::Task<DraftBuildResult> JianyingDraftWriter::build(Storyboard storyboard, QString outputDir) const {
  QCoro::Task<SourcesInTurn> opening = openSourcesInTurn(storyboard, outputDir, sourceStallMs_);
  SourcesInTurn ready = co_await opening;
  QCoro::Task<DraftBuildResult> building =
      buildInTurn(std::move(storyboard), std::move(outputDir), std::move(ready.sources));
  DraftBuildResult result = co_await building;
  co_return result;
}

QCoro::Task<DraftBuildResult> JianyingDraftWriter::buildInTurn(Storyboard storyboard, QString outputDir,
                                                               std::shared_ptr<const DraftSources> sources) const {
  // A build given up for a stalled read ends the moment that read returns,
  // before it draws from the shared generator again. The worker owns what
  // it uses: the build runs to its end even when the awaiting task has
  // gone.
  auto progress = std::make_shared<DraftSources::Progress>();
  QFuture<detail::WorkerOutcome<DraftBuildResult>> future = onOwnThread<DraftBuildResult>(
      [board = std::move(storyboard), outputDir, sources = std::move(sources), catalog = catalog_, random = random_,
       style = style_, policy = policy_, lockWait = placeLockWaitMs_, keepBudget = keepAsideBudget_, progress] {
        return buildBlocking(board, outputDir, sources, *catalog, *random, style, *policy, lockWait, keepBudget,
                             progress.get());
      });
  QCoro::Task<DraftBuildResult> building =
      awaitMediaWork<DraftBuildResult>(std::move(future), std::move(progress), sourceStallMs_, true);
  DraftBuildResult result = co_await building;
  co_return result;
}

QString JianyingDraftWriter::safeName(const QString &name) {
  QString safe = name;
  for (QChar &c : safe) {
    if (QStringView(u"\\/:*?\"<>|").contains(c)) c = u'_';
  }
  // Until nothing changes: ". ." must not end as ".", nor "..." as "..".
  for (QString before; before != safe;) {
    before = safe;
    qsizetype dots = 0;
    while (dots < safe.size() && safe[dots] == u'.') ++dots;
    safe = trim(QStringView(safe).sliced(dots));
  }
  return safe.isEmpty() ? u"未命名草稿"_s : safe;
}

std::optional<QString> JianyingDraftWriter::draftNameRefusal(const QString &name) {
  const NameLook look = lookOfName(name);
  if (look == NameLook::plain) return std::nullopt;
  QString out = u"草稿名「"_s + name + u"」"_s;
  if (look == NameLook::control) {
    out += u"带换行、制表符之类的控制字符"_s;
  } else if (look == NameLook::direction) {
    out += u"带改变文字方向的控制字符（会把后面的字倒过来显示）"_s;
  } else {
    out += u"开头或结尾有看不见的字符"_s;
  }
  out += u"，这样的文件夹名在文件管理器里和别的名字分不出来，没有建。"_s;
  const QString visible = visiblePartOfName(name);
  if (look == NameLook::hiddenEdge && !visible.isEmpty()) out += u"要的是「"_s + visible + u"」的话，就用这个名字再试。"_s;
  return out;
}

QString JianyingDraftWriter::nativePath(const QString &path, PathStyle style) { return draftNativePath(path, style); }

}  // namespace q7
