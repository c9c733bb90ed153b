#include "core/files/file_write.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

#include "core/files/file_context_ledger.h"
#include "core/util/errno_clause.h"
#include "core/util/errors.h"
#include "core/util/file_worker.h"
#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

// How the file tools show a path or a name.
QString quoted(const QString &text) { return u'`' + text + u'`'; }

QString parentOf(const QString &path) {
  const qsizetype cut = path.lastIndexOf(u'/');
  return cut <= 0 ? u"/"_s : path.left(cut);
}

QString baseName(const QString &path) { return path.mid(path.lastIndexOf(u'/') + 1); }

QString joined(const QString &folder, const QString &name) {
  return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// What the fingerprint of an existing file is taken of.
constexpr qsizetype kFingerprintBytes = 65'536;

}  // namespace

QString readOnlyRefusal(const QString &path) {
  return quoted(path) + u" 是只读文件，我没动它。真要改，先请用户去掉它的只读属性。"_s;
}

QString changedMeanwhileRefusal(const QString &path) {
  return quoted(path) +
         u" 在要写进去的前一刻又被别的程序改了（大小或修改时间变了），这次没写。先用 read_file 重新读一遍再来，"
         u"别把刚出现的改动覆盖掉。"_s;
}

QString pathChangedRefusal(const QString &path) {
  return quoted(path) +
         u" 在检查过之后、写进去之前被换了地方：那里冒出了一个符号链接，或者它所在的目录被换掉了，"
         u"写下去就不是检查过的那个位置。这次没写。先用 list_dir 看看那里现在是什么，再决定要不要重来。"_s;
}

QString hardLinkRefusal(const QString &path) {
  return quoted(path) +
         u" 所在的目录不让换成新文件，只能原地改写；可它还有别的名字（硬链接），原地写会连那些名字下的文件一起改掉，"
         u"所以没写。告诉用户这件事。"_s;
}

std::optional<QString> newNameRefusal(const QString &path, const QString &name) {
  const NameLook look = lookOfName(name);
  if (look == NameLook::plain) return std::nullopt;
  QString out = quoted(path) + u" 里要新建的名字 "_s + quoted(name);
  switch (look) {
    case NameLook::control:
      out += u" 带换行、制表符之类的控制字符"_s;
      break;
    case NameLook::direction:
      out += u" 带改变文字方向的控制字符（会把后面的字倒过来显示）"_s;
      break;
    default:
      out += u" 开头或结尾有空白字符"_s;
      break;
  }
  out += u"，这种名字在文件管理器里看不出来，我不新建。路径按原样使用，不会替你去掉空白"_s;
  const QString visible = visiblePartOfName(name);
  if (look == NameLook::hiddenEdge && !visible.isEmpty() && visible != name)
    out += u"；要的是 "_s + quoted(visible) + u" 的话，把多余的空白删掉再来"_s;
  return out + u"。"_s;
}

QString inPlaceNote(const QString &backupPath) {
  QString note = u"\n它所在的目录不让换成新文件，只能原地改写：写的过程中断的话文件可能只剩一半"_s;
  if (!backupPath.isEmpty()) note += u"，原来的内容在备份 "_s + quoted(backupPath) + u" 里"_s;
  return note + u"。"_s;
}

QString writtenNotes(const ModelFileWritten &written) {
  QString out = written.landing.note;
  if (written.inPlace) out += inPlaceNote(written.backup ? written.backup->path : QString());
  if (written.backup) {
    out += u"\n原来的那份备份在 "_s + quoted(written.backup->path);
    if (written.pruned > 0) out += u"（顺手清掉了 "_s + QString::number(written.pruned) + u" 个更老的备份）"_s;
  }
  return out;
}

QString writeFailureText(const QString &path, const WriteFailure &failure, const std::optional<FileBackup> &backup) {
  if (failure.changedMeanwhile) return failure.reason;
  if (failure.hardLinked) return hardLinkRefusal(path);
  QString out = u"写 "_s + quoted(path) + u" 失败："_s + failure.reason;
  if (failure.partial && backup)
    out += u"。文件可能只写了一半，原来的内容在备份 "_s + quoted(backup->path) + u" 里"_s;
  return out;
}

