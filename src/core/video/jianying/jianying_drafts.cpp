// One file for the editor's library on purpose: the held index, the
// library's own names and the installs cut short are one set of rules that
// install, uninstall and list all lean on; split apart, each piece would
// have to export what only the others may touch.
#include "core/video/jianying/jianying_drafts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

#include "core/util/file_worker.h"
#include "core/util/debug_log.h"
#include "core/util/errno_clause.h"
#include "core/util/text.h"
#include "core/video/jianying/draft_writer.h"
#include "core/video/jianying/numbers.h"
#include "core/platform/atomic_file.h"
#include "core/platform/bounded_text_file.h"
#include "core/platform/folder_lock.h"
#include "core/platform/held_folder.h"
#include "core/files/file_write.h"

namespace q7 {

using namespace Qt::StringLiterals;
namespace fs = std::filesystem;

struct JianyingDrafts::State {
  Environment environment;
  std::shared_ptr<ProcessLookup> processes;
  PathStyle style = nativePathStyle();
  Clock *clock = nullptr;
  CopyDirectory copyDirectory;
  std::shared_ptr<const FilePolicy> policy;

  Clock &now() const { return clock ? *clock : Clock::instance(); }
};

namespace {

using State = JianyingDrafts::State;

const QString kContentFile = u"draft_content.json"_s;
const QString kEditorImage = u"JianyingPro.exe"_s;
constexpr qsizetype kListed = 30;

// ---- paths in the two styles ----

QChar separator(PathStyle style) { return style == PathStyle::windows ? u'\\' : u'/'; }

QString native(const QString &path, PathStyle style) {
  return style == PathStyle::windows ? QString(path).replace(u'/', u'\\') : path;
}

QString slashed(const QString &path, PathStyle style) {
  return style == PathStyle::windows ? QString(path).replace(u'\\', u'/') : path;
}

QString join(const QString &folder, const QString &name, PathStyle style) {
  if (folder.endsWith(u'/') || (style == PathStyle::windows && folder.endsWith(u'\\'))) return folder + name;
  return folder + separator(style) + name;
}

bool isAbsoluteFor(const QString &path, PathStyle style) {
  if (style == PathStyle::posix) return path.startsWith(u'/');
  if (path.startsWith(u"\\\\"_s) || path.startsWith(u"//"_s)) return true;
  return startsWithDrive(path) && path.size() > 2 && (path[2] == u'\\' || path[2] == u'/');
}

// The folder as the file system here is asked for it: absolute, cleaned,
// with forward slashes.
QString absoluteClean(const QString &path, PathStyle style) {
  const QString forward = slashed(path, style);
  if (isAbsoluteFor(path, style)) return QDir::cleanPath(forward);
  return QDir::cleanPath(QFileInfo(forward).absoluteFilePath());
}

fs::path fsPath(const QString &path) { return fs::path(path.toStdU16String()); }

bool isFolder(const QString &path) {
  std::error_code error;
  return fs::is_directory(fs::status(fsPath(path), error));
}

// The real path, where the tail that does not exist yet is kept as written.
QString realPath(const QString &cleanAbsolute) {
  QString existing = cleanAbsolute;
  QString tail;
  while (!QFileInfo::exists(existing)) {
    const qsizetype cut = existing.lastIndexOf(u'/');
    if (cut <= 0) return cleanAbsolute;
    tail = existing.mid(cut) + tail;
    existing = existing.left(cut);
  }
  const QString canonical = QFileInfo(existing).canonicalFilePath();
  return canonical.isEmpty() ? cleanAbsolute : QDir::cleanPath(canonical + tail);
}

bool strictlyInside(const QString &inner, const QString &outer) {
  return inner.startsWith(outer.endsWith(u'/') ? outer : outer + u'/') && inner != outer;
}

// A name nothing in the held folder has, for a hidden entry of the library.
QString freeName(const HeldFolder &folder, const QString &stem, qint64 micros) {
  for (qint64 n = micros;; ++n) {
    const QString candidate = stem + QString::number(n);
    if (!folder.entryState(candidate).exists) return candidate;
  }
}

// A tree of the library removed through its folder held: a link anywhere
// in it (or one swapped in while it goes) is removed as a link, never
// followed out of the library.
void removeTreeOf(const HeldFolder &root, const QString &name, const QString &shown) {
  if (const std::optional<int> error = removeTreeIn(root, name))
    throw InstallException(u"删不掉 "_s + shown + u"："_s + errnoClause(*error));
}

// The library's root, held: its links followed once, the result judged by
// the write policy for the draft `name` in it, then opened without
// following a link, so every later step (the install folder, the swap, a
// removal) acts inside the folder judged. Made with its parents when
// `make`; nothing when it is missing and not to be made.
std::shared_ptr<const HeldFolder> holdRoot(const State &state, const QString &rootHere, const QString &name,
                                           bool make) {
  const RealizedPath real = realizePath(rootHere);
  if (real.problem) throw InstallException(unresolvableRefusal(rootHere, *real.problem));
  const QString target = (real.path.endsWith(u'/') ? real.path : real.path + u'/') + name;
  if (std::optional<QString> refusal = state.policy->refuseWrite(target)) throw InstallException(*refusal);
  const HeldPlace place = holdPlace(rootHere + u'/' + name, target, *state.policy, make);
  if (place.missingFolder) return nullptr;
  if (place.refusal) throw InstallException(*place.refusal);
  return place.site.folder;
}

// ---- files ----

// Only a regular file of a sane size: a FIFO in the library or the draft
// would hold the worker for good.
QByteArray readBytes(const QString &path) {
  BoundedFileRead read = readBoundedFile(path, kDraftFileLimit);
  if (!read.bytes) throw InstallException(u"读不了 "_s + path + u"："_s + read.error);
  return std::move(*read.bytes);
}

void writeBytes(const QString &path, const QByteArray &bytes) {
  if (std::optional<QString> error = writeAtomically(path, bytes)) {
    throw InstallException(u"写不进 "_s + path + u"："_s + *error);
  }
}

// ---- the index, held ----

// The editor's index as read for a change: its folder held since the
// policy judged it, the entry looked at before it was opened, and the
// bytes read from that very entry. The change goes back into the folder
// held, through the write module, only while the name is still that entry:
// an index the editor rewrote meanwhile, a link put at its name or its
// folder swapped is refused and never written through.
struct HeldIndex {
  QString path;  // as the library names it
  WriteSite site;
  FileState entry;
  QByteArray bytes;
};

QString indexTooLargeText(const QString &path, qint64 size) {
  return u"zu的草稿索引 "_s + path + u" 有 "_s + QString::number(size / (1024 * 1024)) +
         u" MB，大得不像草稿索引（最多读 "_s + QString::number(kDraftFileLimit / (1024 * 1024)) +
         u" MB），没有读它，也没有动它。"_s;
}

QString indexChangedText(const QString &path) {
  return u"zu的草稿索引 "_s + path +
         u" 在读过之后、写回去之前被别的程序改了或换掉了（多半是zu刚开过），这次没写，草稿库和索引都和原来一样。"
         u"确认zu关着，再试一次。"_s;
}

HeldIndex holdIndex(const State &state, const QString &indexPath) {
  const RealizedPath real = realizePath(indexPath);
  if (real.problem) throw InstallException(unresolvableRefusal(indexPath, *real.problem));
  if (std::optional<QString> refusal = state.policy->refuseWrite(real.path)) throw InstallException(*refusal);
  const HeldPlace place = holdPlace(indexPath, real.path, *state.policy, false);
  if (place.missingFolder) throw InstallException(u"找不到zu的草稿索引："_s + indexPath);
  if (place.refusal) throw InstallException(*place.refusal);
  HeldIndex held{indexPath, place.site, {}, {}};
  const HeldFolder &folder = *held.site.folder;
  held.entry = folder.entryState(held.site.name);
  reachWriteMoment(WriteMoment::entryLooked);
  // The links were followed a moment ago; one there now just appeared.
  if (held.entry.link) throw InstallException(pathChangedRefusal(indexPath));
  if (held.entry.exists && held.entry.regular && held.entry.size > kDraftFileLimit)
    throw InstallException(indexTooLargeText(indexPath, held.entry.size));
  const OpenedFile opened = folder.openFile(held.site.name);
  switch (opened.problem) {
    case OpenedFile::Problem::none:
      break;
    case OpenedFile::Problem::missing:
      if (folder.entryState(held.site.name).link) throw InstallException(pathChangedRefusal(indexPath));
      throw InstallException(u"找不到zu的草稿索引："_s + indexPath);
    case OpenedFile::Problem::folder:
    case OpenedFile::Problem::notRegular:
      // A FIFO would hold the worker for good; a device is no index.
      throw InstallException(u"zu的草稿索引 "_s + indexPath +
                             u" 不是普通文件（是个目录、管道或设备），没有读它，也没有动它。"_s);
    case OpenedFile::Problem::denied:
    case OpenedFile::Problem::failed:
      throw InstallException(u"读不了zu的草稿索引 "_s + indexPath + u"："_s + opened.reason + u"，没有动它。"_s);
  }
  if (opened.state.device != held.entry.device || opened.state.inode != held.entry.inode)
    throw InstallException(indexChangedText(indexPath));
  if (opened.state.size > kDraftFileLimit) throw InstallException(indexTooLargeText(indexPath, opened.state.size));
  // One byte past the bound tells a file that grew while it was read.
  held.bytes = opened.file->read(kDraftFileLimit + 1);
  if (opened.file->error() != QFileDevice::NoError) {
    throw InstallException(u"读不了zu的草稿索引 "_s + indexPath + u"："_s +
                           withSystemText(QString(), opened.file->errorString()) + u"，没有动它。"_s);
  }
  if (held.bytes.size() > kDraftFileLimit) throw InstallException(indexTooLargeText(indexPath, held.bytes.size()));
  return held;
}

// What a refused or failed write of the index (or a file beside it) says.
QString indexWriteText(const QString &path, const WriteFailure &failure) {
  if (failure.changedMeanwhile)
    return failure.reason == pathChangedRefusal(path) ? failure.reason : indexChangedText(path);
  const QString reason =
      failure.error == 0 ? failure.reason : errnoClause(failure.error) + u"（"_s + failure.reason + u"）"_s;
  return u"写不进 "_s + path + u"："_s + reason;
}

// The index replaced through the module, in the folder held, with its last
// look: the name must still be the entry the bytes were read from.
void writeIndexFile(const HeldIndex &index, const QByteArray &bytes) {
  Replacement how;
  how.lastLook = unchangedSince(index.path, index.site, index.entry);
  const WriteOutcome written = replaceFile(index.site, bytes, how);
  if (written.failure) throw InstallException(indexWriteText(index.path, *written.failure));
}

// A copy of the index as read, kept beside it under `name` in the same
// folder held: a link at that name is replaced, never followed; a folder
// swapped meanwhile is refused. With `fresh`, a file that appears under the
// name meanwhile is left and the copy refused.
void writeBesideIndex(const HeldIndex &index, const QString &name, bool fresh) {
  const QString path = QFileInfo(index.path).path() + u'/' + name;
  Replacement how;
  // The folder is the index's: a swap of it is told as the index's.
  how.lastLook = [indexPath = index.path, folder = index.site.folder, folderPath = index.site.folderPath,
                  fresh](const RenameSite &now) -> std::optional<QString> {
    if (!stillAt(*folder, folderPath)) return pathChangedRefusal(indexPath);
    if (fresh && now.entry.exists) return indexChangedText(indexPath);
    return std::nullopt;
  };
  const WriteOutcome written = writeFileIn(*index.site.folder, name, index.bytes, how);
  if (const std::optional<WriteFailure> &failed = written.failure)
    throw InstallException(indexWriteText(failed->changedMeanwhile ? index.path : path, *failed));
}

// The index as an object; none when it is no JSON object.
std::optional<Json> readIndex(const QString &path) {
  std::optional<Json> index = parseJson(QByteArrayView(readBytes(path)));
  if (!index || !index->is_object()) return std::nullopt;
  return index;
}

Json storeOf(const Json &index) {
  const auto it = index.find("all_draft_store");
  if (it == index.end() || it->is_null()) return Json::array();
  if (!it->is_array()) throw InstallException(u"zu的草稿索引里 all_draft_store 不是列表，没有动它。"_s);
  return *it;
}

// Python's json.dumps(indent=4, ensure_ascii=False), which the editor reads.
QByteArray indexBytes(const Json &index) { return QByteArray::fromStdString(dumpJson(index, 4)); }

qint64 draftDuration(const QString &folder) {
  const BoundedFileRead read = readBoundedFile(folder + u'/' + kContentFile, kDraftFileLimit);
  if (!read.bytes) return 0;
  const std::optional<Json> document = parseJson(QByteArrayView(*read.bytes));
  if (!document || !document->is_object()) return 0;
  const auto it = document->find("duration");
  if (it == document->end()) return 0;
  return jsonWholeNumber(*it, -kMaxMicros, kMaxMicros).value_or(0);
}

// ---- root ----

std::optional<QString> rootFromIndex(const QString &indexPath, PathStyle style) {
  const std::optional<Json> index = readIndex(indexPath);
  if (!index) return std::nullopt;
  const auto store = index->find("all_draft_store");
  if (store == index->end() || !store->is_array()) return std::nullopt;
  for (const Json &entry : *store) {
    const std::optional<QString> root = stringMember(entry, "draft_root_path");
    if (root && !root->isEmpty() && isAbsoluteFor(*root, style)) return root;
  }
  return std::nullopt;
}

std::optional<QString> rootFromSettings(const QString &settingsPath, PathStyle style) {
  const BoundedFileRead read = readBoundedFile(settingsPath, kDefaultTextFileLimit);
  if (!read.bytes) return std::nullopt;
  const QString text = decodeUtf8Lossy(*read.bytes);
  const QString key = u"currentCustomDraftPath="_s;
  for (QString line : text.split(u'\n')) {
    if (line.endsWith(u'\r')) line.chop(1);
    if (!line.startsWith(key)) continue;
    const QString value = trim(QStringView(line).sliced(key.size())).replace(u"\\\\"_s, u"\\"_s);
    if (!value.isEmpty() && isAbsoluteFor(value, style)) return value;
  }
  return std::nullopt;
}

std::optional<QString> findRoot(const State &state, const std::optional<QString> &indexPath,
                                const std::optional<QString> &settingsPath) {
  if (indexPath && QFileInfo::exists(*indexPath)) {
    if (std::optional<QString> root = rootFromIndex(*indexPath, state.style)) return root;
  }
  if (settingsPath && QFileInfo::exists(*settingsPath)) return rootFromSettings(*settingsPath, state.style);
  return std::nullopt;
}

// ---- list ----

QList<DraftEntry> listEntries(const QString &indexPath) {
  QList<DraftEntry> entries;
  if (!QFileInfo::exists(indexPath)) return entries;
  const std::optional<Json> index = readIndex(indexPath);
  if (!index) return entries;
  const auto store = index->find("all_draft_store");
  if (store == index->end() || !store->is_array()) return entries;
  for (const Json &entry : *store) {
    const std::optional<QString> name = stringMember(entry, "draft_name");
    if (!name || !stringMember(entry, "draft_fold_path")) continue;
    qint64 duration = 0;
    if (const auto it = entry.find("tm_duration"); it != entry.end() && !it->is_null()) {
      const std::optional<qint64> whole = jsonWholeNumber(*it, std::numeric_limits<qint64>::min(),
                                                          std::numeric_limits<qint64>::max());
      if (!whole) throw InstallException(u"zu的草稿索引里「"_s + *name + u"」的 tm_duration 不是数字。"_s);
      duration = *whole;
    }
    entries.append({*name, duration});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const DraftEntry &a, const DraftEntry &b) { return codeUnitLess(a.draftName, b.draftName); });
  return entries.mid(0, kListed);
}

// ---- rewrite ----

bool isSeparator(QChar c) { return c == u'/' || c == u'\\'; }

// needle at `at` names that very folder: a separator or the end follows it,
// and no character that would make it the tail of a longer name comes
// before it.
bool wholeFolderAt(const QString &text, qsizetype at, qsizetype length) {
  const qsizetype after = at + length;
  if (after < text.size() && !isSeparator(text[after])) return false;
  if (at == 0) return true;
  const QChar before = text[at - 1];
  return !before.isLetterOrNumber() && !isSeparator(before);
}

// Replaces each occurrence that names the folder; false when there is none.
bool replaceFolder(QString &text, const QString &needle, const QString &replacement) {
  QString out;
  qsizetype from = 0;
  bool changed = false;
  for (qsizetype at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + 1)) {
    if (at < from || !wholeFolderAt(text, at, needle.size())) continue;
    out += QStringView(text).sliced(from, at - from);
    out += replacement;
    from = at + needle.size();
    changed = true;
  }
  if (!changed) return false;
  out += QStringView(text).sliced(from);
  text = out;
  return true;
}

