#include "core/tools/builtin/write_file_tool.h"

#include <QFileInfo>

#include <algorithm>

#include "core/util/errno_clause.h"
#include "core/util/file_worker.h"
#include "core/tools/tool_context.h"
#include "core/util/text.h"
#include "core/platform/plain_files.h"

using namespace Qt::StringLiterals;

namespace q7 {

QString readOnlyRefusal(const QString &path) {
  return FileToolBase::quoted(path) + u" 是只读文件，我没动它。真要改，先请用户去掉它的只读属性。"_s;
}

QString changedMeanwhileRefusal(const QString &path) {
  return FileToolBase::quoted(path) +
         u" 在要写进去的前一刻又被别的程序改了（大小或修改时间变了），这次没写。先用 read_file 重新读一遍再来，"
         u"别把刚出现的改动覆盖掉。"_s;
}

QString pathChangedRefusal(const QString &path) {
  return FileToolBase::quoted(path) +
         u" 在检查过之后、写进去之前被换了地方：那里冒出了一个符号链接，或者它所在的目录被换掉了，"
         u"写下去就不是检查过的那个位置。这次没写。先用 list_dir 看看那里现在是什么，再决定要不要重来。"_s;
}

QString hardLinkRefusal(const QString &path) {
  return FileToolBase::quoted(path) +
         u" 所在的目录不让换成新文件，只能原地改写；可它还有别的名字（硬链接），原地写会连那些名字下的文件一起改掉，"
         u"所以没写。告诉用户这件事。"_s;
}

std::optional<QString> newNameRefusal(const QString &path, const QString &name) {
  if (name.isEmpty()) return std::nullopt;
  const bool blankEdge = isTrimSpace(name.front().unicode()) || isTrimSpace(name.back().unicode());
  const bool control = std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
  if (!blankEdge && !control) return std::nullopt;
  QString out = FileToolBase::quoted(path) + u" 里要新建的名字 "_s + FileToolBase::quoted(name) +
                (control ? u" 带换行、制表符之类的控制字符"_s : u" 开头或结尾有空白字符"_s) +
                u"，这种名字在文件管理器里看不出来，我不新建。路径按原样使用，不会替你去掉空白"_s;
  const QString trimmed = trim(name);
  if (!trimmed.isEmpty() && trimmed != name && !control)
    out += u"；要的是 "_s + FileToolBase::quoted(trimmed) + u" 的话，把多余的空白删掉再来"_s;
  return out + u"。"_s;
}

QString inPlaceNote(const QString &backupPath) {
  QString note = u"\n它所在的目录不让换成新文件，只能原地改写：写的过程中断的话文件可能只剩一半"_s;
  if (!backupPath.isEmpty()) note += u"，原来的内容在备份 "_s + FileToolBase::quoted(backupPath) + u" 里"_s;
  return note + u"。"_s;
}

namespace {

QString joined(const QString &folder, const QString &name) {
  return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

}  // namespace

Landing landingOf(const QString &path, const WriteSite &site) {
  // Where the path leads now, a link at its last name followed as the
  // write followed it.
  const RealizedPath now = realizePath(path);
  // Opened name by name where need be: a real path past PATH_MAX has no
  // state by its text.
  const FileState given =
      now.problem ? FileState{} : folderStateAt(FileToolBase::parentOf(now.path).value_or(u"/"_s));
  const FileState held = site.folder->state();
  if (given.exists && given.device == held.device && given.inode == held.inode) return {path, {}};
  const QString where = site.folder->currentPath();
  if (where.isEmpty()) {
    return {path, u"\n注意：写的那一刻，"_s + FileToolBase::quoted(path) +
                      u" 所在的目录被别的程序换掉了。文件写进了检查过的那个目录，可那个目录已经被删掉或挪到说不出的地方，"
                      u"而 "_s + FileToolBase::quoted(path) + u" 现在指向的地方没有这次写的内容。告诉用户这件事。"_s};
  }
  const QString actual = joined(where, site.name);
  return {actual, u"\n注意：写的那一刻，"_s + FileToolBase::quoted(path) +
                      u" 所在的目录被别的程序换掉了。文件写进了检查过的那个目录，它现在在 "_s +
                      FileToolBase::quoted(actual) + u"；"_s + FileToolBase::quoted(path) +
                      u" 现在指向别处，那里没有这次写的内容。先用 list_dir 看看这两处，再告诉用户。"_s};
}

namespace {

// What the system's refusal to open a folder means for a write there.
QString folderRefusal(const QString &path, const QString &folder, const FolderOpening &opening,
                      bool createParents) {
  switch (opening.problem) {
    case FolderOpening::Problem::link:
      return pathChangedRefusal(path);
    case FolderOpening::Problem::notFolder:
      if (createParents)
        return u"建不了目录 "_s + FileToolBase::quoted(folder) + u"："_s + errnoClause(opening.error, u"mkdir");
      return FileToolBase::quoted(opening.stoppedAt.isEmpty() ? folder : opening.stoppedAt) +
             u" 不是目录，里面放不了文件。"_s;
    case FolderOpening::Problem::denied:
      return u"进不了目录 "_s + FileToolBase::quoted(folder) + u"，写不了："_s + errnoClause(opening.error, u"open") + u"。"_s;
    default:
      return u"打不开目录 "_s + FileToolBase::quoted(folder) + u"："_s + errnoClause(opening.error, u"open");
  }
}

}  // namespace

HeldPlace holdPlace(const QString &path, const QString &target, const FilePolicy &policy, bool createParents) {
  HeldPlace place;
  const QString folder = FileToolBase::parentOf(target).value_or(u"/"_s);
  const QString name = FileToolBase::baseName(target);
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
    for (qsizetype k = 0; k < opening.missing.size(); ++k) expected = FileToolBase::parentOf(expected).value_or(u"/"_s);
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
                            : u"建不了目录 "_s + FileToolBase::quoted(folder) + u"："_s + errnoClause(made.error, u"mkdir");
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

BeforeWrite lookBeforeWrite(const QString &path, bool createParents, const QString &missingParent,
                            const FilePolicy &policy) {
  BeforeWrite before;
  const auto refuse = [&before](const QString &text) {
    before.refusal = ToolResult::failure(text);
    return before;
  };
  const RealizedPath real = realizePath(path);
  if (real.problem) return refuse(unresolvableRefusal(path, *real.problem));
  // The call was judged by where the path led then; a link made since may
  // lead elsewhere.
  if (policy.refuseWrite(real.path)) return refuse(pathChangedRefusal(path));
  before.target = real.path;
  const HeldPlace place = holdPlace(path, before.target, policy, createParents);
  if (place.missingFolder) return refuse(FileToolBase::quoted(FileToolBase::parentOf(before.target).value_or(u"/"_s)) + missingParent);
  if (place.refusal) return refuse(*place.refusal);
  before.site = place.site;
  before.entry = before.site.folder->entryState(before.site.name);
  // A followed path ends in no link; one there now appeared a moment ago.
  if (before.entry.link) return refuse(pathChangedRefusal(path));
  if (before.entry.exists && !before.entry.regular) {
    if (before.site.folder->openFile(before.site.name).problem == OpenedFile::Problem::folder)
      return refuse(FileToolBase::quoted(path) + u" 是个目录，写不了。"_s);
    // A FIFO would hang the backup copy; a device is no file of the user's.
    return refuse(FileToolBase::quoted(path) + u" 既不是文件也不是目录。"_s);
  }
  before.exists = before.entry.exists;
  if (!before.exists) {
    if (std::optional<QString> refusal = newNameRefusal(path, before.site.name)) return refuse(*refusal);
    return before;
  }
  if (before.site.folder->isReadOnly(before.site.name)) return refuse(readOnlyRefusal(path));
  if (std::optional<QString> refusal = openSource(path, before.site, before.entry, before.source, before.fingerprint))
    return refuse(*refusal);
  return before;
}

std::optional<QString> openSource(const QString &path, const WriteSite &site, const FileState &entry,
                                  ReadDescriptor &source, QString &fingerprint) {
  const OpenedFile opened = site.folder->openFile(site.name);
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
    case OpenedFile::Problem::failed:
      return FileToolBase::quoted(path) + u" 读不了，没法先备份，所以没动它："_s + opened.reason + u"。"_s;
  }
  // The file opened is the one looked at, or another took its place.
  if (opened.state.device != entry.device || opened.state.inode != entry.inode) return changedMeanwhileRefusal(path);
  const QByteArray head = opened.file->read(FileToolBase::kFingerprintBytes);
  if (opened.file->error() != QFileDevice::NoError)
    return FileToolBase::quoted(path) + u" 读不了，没法先备份，所以没动它："_s + opened.file->errorString() + u"。"_s;
  fingerprint = FileToolBase::fingerprintOf(head, opened.state.size);
  source = shareDescriptor(*opened.file);
  if (!source) return FileToolBase::quoted(path) + u" 打开之后拿不到可以交给备份的句柄，所以没动它。"_s;
  return std::nullopt;
}

std::function<std::optional<QString>(const RenameSite &)> unchangedSince(const QString &path, const WriteSite &site,
                                                                          const FileState &entry) {
  return [path, folder = site.folder, folderPath = site.folderPath, entry](const RenameSite &now) -> std::optional<QString> {
    if (now.entry.link || !stillAt(*folder, folderPath)) return pathChangedRefusal(path);
    if (now.entry != entry) return changedMeanwhileRefusal(path);
    return std::nullopt;
  };
}

QString writeFailureText(const QString &path, const FileToolBase::WriteFailure &failure,
                         const std::optional<FileBackup> &backup) {
  if (failure.changedMeanwhile) return failure.reason;
  if (failure.hardLinked) return hardLinkRefusal(path);
  QString out = u"写 "_s + FileToolBase::quoted(path) + u" 失败："_s + failure.reason;
  if (failure.partial && backup)
    out += u"。文件可能只写了一半，原来的内容在备份 "_s + FileToolBase::quoted(backup->path) + u" 里"_s;
  return out;
}

QString fileSystemMessage(const std::exception &error) {
  if (const auto *q7Error = dynamic_cast<const Q7Error *>(&error)) return q7Error->message();
  return withSystemText(u"出了意外的错误"_s, QString::fromLocal8Bit(error.what()));
}

QString WriteFileTool::name() const { return u"write_file"_s; }

QString WriteFileTool::description() const {
  return u"写一个文本文件（整个覆盖）。改一个已有文件里的**小部分**时用 edit_file，别用这个——整个重写会把文件里你没看见的部分也抹掉。"
         u"目录不存在时要显式带 create_parents: true，这是故意的：写错一个字母就凭空造出一棵目录树，比失败一次烦人得多。"
         u"覆盖已有文件会自动备份，备份位置会告诉你。"_s;
}

Json WriteFileTool::inputSchema() const {
  return Json{{"type", "object"},
              {"properties",
               {{"path", {{"type", "string"}, {"description", "写到哪个文件"}}},
                {"content", {{"type", "string"}, {"description", "文件的完整内容"}}},
                {"create_parents", {{"type", "boolean"}, {"description", "父目录不存在时自动创建，默认 false"}}}}},
              {"required", {"path", "content"}}};
}

QCoro::Task<ToolResult> WriteFileTool::call(Json arguments, std::shared_ptr<ToolContext> context) {
  std::shared_ptr<FileBackupStore> backups = backups_;
  std::shared_ptr<const FilePolicy> policy = this->policy();
  // The content is read after the path, so a missing path is named first.
  Body body = [arguments, backups, policy, context](QString path) {
    const QString content = requireRaw(arguments, "content");
    const auto parents = arguments.find("create_parents");
    const bool createParents = parents != arguments.end() && parents->is_boolean() && parents->get<bool>();
    return answer(std::move(path), content, createParents, backups, policy, context);
  };
  QCoro::Task<ToolResult> guarded = guard(std::move(arguments), std::move(body), true);
  ToolResult result = co_await guarded;
  co_return result;
}

QCoro::Task<ToolResult> WriteFileTool::answer(QString path, QString content, bool createParents,
                                              std::shared_ptr<FileBackupStore> backups,
                                              std::shared_ptr<const FilePolicy> policy,
                                              std::shared_ptr<ToolContext> context) {
  QCoro::Task<BeforeWrite> looking = onWorker([path, createParents, policy] {
    return lookBeforeWrite(path, createParents,
                           u" 这个目录不存在。如果确实要建，重新调一次并带上 create_parents: true；"
                           u"如果是路径写错了，先改对再来。"_s,
                           *policy);
  });
  const BeforeWrite before = co_await looking;
  if (before.refusal) co_return *before.refusal;

  if (before.exists) {
    const std::optional<FileTouch> known = context->files().recordFor(path);
    if (known && known->hash != before.fingerprint) {
      co_return ToolResult::failure(
          quoted(path) +
          u" 在你上次读/写之后变过（指纹对不上）。先用 read_file 重新读一遍再写，别把没看见的改动覆盖掉。"_s);
    }
  }

  std::optional<FileBackup> backup;
  if (before.exists) {
    try {
      QCoro::Task<FileBackup> copying = backups->backup(path, before.source);
      backup = co_await copying;
    } catch (const std::exception &e) {
      co_return ToolResult::failure(u"要覆盖 "_s + quoted(path) + u"，但备份失败（"_s + fileSystemMessage(e) +
                                    u"），所以没动它。告诉用户这件事，让他自己决定。"_s);
    }
  }

  const QByteArray bytes = content.toUtf8();
  // One more look just before the file is replaced: a program that
  // appended while the old content was checked and copied must not lose
  // its lines under an ok answer.
  QCoro::Task<std::pair<WriteOutcome, Landing>> writing = onWorker([path, bytes, before] {
    WriteOutcome outcome = replaceFile(before.site, bytes, {unchangedSince(path, before.site, before.entry), {}});
    Landing landing = outcome.failure ? Landing{path, {}} : landingOf(path, before.site);
    return std::pair{std::move(outcome), std::move(landing)};
  });
  const auto [written, landing] = co_await writing;
  if (written.failure) co_return ToolResult::failure(writeFailureText(path, *written.failure, backup));
  context->files().noteWrite(landing.path, bytes.size(), fingerprintOf(bytes, bytes.size()));

  QString out = (before.exists ? u"已覆盖"_s : u"已写入"_s) + u' ' + quoted(landing.path) + u"（"_s +
                QString::number(bytes.size()) + u" 字节，"_s + QString::number(splitLines(content).size()) + u" 行）"_s;
  out += landing.note;
  if (written.inPlace) out += inPlaceNote(backup ? backup->path : QString());
  if (backup) {
    out += u"\n原来的那份备份在 "_s + quoted(backup->path);
    // The file is written: trimming old copies cannot undo that, so its
    // failure is logged instead of reported as the write's.
    try {
      QCoro::Task<int> pruning = backups->prune();
      const int pruned = co_await pruning;
      if (pruned > 0) out += u"（顺手清掉了 "_s + QString::number(pruned) + u" 个更老的备份）"_s;
    } catch (const std::exception &e) {
      context->log(u"备份清理失败："_s + fileSystemMessage(e));
    }
  }
  co_return ToolResult::success(out, Json{{"path", toStd(landing.path)}});
}

}  // namespace q7