QString fileSystemMessage(const std::exception &error) {
  if (const auto *q7Error = dynamic_cast<const Q7Error *>(&error)) return q7Error->message();
  return withSystemText(u"出了意外的错误"_s, QString::fromLocal8Bit(error.what()));
}

WriteOutcome writeFileIn(const HeldFolder &folder, const QString &name, const QByteArray &bytes,
                         const Replacement &how) {
  AtomicWrite atomic;
  atomic.lastLook = how.lastLook;
  atomic.rename = how.rename;
  atomic.mode = how.mode;
  const std::optional<AtomicWriteFailure> failed = writeFileAtomically(folder, name, bytes, atomic);
  if (!failed) return {};
  if (failed->step == AtomicWriteFailure::Step::lastLook) return {WriteFailure{failed->reason, true}};

  // Some files can only be written where they are: the folder is not ours
  // to write (but the file is), or the file is a mount point of its own.
  const bool inPlace = (failed->step == AtomicWriteFailure::Step::create &&
                        (failed->error == EACCES || failed->error == EPERM)) ||
                       (failed->step == AtomicWriteFailure::Step::rename &&
                        (failed->error == EBUSY || failed->error == EXDEV || failed->error == EACCES ||
                         failed->error == EPERM));
  const FileState entry = folder.entryState(name);
  if (!inPlace || !entry.regular) return {WriteFailure{failed->reason, false, false, false, failed->error}};
  if (how.lastLook) {
    const RenameSite now{folder.state(), entry, folder.currentPath()};
    if (std::optional<QString> reason = how.lastLook(now)) return {WriteFailure{*reason, true}};
  }
  // The very file just looked at, or nothing is touched.
  const std::optional<InPlaceFailure> direct = writeFileInPlace(folder, name, bytes, entry);
  if (!direct) return {std::nullopt, true};
  return {WriteFailure{failed->reason + u"；原地写也失败："_s + direct->reason, false, direct->touched,
                       direct->hardLinked, failed->error}};
}

WriteOutcome replaceFile(const WriteSite &site, const QByteArray &bytes, const Replacement &how) {
  return writeFileIn(*site.folder, site.name, bytes, how);
}

std::optional<QString> writeAtomically(const QString &file, const QByteArray &bytes) {
  const RealizedPath real = realizePath(file);
  if (real.problem) return unresolvableRefusal(file, *real.problem);
  const QString folder = parentOf(real.path);
  FolderOpening opening = holdFolder(folder);
  if (opening.problem != FolderOpening::Problem::none) return errnoClause(opening.error, u"open");
  const WriteOutcome outcome = writeFileIn(opening.folder, baseName(real.path), bytes);
  if (outcome.failure) return outcome.failure->reason;
  return std::nullopt;
}

Landing landingOf(const QString &path, const WriteSite &site) {
  // Where the path leads now, a link at its last name followed as the
  // write followed it.
  const RealizedPath now = realizePath(path);
  // Opened name by name where need be: a real path past PATH_MAX has no
  // state by its text.
  const FileState given = now.problem ? FileState{} : folderStateAt(parentOf(now.path));
  const FileState held = site.folder->state();
  if (given.exists && given.device == held.device && given.inode == held.inode) return {path, {}};
  const QString where = site.folder->currentPath();
  if (where.isEmpty()) {
    return {path, u"\n注意：写的那一刻，"_s + quoted(path) +
                      u" 所在的目录被别的程序换掉了。文件写进了检查过的那个目录，可那个目录已经被删掉或挪到说不出的地方，"
                      u"而 "_s + quoted(path) + u" 现在指向的地方没有这次写的内容。告诉用户这件事。"_s};
  }
  const QString actual = joined(where, site.name);
  return {actual, u"\n注意：写的那一刻，"_s + quoted(path) +
                      u" 所在的目录被别的程序换掉了。文件写进了检查过的那个目录，它现在在 "_s + quoted(actual) +
                      u"；"_s + quoted(path) + u" 现在指向别处，那里没有这次写的内容。先用 list_dir 看看这两处，再告诉用户。"_s};
}