qsizetype rewriteValues(Json &document, const QStringList &needles, const QString &replacement) {
  qsizetype count = 0;
  // Iterative: a draft from anywhere may nest deeper than the stack allows.
  std::vector<Json *> pending{&document};
  while (!pending.empty()) {
    Json *value = pending.back();
    pending.pop_back();
    if (value->is_object() || value->is_array()) {
      for (Json &child : *value) pending.push_back(&child);
      continue;
    }
    if (!value->is_string()) continue;
    QString text = fromStd(value->get_ref<const std::string &>());
    for (const QString &needle : needles) {
      if (replaceFolder(text, needle, replacement)) {
        *value = toStd(text);
        ++count;
        break;
      }
    }
  }
  return count;
}

QString notPlainEntry(const QString &path) {
  return u"草稿文件夹里有链接或特殊文件，没有安装："_s + path + u"。草稿里只能有普通文件和文件夹。"_s;
}

// A link would install as nothing (or as whatever it leads to), a FIFO would
// hold the copy: the draft is refused before anything is copied.
void ensurePlainTree(const QString &folder) {
  std::error_code error;
  fs::recursive_directory_iterator entries(fsPath(folder), error);
  for (; !error && entries != fs::recursive_directory_iterator(); entries.increment(error)) {
    const fs::file_status status = entries->symlink_status(error);
    if (error) break;
    if (!fs::is_directory(status) && !fs::is_regular_file(status)) {
      throw InstallException(notPlainEntry(QString::fromStdU16String(entries->path().u16string())));
    }
  }
  if (error) {
    throw InstallException(u"读不了草稿文件夹 "_s + folder + u"："_s + QString::fromLocal8Bit(error.message()));
  }
}