namespace {

// What the system's refusal to open a folder means for a write there.
QString folderRefusal(const QString &path, const QString &folder, const FolderOpening &opening,
                      bool createParents) {
  switch (opening.problem) {
    case FolderOpening::Problem::link:
      return pathChangedRefusal(path);
    case FolderOpening::Problem::notFolder:
      if (createParents) return u"建不了目录 "_s + quoted(folder) + u"："_s + errnoClause(opening.error, u"mkdir");
      return quoted(opening.stoppedAt.isEmpty() ? folder : opening.stoppedAt) + u" 不是目录，里面放不了文件。"_s;
    case FolderOpening::Problem::denied:
      return u"进不了目录 "_s + quoted(folder) + u"，写不了："_s + errnoClause(opening.error, u"open") + u"。"_s;
    default:
      return u"打不开目录 "_s + quoted(folder) + u"："_s + errnoClause(opening.error, u"open");
  }
}

}  // namespace

HeldPlace holdPlace(const QString &path, const QString &target, const FilePolicy &policy, bool createParents) {
  HeldPlace place;
  const QString folder = parentOf(target);
  const QString name = baseName(target);
  if (name.isEmpty() || !target.startsWith(u'/')) {
    place.refusal = pathChangedRefusal(path);
    return place;
  }
  reachWriteMoment(WriteMoment::looked);
  FolderOpening opening = holdFolder(folder);
  if (opening.problem == FolderOpening::Problem::missing && !createParents) {
    place.missingFolder = true;
    return place;
  }
  if (opening.problem == FolderOpening::Problem::missing) {
    // Each folder is made inside one held and judged where it really is,
    // and opened without following a link: a link put where a missing
    // folder should be is never followed.
    QString expected = folder;
    for (qsizetype k = 0; k < opening.missing.size(); ++k) expected = parentOf(expected);
    const auto whereHeld = [&opening](const QString &otherwise) {
      const QString now = opening.folder.currentPath();
      return now.isEmpty() ? otherwise : now;
    };
    QString above = whereHeld(expected);
    for (const QString &missing : std::as_const(opening.missing)) {
      if (std::optional<QString> refusal = newNameRefusal(path, missing)) {
        place.refusal = std::move(refusal);
        return place;
      }
      if (policy.refuseWrite(joined(above, missing))) {
        place.refusal = pathChangedRefusal(path);
        return place;
      }
      FolderOpening made = makeFolderIn(opening.folder, missing);
      if (made.problem != FolderOpening::Problem::none) {
        place.refusal = made.problem == FolderOpening::Problem::link
                            ? pathChangedRefusal(path)
                            : u"建不了目录 "_s + quoted(folder) + u"："_s + errnoClause(made.error, u"mkdir");
        return place;
      }
      opening.folder = std::move(made.folder);
      above = whereHeld(joined(above, missing));
    }
    opening.problem = FolderOpening::Problem::none;
  }
  if (opening.problem != FolderOpening::Problem::none) {
    place.refusal = folderRefusal(path, folder, opening, createParents);
    return place;
  }
  reachWriteMoment(WriteMoment::folderHeld);
  // The folder held is the one judged only while the path judged still
  // leads to it: one moved, or another put in its place, since it was
  // opened is refused before anything of it is read. Compared by device
  // and inode, so a real path past PATH_MAX, whose text the system cannot
  // read back, is judged like any other.
  if (!stillAt(opening.folder, folder) || policy.refuseWrite(joined(folder, name))) {
    place.refusal = pathChangedRefusal(path);
    return place;
  }
  place.site = WriteSite{std::make_shared<const HeldFolder>(std::move(opening.folder)), folder, name};
  return place;
}

std::function<std::optional<QString>(const RenameSite &)> unchangedSince(const QString &path, const WriteSite &site,
                                                                          const FileState &entry) {
  return [path, folder = site.folder, folderPath = site.folderPath, entry](const RenameSite &now) -> std::optional<QString> {
    if (now.entry.link || !stillAt(*folder, folderPath)) return pathChangedRefusal(path);
    if (now.entry != entry) return changedMeanwhileRefusal(path);
    return std::nullopt;
  };
}

WriteWords wholeFileWords() {
  WriteWords words;
  words.missingFolder = [](const QString &, const QString &folder) {
    return quoted(folder) +
           u" 这个目录不存在。如果确实要建，重新调一次并带上 create_parents: true；如果是路径写错了，先改对再来。"_s;
  };
  words.missingFile = [](const QString &path) { return quoted(path) + u" 不存在。"_s; };
  words.folder = [](const QString &path) { return quoted(path) + u" 是个目录，写不了。"_s; };
  const auto unreadable = [](const QString &path, const QString &reason) {
    return quoted(path) + u" 读不了，没法先备份，所以没动它："_s + reason + u"。"_s;
  };
  words.openDenied = unreadable;
  words.openFailed = unreadable;
  words.readFailed = unreadable;
  words.noDescriptor = [](const QString &path) {
    return quoted(path) + u" 打开之后拿不到可以交给备份的句柄，所以没动它。"_s;
  };
  words.changedSinceSeen = [](const QString &path) {
    return quoted(path) +
           u" 在你上次读/写之后变过（指纹对不上）。先用 read_file 重新读一遍再写，别把没看见的改动覆盖掉。"_s;
  };
  words.backupFailed = [](const QString &path, const QString &reason) {
    return u"要覆盖 "_s + quoted(path) + u"，但备份失败（"_s + reason + u"），所以没动它。告诉用户这件事，让他自己决定。"_s;
  };
  return words;
}

namespace {

// The existing file opened inside the folder held, never through a link,
// and found to be the entry looked at: its descriptor for the backup and
// the fingerprint of what was opened; else the refusal that names what
// happened (it changed, a link appeared, it cannot be read).
std::optional<QString> openSource(const QString &path, const WriteWords &words, BeforeWrite &before) {
  const WriteSite &site = before.site;
  OpenedFile opened = site.folder->openFile(site.name);
  switch (opened.problem) {
    case OpenedFile::Problem::none:
      break;
    case OpenedFile::Problem::missing:
      // Gone, or a link now where the file was a moment ago.
      if (site.folder->entryState(site.name).link) return pathChangedRefusal(path);
      return changedMeanwhileRefusal(path);
    case OpenedFile::Problem::folder:
    case OpenedFile::Problem::notRegular:
      return changedMeanwhileRefusal(path);
    case OpenedFile::Problem::denied:
      return words.openDenied(path, opened.reason);
    case OpenedFile::Problem::failed:
      return words.openFailed(path, opened.reason);
  }
  // The file opened is the one looked at, or another took its place (a
  // second name of a file elsewhere renamed over it): that one is never
  // fingerprinted or copied into the backups.
  if (opened.state.device != before.entry.device || opened.state.inode != before.entry.inode)
    return changedMeanwhileRefusal(path);
  if (site.folder->isReadOnly(site.name)) return readOnlyRefusal(path);
  const QByteArray head = opened.file->read(kFingerprintBytes);
  if (opened.file->error() != QFileDevice::NoError) return words.readFailed(path, opened.file->errorString());
  before.fingerprint = fileFingerprint(head, opened.state.size);
  before.source = shareDescriptor(*opened.file);
  if (!before.source) return words.noDescriptor(path);
  if (!opened.file->seek(0)) return words.readFailed(path, opened.file->errorString());
  before.file = std::move(opened.file);
  return std::nullopt;
}

}  // namespace

BeforeWrite lookBeforeWrite(const QString &path, bool createParents, const FilePolicy &policy,
                            const WriteWords &words, bool existingOnly) {
  BeforeWrite before;
  const auto refuse = [&before](const QString &text) {
    before.refusal = text;
    before.file.reset();
    return before;
  };
  const RealizedPath real = realizePath(path);
  if (real.problem) return refuse(unresolvableRefusal(path, *real.problem));
  // The call was judged by where the path led then; a link made since may
  // lead elsewhere.
  if (policy.refuseWrite(real.path)) return refuse(pathChangedRefusal(path));
  before.target = real.path;
  const HeldPlace place = holdPlace(path, before.target, policy, createParents);
  if (place.missingFolder) return refuse(words.missingFolder(path, parentOf(before.target)));
  if (place.refusal) return refuse(*place.refusal);
  before.site = place.site;
  before.entry = before.site.folder->entryState(before.site.name);
  reachWriteMoment(WriteMoment::entryLooked);
  // A followed path ends in no link; one there now appeared a moment ago.
  if (before.entry.link) return refuse(pathChangedRefusal(path));
  if (before.entry.exists && !before.entry.regular) {
    if (before.site.folder->openFile(before.site.name).problem == OpenedFile::Problem::folder)
      return refuse(words.folder(path));
    // A FIFO would hang the backup copy; a device is no file of the user's.
    return refuse(quoted(path) + u" 既不是文件也不是目录。"_s);
  }
  before.exists = before.entry.exists;
  if (!before.exists) {
    if (existingOnly) return refuse(words.missingFile(path));
    if (std::optional<QString> refusal = newNameRefusal(path, before.site.name)) return refuse(*refusal);
    return before;
  }
  if (std::optional<QString> refusal = openSource(path, words, before)) return refuse(*refusal);
  return before;
}