void copyTree(const QString &source, const QString &target) {
  auto fail = [](const fs::path &path, const std::error_code &error) {
    throw InstallException(u"草稿拷不进草稿库 "_s + QString::fromStdU16String(path.u16string()) + u"："_s +
                           QString::fromLocal8Bit(error.message()));
  };
  std::vector<std::pair<fs::path, fs::path>> pending{{fsPath(source), fsPath(target)}};
  while (!pending.empty()) {
    const auto [from, to] = pending.back();
    pending.pop_back();
    std::error_code error;
    fs::create_directories(to, error);
    if (error) fail(to, error);
    fs::directory_iterator entries(from, error);
    if (error) fail(from, error);
    for (const fs::directory_entry &entry : entries) {
      const fs::file_status status = entry.symlink_status(error);
      if (error) fail(entry.path(), error);
      const fs::path destination = to / entry.path().filename();
      if (fs::is_directory(status)) {
        pending.emplace_back(entry.path(), destination);
      } else if (fs::is_regular_file(status)) {
        fs::copy_file(entry.path(), destination, error);
        if (error) fail(destination, error);
      } else {
        throw InstallException(notPlainEntry(QString::fromStdU16String(entry.path().u16string())));
      }
    }
  }
}

// ---- install ----

QString refusedName(const QString &name) {
  return u"草稿名「"_s + name + u"」不能当文件夹名：不能是空的、「.」或「..」，也不能带 / \\ : 这些字符。"_s;
}

struct InstallPlan {
  QString name;
  QString folder;  // as given
  QString root;  // as found
  qint64 nowMicros = 0;
  QString draftId;
};

Json newEntry(const Json &store, const InstallPlan &plan, qint64 duration, PathStyle style) {
  Json entry = JianyingDrafts::fallbackEntry();
  for (const Json &existing : store) {
    if (!existing.is_object()) continue;
    for (const auto &[key, value] : existing.items()) entry[key] = value;
    break;
  }
  const QString nativeRoot = native(plan.root, style);
  const QString folder = join(nativeRoot, plan.name, style);
  entry["draft_id"] = toStd(plan.draftId);
  entry["draft_name"] = toStd(plan.name);
  entry["draft_fold_path"] = toStd(folder);
  entry["draft_root_path"] = toStd(nativeRoot);
  entry["draft_json_file"] = toStd(slashed(join(folder, kContentFile, style), style));
  entry["draft_cover"] = "";
  entry["tm_draft_create"] = plan.nowMicros;
  entry["tm_draft_modified"] = plan.nowMicros;
  entry["tm_draft_removed"] = 0;
  entry["tm_duration"] = duration;
  return entry;
}

Json withoutDraft(const Json &store, const QString &name) {
  Json kept = Json::array();
  for (const Json &entry : store) {
    if (entry.is_object() && stringMember(entry, "draft_name") == name) continue;
    kept.push_back(entry);
  }
  return kept;
}

// ---- the library's own names, and installs cut short ----

const QString kIndexName = u"root_meta_info.json"_s;
// An install works in ".q7-install-<µs>" of the root: the draft name in
// "name", the copy in "new" and, once it steps aside, the replaced draft
// in "old". None of these names grows with the draft name.
const QString kWorkPrefix = u".q7-install-"_s;
const QString kWorkName = u"name"_s;
const QString kWorkNew = u"new"_s;
const QString kWorkOld = u"old"_s;

// What earlier installs left: ".<name>.q7-installing-<µs>" (a copy) and
// ".<name>.q7-replaced-<µs>" (the draft it replaced).
const QRegularExpression &legacyWork() {
  static const QRegularExpression pattern(u"^\\.(.+)\\.q7-(installing|replaced)-[0-9]+$"_s);
  return pattern;
}