QCoro::Task<ModelFileWritten> writeModelFile(ModelFileWrite request, WriteServices services) {
  ModelFileWritten out;
  const QString path = request.path;
  std::optional<QString> known;
  if (services.ledger) {
    if (const std::optional<FileTouch> record = services.ledger->recordFor(path)) known = record->hash;
  }

  struct Looked {
    BeforeWrite before;
    std::optional<NewContent> content;
  };
  QCoro::Task<Looked> looking = onWorker([path, known, policy = services.policy, createParents = request.createParents,
                                          existingOnly = request.existingOnly, words = request.words,
                                          shape = request.shape] {
    Looked looked;
    BeforeWrite &before = looked.before;
    before = lookBeforeWrite(path, createParents, *policy, words, existingOnly);
    if (before.refusal) return looked;
    if (before.exists && known && *known != before.fingerprint) {
      before.refusal = words.changedSinceSeen(path);
    } else if (shape) {
      const OldFile old{*before.file, before.entry};
      looked.content = shape(before.exists ? &old : nullptr);
    }
    // The descriptor stays open for the backup; the file is read no more.
    before.file.reset();
    return looked;
  });
  Looked looked = co_await looking;
  const BeforeWrite before = std::move(looked.before);
  if (before.refusal) {
    out.refusal = before.refusal;
    co_return out;
  }
  NewContent content = looked.content ? std::move(*looked.content) : NewContent{{}, request.bytes, {}};
  if (!looked.content && request.make) {
    QCoro::Task<NewContent> making = request.make();
    content = co_await making;
  }
  if (content.refusal) {
    out.refusal = content.refusal;
    co_return out;
  }

  if (before.exists) {
    try {
      QCoro::Task<FileBackup> copying = services.backups->backup(path, before.source);
      out.backup = co_await copying;
    } catch (const std::exception &e) {
      out.refusal = request.words.backupFailed(path, fileSystemMessage(e));
      co_return out;
    }
  }

  // One more look just before the file is replaced: a program that
  // appended while the old content was checked and copied must not lose
  // its lines under an ok answer.
  const QByteArray bytes = content.bytes;
  QCoro::Task<std::pair<WriteOutcome, Landing>> writing =
      onWorker([path, bytes, restore = std::move(content.restore), site = before.site, entry = before.entry] {
        WriteOutcome outcome = replaceFile(site, bytes, {unchangedSince(path, site, entry), {}});
        // An in-place write cut short: the old bytes go back where they can.
        if (outcome.failure && outcome.failure->partial && restore &&
            !writeFileInPlace(*site.folder, site.name, *restore, site.folder->entryState(site.name)))
          outcome.failure->partial = false;
        Landing landing = outcome.failure ? Landing{path, {}} : landingOf(path, site);
        return std::pair{std::move(outcome), std::move(landing)};
      });
  const auto [written, landing] = co_await writing;
  if (written.failure) {
    out.refusal = writeFailureText(path, *written.failure, out.backup);
    co_return out;
  }
  if (services.ledger) services.ledger->noteWrite(landing.path, bytes.size(), fileFingerprint(bytes, bytes.size()));
  out.existed = before.exists;
  out.landing = landing;
  out.inPlace = written.inPlace;
  out.bytes = bytes.size();
  if (out.backup) {
    // The file is written: trimming old copies cannot undo that, so its
    // failure is logged instead of reported as the write's.
    try {
      QCoro::Task<int> pruning = services.backups->prune();
      out.pruned = co_await pruning;
    } catch (const std::exception &e) {
      if (services.log) services.log(u"备份清理失败："_s + fileSystemMessage(e));
    }
  }
  co_return out;
}

}  // namespace q7