// An install folder of ours: the prefix and the microseconds, nothing
// else; a folder a person named ".q7-install-old" is theirs and stays.
bool isWorkName(const QString &name) {
  if (!name.startsWith(kWorkPrefix) || name.size() == kWorkPrefix.size()) return false;
  const QStringView digits = QStringView(name).sliced(kWorkPrefix.size());
  return std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// The index, its backup and kept copies, its temporaries, and the install
// folders are never a draft: an install or removal under such a name would
// replace or delete the library itself.
bool isLibraryName(const QString &name) {
  const QString folded = name.toCaseFolded();
  return folded == kIndexName || folded.startsWith(kIndexName + u'.') || folded.startsWith(kWorkPrefix) ||
         legacyWork().match(name).hasMatch();
}

void ensureDraftName(const QString &name) {
  if (isLibraryName(name)) {
    throw InstallException(u"「"_s + name + u"」是草稿库自己用的名字（草稿索引、它的备份或安装用的临时文件夹），不能当草稿名。"_s);
  }
}

// Install and removal act on draft folders only, never on a file of the
// root. A link (to a folder) moves and goes as a link.
void ensureFolderOrNothing(const HeldFolder &root, const QString &name) {
  const FileState entry = root.entryState(name);
  if (!entry.exists) return;
  // A link is looked through only to tell one to a folder from one to a file.
  const bool folder = entry.link ? QFileInfo(root.entryPath(name)).isDir()
                                 : openFolderIn(root, name).problem == FolderOpening::Problem::none;
  if (!folder) {
    throw InstallException(u"草稿库里的「"_s + name + u"」不是草稿文件夹（是个文件），没有动它。换个草稿名。"_s);
  }
}

// The draft name an install folder holds, read through the folder held.
std::optional<QString> workOwner(const HeldFolder &work) {
  const OpenedFile opened = work.openFile(kWorkName);
  if (!opened.file) return std::nullopt;
  const QByteArray bytes = opened.file->read(4096);
  if (opened.file->error() != QFileDevice::NoError) return std::nullopt;
  return QString::fromUtf8(bytes);
}

// Called with the library's lock held, so every install folder found is one
// whose install died: a replaced draft it had moved aside goes back under
// its name, and the rest is removed. Everything acts inside the root held,
// and a link is never followed.
void finishAbandonedInstalls(const HeldFolder &root, const QString &rootHere) {
  int listError = 0;
  const std::optional<QList<FolderEntry>> entries = root.entries(listError);
  if (!entries) return;
  for (const FolderEntry &found : *entries) {
    if (!found.readable) continue;
    const QString &entry = found.name;
    const QString path = rootHere + u'/' + entry;
    std::optional<QString> owner;
    // Where the replaced draft waits: a name in a folder.
    std::shared_ptr<const HeldFolder> asideIn;
    QString aside;
    if (isWorkName(entry)) {
      if (found.kind != FolderEntry::Kind::folder) continue;
      FolderOpening work = openFolderIn(root, entry);
      if (work.problem != FolderOpening::Problem::none) continue;
      owner = workOwner(work.folder);
      asideIn = std::make_shared<const HeldFolder>(std::move(work.folder));
      aside = kWorkOld;
    } else if (const QRegularExpressionMatch legacy = legacyWork().match(entry); legacy.hasMatch()) {
      if (legacy.captured(2) == u"replaced") {
        owner = legacy.captured(1);
        aside = entry;
      }
    } else {
      continue;
    }
    const HeldFolder &asideFolder = asideIn ? *asideIn : root;
    if (!aside.isEmpty() && asideFolder.entryState(aside).exists) {
      const bool known = owner && JianyingDrafts::isPlainFolderName(*owner) && !isLibraryName(*owner);
      // A draft whose place is empty goes back; one whose place holds the
      // draft that replaced it is done with. One whose name is lost stays.
      if (!known) continue;
      if (!root.entryState(*owner).exists) {
        if (!moveEntry(asideFolder, aside, root, *owner)) {
          debugLine(u"[jianying]", u"放不回被替换的草稿："_s + path);
          continue;
        }
        debugLine(u"[jianying]", u"上次安装中断，旧草稿已放回："_s + rootHere + u'/' + *owner);
      }
    }
    if (removeTreeIn(root, entry)) debugLine(u"[jianying]", u"中断的安装没删干净："_s + path);
  }
}

// Takes the library's lock across processes, then finishes what killed
// installs left.
std::unique_ptr<FolderLock> lockLibrary(const HeldFolder &root, const QString &rootHere) {
  auto lock = std::make_unique<FolderLock>(root, FolderLock::Wait::yes);
  if (!lock->held()) throw InstallException(u"锁不住草稿库 "_s + rootHere + u"："_s + lock->error());
  finishAbandonedInstalls(root, rootHere);
  return lock;
}

// The draft name an install folder holds, through the write module into
// the install folder held: nothing may stand under that name yet, and a
// link put there meanwhile is replaced, never followed.
void writeWorkName(const HeldFolder &work, const QString &workPath, const QString &name) {
  Replacement how;
  how.lastLook = [](const RenameSite &now) -> std::optional<QString> {
    if (now.entry.exists) return u"安装用的临时文件夹里冒出了别的东西"_s;
    return std::nullopt;
  };
  const WriteOutcome written = writeFileIn(work, kWorkName, name.toUtf8(), how);
  if (const std::optional<WriteFailure> &failed = written.failure) {
    const QString path = workPath + u'/' + kWorkName;
    throw InstallException(failed->changedMeanwhile ? u"写不进 "_s + path + u"："_s + failed->reason
                                                    : indexWriteText(path, *failed));
  }
}

InstallResult installNow(const State &state, const QString &indexPath, const InstallPlan &plan) {
  const PathStyle style = state.style;
  if (!isFolder(plan.folder)) throw InstallException(u"草稿目录不存在："_s + plan.folder);
  if (!QFileInfo::exists(QDir(plan.folder).filePath(kContentFile))) {
    throw InstallException(plan.folder + u" 里没有 draft_content.json，这不是一份草稿"_s);
  }
  const QString source = absoluteClean(plan.folder, style);
  const QString rootHere = absoluteClean(plan.root, style);
  const QString target = rootHere + u'/' + plan.name;
  const QString realSource = realPath(source);
  const QString realTarget = realPath(rootHere) + u'/' + plan.name;
  if (strictlyInside(realSource, realTarget) || strictlyInside(realTarget, realSource)) {
    throw InstallException(u"草稿文件夹和剪映草稿目录互相包含，没法安装。"_s);
  }
  ensurePlainTree(source);
  // The root comes from the editor's files: it is judged as any write is.
  const std::shared_ptr<const HeldFolder> held = holdRoot(state, rootHere, plan.name, true);
  const HeldFolder &root = *held;
  const std::unique_ptr<FolderLock> lock = lockLibrary(root, rootHere);
  ensureFolderOrNothing(root, plan.name);

  // The copy is made beside the old draft and takes its place only once it
  // is complete, so a copy that fails leaves the old draft and the index.
  const QString workName = freeName(root, kWorkPrefix, plan.nowMicros);
  const QString work = rootHere + u'/' + workName;
  auto discard = [&root, &workName, &work] {
    if (removeTreeIn(root, workName)) debugLine(u"[jianying]", u"安装用的临时文件夹没删干净："_s + work);
  };
  FolderOpening workFolder = makeFolderIn(root, workName);
  if (workFolder.problem != FolderOpening::Problem::none)
    throw InstallException(u"建不了安装用的临时文件夹 "_s + work + u"："_s + errnoClause(workFolder.error));
  const HeldFolder &workHeld = workFolder.folder;
  // The copy and its rewrite reach the folder through what is held.
  const QString heldWork = workHeld.entryPath(QString());
  const QString staging = heldWork.isEmpty() ? work + u'/' + kWorkNew : heldWork + kWorkNew;
  Json index;
  qsizetype rewritten = 0;
  qint64 duration = 0;
  bool indexReadable = true;
  std::optional<HeldIndex> heldIndex;
  try {
    // Written before the old draft can step aside into the folder: the next
    // start finds where it belongs even if this process dies mid-swap.
    writeWorkName(workHeld, work, plan.name);
    state.copyDirectory(source, staging);
    rewritten = JianyingDrafts::rewriteMaterialPathsNow(staging + u'/' + kContentFile, source, target, style);
    duration = draftDuration(staging);
    heldIndex = holdIndex(state, indexPath);
    std::optional<Json> parsed = parseJson(QByteArrayView(heldIndex->bytes));
    indexReadable = parsed && parsed->is_object();
    index = indexReadable ? std::move(*parsed) : Json{{"all_draft_store", Json::array()}};
    Json store = withoutDraft(storeOf(index), plan.name);
    store.push_back(newEntry(storeOf(index), plan, duration, style));
    index["all_draft_store"] = std::move(store);
  } catch (...) {
    discard();
    throw;
  }

  // The swap: the old draft (or a link, moved as a link) steps aside, the
  // copy takes its name, and the old one goes only after the index is
  // written. Every move is inside the root held and the install folder.
  const bool hadOld = root.entryState(plan.name).exists;
  auto putBack = [&] {
    if (hadOld) moveEntry(workHeld, kWorkOld, root, plan.name);
  };
  if (hadOld && !moveEntry(root, plan.name, workHeld, kWorkOld)) {
    const int error = errno;
    discard();
    throw InstallException(u"挪不开旧草稿 "_s + target + u"："_s + errnoClause(error));
  }
  if (!moveEntry(workHeld, kWorkNew, root, plan.name)) {
    const int error = errno;
    putBack();
    discard();
    throw InstallException(u"草稿放不进草稿库 "_s + target + u"："_s + errnoClause(error));
  }
  try {
    const HeldFolder &indexFolder = *heldIndex->site.folder;
    const QString indexName = heldIndex->site.name;
    if (!indexReadable) {
      // The backup is replaced by every install; the unreadable original
      // gets a name no later install takes.
      writeBesideIndex(*heldIndex, freeName(indexFolder, indexName + u".unreadable-"_s, plan.nowMicros), true);
    }
    writeBesideIndex(*heldIndex, indexName + u".q7bak"_s, false);
    writeIndexFile(*heldIndex, indexBytes(index));
  } catch (...) {
    if (moveEntry(root, plan.name, workHeld, kWorkNew)) {
      putBack();
      discard();
    }
    throw;
  }
  discard();
  return {plan.name, plan.root, qsizetype(index["all_draft_store"].size()), rewritten};
}

void uninstallNow(const State &state, const QString &indexPath, const QString &root, const QString &name) {
  const QString rootHere = absoluteClean(root, state.style);
  const QString target = rootHere + u'/' + name;
  const std::shared_ptr<const HeldFolder> held = holdRoot(state, rootHere, name, false);
  std::unique_ptr<FolderLock> lock;
  if (held) lock = lockLibrary(*held, rootHere);
  // The index is checked before anything is deleted: a folder gone while
  // its entry stays would show as a broken draft in the editor.
  const HeldIndex heldIndex = holdIndex(state, indexPath);
  std::optional<Json> index = parseJson(QByteArrayView(heldIndex.bytes));
  if (!index || !index->is_object()) throw InstallException(u"zu的草稿索引读不出来，什么都没删："_s + indexPath);
  const Json before = storeOf(*index);
  const Json store = withoutDraft(before, name);
  if (held) ensureFolderOrNothing(*held, name);
  const bool present = held && held->entryState(name).exists;
  // Saying a draft that was never there is gone would pass a mistyped name
  // off as done.
  if (store.size() == before.size() && !present)
    throw InstallException(u"zu的草稿库里没有叫「"_s + name + u"」的草稿，什么都没删。"_s);
  // The entry goes first: an index the editor changed meanwhile refuses
  // the write with the folder still whole, and a folder that will not go
  // afterwards is one the editor no longer lists, not a broken draft.
  (*index)["all_draft_store"] = store;
  writeIndexFile(heldIndex, indexBytes(*index));
  if (present) removeTreeOf(*held, name, target);
}

// Finishes what killed installs left, unless an install is under way.
void tidyLibrary(const State &state, const std::optional<QString> &indexPath,
                 const std::optional<QString> &settingsPath) {
  const std::optional<QString> root = findRoot(state, indexPath, settingsPath);
  if (!root) return;
  const QString rootHere = absoluteClean(*root, state.style);
  if (!isFolder(rootHere)) return;
  const RealizedPath real = realizePath(rootHere);
  if (real.problem || state.policy->refuseWrite(real.path)) return;
  const FolderOpening held = holdFolder(real.path);
  if (held.problem != FolderOpening::Problem::none) return;
  const FolderLock lock(held.folder, FolderLock::Wait::no);
  if (lock.held()) finishAbandonedInstalls(held.folder, rootHere);
}

QCoro::Task<bool> fileExists(std::optional<QString> path) {
  if (!path) co_return false;
  const bool exists = co_await onWorker([file = *path] { return QFileInfo::exists(file); });
  co_return exists;
}

QCoro::Task<bool> editorRunning(std::shared_ptr<const State> state) {
  std::shared_ptr<ProcessLookup> processes = state->processes ? state->processes : defaultProcessLookup();
  const bool running = co_await processes->isImageRunning(kEditorImage);
  co_return running;
}

QCoro::Task<std::optional<QString>> rootOf(std::shared_ptr<const State> state, std::optional<QString> indexPath,
                                           std::optional<QString> settingsPath) {
  std::optional<QString> root =
      co_await onWorker([state, indexPath, settingsPath] { return findRoot(*state, indexPath, settingsPath); });
  co_return root;
}

QCoro::Task<InstallResult> installTask(std::shared_ptr<const State> state, std::optional<QString> indexPath,
                                       std::optional<QString> settingsPath, QString name, QString folder) {
  if (!JianyingDrafts::isPlainFolderName(name)) throw InstallException(refusedName(name));
  // A new folder of the library: its name must show as what it is.
  if (std::optional<QString> refusal = JianyingDraftWriter::draftNameRefusal(name)) throw InstallException(*refusal);
  ensureDraftName(name);
  QCoro::Task<DraftTurn> taking = draftTurns().library();
  const DraftTurn turn = co_await taking;
  const bool indexExists = co_await fileExists(indexPath);
  if (!indexExists) {
    throw InstallException(u"找不到zu的草稿索引。请先启动一次zu再关掉——它退出时才会建这个文件。"_s);
  }
  const bool running = co_await editorRunning(state);
  if (running) throw InstallException(u"zu还开着。先关掉它再装——它退出时会重写草稿索引，把刚装进去的冲掉。"_s);
  const std::optional<QString> root = co_await rootOf(state, indexPath, settingsPath);
  if (!root) {
    throw InstallException(u"读不出zu的草稿库路径。在zu里随便存一次草稿，或者先在设置里改一下草稿位置。"_s);
  }
  Clock &clock = state->now();
  InstallPlan plan{name, folder, *root, clock.nowMicros(), {}};
  plan.draftId = JianyingDrafts::upperUuid(clock.nowMicros(), clock.nowMillis());
  InstallResult result = co_await onWorker([state, path = *indexPath, plan] { return installNow(*state, path, plan); });
  co_return result;
}

QCoro::Task<> uninstallTask(std::shared_ptr<const State> state, std::optional<QString> indexPath,
                            std::optional<QString> settingsPath, QString name) {
  if (!JianyingDrafts::isPlainFolderName(name)) throw InstallException(refusedName(name));
  ensureDraftName(name);
  QCoro::Task<DraftTurn> taking = draftTurns().library();
  const DraftTurn turn = co_await taking;
  const bool indexExists = co_await fileExists(indexPath);
  if (!indexExists) throw InstallException(u"找不到zu的草稿索引。"_s);
  const std::optional<QString> root = co_await rootOf(state, indexPath, settingsPath);
  if (!root) throw InstallException(u"读不出草稿库路径。"_s);
  co_await onWorker([state, path = *indexPath, root = *root, name] {
    uninstallNow(*state, path, root, name);
    return true;
  });
}

QCoro::Task<QList<DraftEntry>> listTask(std::shared_ptr<const State> state, std::optional<QString> indexPath,
                                         std::optional<QString> settingsPath) {
  if (!indexPath) co_return QList<DraftEntry>{};
  QList<DraftEntry> entries = co_await onWorker([state, indexPath, settingsPath] {
    tidyLibrary(*state, indexPath, settingsPath);
    return listEntries(*indexPath);
  });
  co_return entries;
}

}  // namespace

JianyingDrafts::JianyingDrafts(Environment environment) : JianyingDrafts(std::move(environment), Options{}) {}

JianyingDrafts::JianyingDrafts(Environment environment, Options options) {
  auto state = std::make_shared<State>();
  state->environment = std::move(environment);
  state->processes = std::move(options.processes);
  state->style = options.style;
  state->clock = options.clock;
  state->copyDirectory = options.copyDirectory ? std::move(options.copyDirectory) : copyDraftDirectory;
  state->policy = options.policy ? std::move(options.policy)
                                 : std::make_shared<const FilePolicy>(FilePolicy::standard(state->environment, options.style));
  state_ = std::move(state);
}

std::optional<QString> JianyingDrafts::localAppData() const {
  std::optional<QString> value = lookupEnv(state_->environment, u"LOCALAPPDATA");
  if (!value || value->isEmpty()) return std::nullopt;
  return value;
}

namespace {
std::optional<QString> underLocalAppData(const std::optional<QString> &base, PathStyle style,
                                         std::initializer_list<QString> parts) {
  if (!base) return std::nullopt;
  QString path = *base;
  for (const QString &part : parts) path = join(path, part, style);
  return path;
}
}  // namespace

std::optional<QString> JianyingDrafts::indexFile() const {
  return underLocalAppData(localAppData(), state_->style,
                           {u"JianyingPro"_s, u"User Data"_s, u"Projects"_s, u"com.lveditor.draft"_s,
                            u"root_meta_info.json"_s});
}

std::optional<QString> JianyingDrafts::settingsFile() const {
  return underLocalAppData(localAppData(), state_->style,
                           {u"JianyingPro"_s, u"User Data"_s, u"Config"_s, u"globalSetting"_s});
}

QCoro::Task<std::optional<QString>> JianyingDrafts::root() const {
  return rootOf(state_, indexFile(), settingsFile());
}

QCoro::Task<QList<DraftEntry>> JianyingDrafts::list() const { return listTask(state_, indexFile(), settingsFile()); }

QCoro::Task<InstallResult> JianyingDrafts::install(QString name, QString draftFolder) const {
  return installTask(state_, indexFile(), settingsFile(), std::move(name), std::move(draftFolder));
}

QCoro::Task<> JianyingDrafts::uninstall(QString name) const {
  return uninstallTask(state_, indexFile(), settingsFile(), std::move(name));
}


QCoro::Task<qsizetype> JianyingDrafts::rewriteMaterialPaths(QString file, QString oldFolder, QString newFolder,
                                                             PathStyle style) {
  const qsizetype count = co_await onWorker(
      [file, oldFolder, newFolder, style] { return rewriteMaterialPathsNow(file, oldFolder, newFolder, style); });
  co_return count;
}

qsizetype JianyingDrafts::rewriteMaterialPathsNow(const QString &file, const QString &oldFolder,
                                                  const QString &newFolder, PathStyle style) {
  if (!QFileInfo::exists(file)) return 0;
  if (QString(oldFolder).replace(u'\\', u'/') == QString(newFolder).replace(u'\\', u'/')) return 0;
  std::optional<Json> document = parseJson(QByteArrayView(readBytes(file)));
  if (!document || !document->is_object()) return 0;
  // A relative name such as "片子" would also match inside subtitles and in
  // the middle of other paths: only the whole absolute folder is replaced.
  const QString old = absoluteClean(oldFolder, style);
  QStringList needles;
  for (const QString &needle : {native(old, style), slashed(old, style)}) {
    if (!needle.isEmpty() && !needles.contains(needle)) needles.append(needle);
  }
  const qsizetype count = rewriteValues(*document, needles, native(absoluteClean(newFolder, style), style));
  if (count > 0) writeBytes(file, QByteArray::fromStdString(dumpJson(*document)));
  return count;
}

Json JianyingDrafts::fallbackEntry() {
  Json e = Json::object();
  e["cloud_draft_cover"] = false;
  e["cloud_draft_sync"] = false;
  e["draft_cloud_last_action_download"] = false;
  e["draft_cloud_purchase_info"] = "";
  e["draft_cloud_template_id"] = "";
  e["draft_cloud_tutorial_info"] = "";
  e["draft_cloud_videocut_purchase_info"] = "";
  e["draft_is_ai_shorts"] = false;
  e["draft_is_cloud_temp_draft"] = false;
  e["draft_is_infinite_canvas_draft"] = false;
  e["draft_is_invisible"] = false;
  e["draft_is_pippit_draft"] = false;
  e["draft_is_web_article_video"] = false;
  e["draft_new_version"] = "";
  e["draft_web_article_video_enter_from"] = "";
  e["pippit_avatar_url"] = "";
  e["pippit_extra_info"] = "";
  e["pippit_id"] = "";
  e["pippit_user_name"] = "";
  e["streaming_edit_draft_ready"] = true;
  e["tm_draft_cloud_completed"] = "";
  e["tm_draft_cloud_entry_id"] = -1;
  e["tm_draft_cloud_modified"] = 0;
  e["tm_draft_cloud_parent_entry_id"] = -1;
  e["tm_draft_cloud_space_id"] = -1;
  e["tm_draft_cloud_user_id"] = -1;
  e["draft_type"] = "";
  e["draft_timeline_materials_size"] = 0;
  e["tm_duration"] = 0;
  return e;
}

QString JianyingDrafts::upperUuid(qint64 nowMicros, qint64 nowMillis) {
  const QString a = QString::number(nowMicros, 16).rightJustified(12, u'0');
  const QString b = QString::number(nowMillis, 16);
  const QString s = (b + a + b + a).rightJustified(32, u'0').right(32).toUpper();
  return s.mid(0, 8) + u'-' + s.mid(8, 4) + u'-' + s.mid(12, 4) + u'-' + s.mid(16, 4) + u'-' + s.mid(20, 12);
}

bool JianyingDrafts::isPlainFolderName(const QString &name) {
  if (name.isEmpty() || name == u"." || name == u"..") return false;
  return std::none_of(name.begin(), name.end(),
                      [](QChar c) { return c == u'/' || c == u'\\' || c == u':' || c == QChar(0); });
}

void JianyingDrafts::copyDraftDirectory(const QString &source, const QString &target) {
  try {
    copyTree(source, target);
  } catch (const fs::filesystem_error &error) {
    throw InstallException(u"草稿拷不进草稿库 "_s + QString::fromStdU16String(error.path1().u16string()) + u"："_s +
                           QString::fromLocal8Bit(error.code().message()));
  }
}

}  // namespace q7
