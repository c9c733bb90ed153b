/*
 * Reads the catalogue of installable skills and puts them into, or takes them out of, the skills
 * folder. A catalogue entry becomes a StoreSkill only after its members are checked, and the
 * checked list is kept for later calls. Install looks the id up, refuses a folder it does not own,
 * and lets a worker write the marker and then the skill; uninstall deletes them in the opposite
 * order. Ownership is read from the disk each time, from whether the marker file is there, and is
 * not remembered in memory.
 */
#include "services/skills/skill_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include "core/util/clock.h"
#include "core/util/debug_log.h"
#include "core/util/text.h"
#include "core/util/time_format.h"
#include "core/platform/atomic_file.h"
#include "core/platform/bounded_text_file.h"
#include "services/storage/private_data.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

constexpr auto kTag = u"[商店]";

// Only a file counts as a skill or a marker: something else in its place (a
// folder) is an obstacle to writing, not a claim on the folder.
bool present(const QString &path) { return QFileInfo(path).isFile(); }

// A non-empty text member, or nothing.
std::optional<QString> nonEmpty(const Json &value, const char *key) {
  std::optional<QString> text = stringMember(value, key);
  if (!text || text->isEmpty()) return std::nullopt;
  return text;
}

// Holds paths and bytes by value, so the worker thread writes without touching the store object.
struct InstallJob {
  QString folder;
  QString skillFile;
  QString markerFile;
  QByteArray skillText;
  QByteArray marker;
};

std::optional<QString> writeInstall(const InstallJob &job) {
  // The skills folder is Q7's own data: for its user alone.
  if (!makePrivateFolder(job.folder)) return u"建不了文件夹 "_s + job.folder;
  // Were the skill written first, a stop between the two writes would leave a SKILL.md without a
  // marker, which install refuses and uninstall will not remove.
  if (std::optional<QString> failed = writeFileAtomically(job.markerFile, job.marker, FileMode::ownerOnly))
    return job.markerFile + u"："_s + *failed;
  if (std::optional<QString> failed = writeFileAtomically(job.skillFile, job.skillText, FileMode::ownerOnly))
    return job.skillFile + u"："_s + *failed;
  return std::nullopt;
}

}  // namespace

// The length is 1 + 63 characters. "pdf-tools.v2" passes; ".." fails on its first character, and
// "a/b" fails because a slash is in neither set.
const EcmaRegex &SkillStore::validIdPattern() {
  static const EcmaRegex pattern(u"^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$"_s);
  return pattern;
}

std::optional<StoreSkill> StoreSkill::fromJson(const Json &value) {
  if (!value.is_object()) return std::nullopt;
  const std::optional<QString> id = stringMember(value, "id");
  // The id is checked by the pattern because it becomes a folder name; the other texts only have
  // to be non-empty.
  if (!id || !SkillStore::validIdPattern().test(*id)) return std::nullopt;
  const std::optional<QString> name = nonEmpty(value, "name");
  const std::optional<QString> summary = nonEmpty(value, "summary");
  const std::optional<QString> version = nonEmpty(value, "version");
  if (!name || !summary || !version) return std::nullopt;
  const auto files = value.find("files");
  if (files == value.end() || !files->is_object()) return std::nullopt;
  const std::optional<QString> skillText = stringMember(*files, "SKILL.md");
  if (!skillText || trim(*skillText).isEmpty()) return std::nullopt;

  QStringList tags;
  // Tags are optional: a missing or wrongly typed list gives none, and single tags that are blank
  // or no text are dropped without losing the skill.
  if (const auto list = value.find("tags"); list != value.end() && list->is_array()) {
    for (const Json &tag : *list)
      if (std::optional<QString> text = jsonString(tag); text && !trim(*text).isEmpty()) tags.append(*text);
  }
  return StoreSkill{*id, *name, *summary, tags, *version, *skillText};
}

SkillStore::SkillStore(QString dir, std::shared_ptr<AssetBundle> assets)
    : dir_(std::move(dir)), assets_(std::move(assets)) {}

QCoro::Task<QList<StoreSkill>> SkillStore::catalog() {
  if (catalog_) {
    QList<StoreSkill> cached = *catalog_;
    co_return cached;
  }
  const QString text = assets_->loadString(QString::fromUtf16(kCatalogKey));
  std::optional<Json> parsed = parseJson(text);
  if (!parsed) throw SkillStoreError(u"技能商店的目录不是有效的 JSON。"_s);
  // Both {"skills": [...]} and a bare array are accepted. Any other valid JSON gives an empty
  // catalogue, which is then cached like a full one.
  Json entries = parsed->is_object() ? parsed->value("skills", Json()) : *parsed;
  QList<StoreSkill> skills;
  if (entries.is_array()) {
    for (const Json &entry : entries) {
      if (std::optional<StoreSkill> skill = StoreSkill::fromJson(entry)) skills.append(std::move(*skill));
      else debugLine(kTag, u"跳过一条解析不了的货："_s + jsonText(entry));
    }
  }
  catalog_ = skills;
  co_return skills;
}

QCoro::Task<std::optional<StoreSkill>> SkillStore::find(QString id) {
  const QList<StoreSkill> skills = co_await catalog();
  // With a repeated id the earlier entry wins. Errors from catalog() pass through to the caller.
  for (const StoreSkill &skill : skills)
    if (skill.id == id) co_return skill;
  co_return std::nullopt;
}

QString SkillStore::skillFile(const QString &id) const { return dir_ + u'/' + id + u"/SKILL.md"_s; }
QString SkillStore::markerFile(const QString &id) const {
  return dir_ + u'/' + id + u'/' + QString::fromUtf16(kMarkerName);
}

QCoro::Task<bool> SkillStore::isUserOwned(QString id) {
  co_return present(skillFile(id)) && !present(markerFile(id));
}

QCoro::Task<std::optional<QString>> SkillStore::installedVersion(QString id) {
  const QString marker = markerFile(id);
  // An empty answer covers no marker, an unreadable one and one without a version alike, so it
  // does not prove that the skill is absent.
  if (!present(marker)) co_return std::nullopt;
  const BoundedTextRead read = readBoundedTextFile(marker, 64 * 1024);
  if (!read.text) {
    debugLine(kTag, u"标记读不出来："_s + marker + u" — "_s + read.error);
    co_return std::nullopt;
  }
  const std::optional<Json> parsed = parseJson(*read.text);
  if (!parsed) {
    debugLine(kTag, u"标记读不出来："_s + marker + u" — 不是有效的 JSON"_s);
    co_return std::nullopt;
  }
  co_return nonEmpty(*parsed, "version");
}

QCoro::Task<SkillInstallOutcome> SkillStore::install(QString id) {
  const std::optional<StoreSkill> skill = co_await find(id);
  if (!skill) co_return SkillInstallOutcome::notFound;
  // A SKILL.md with a marker passes, so installing again overwrites the store's copy, local edits
  // included. A folder with neither file passes as well.
  if (present(skillFile(id)) && !present(markerFile(id))) co_return SkillInstallOutcome::refusedUserOwned;

  Json marker = Json::object();
  marker["id"] = toStd(skill->id);
  marker["name"] = toStd(skill->name);
  marker["version"] = toStd(skill->version);
  marker["source"] = "builtin-store";
  marker["installedAt"] = toStd(isoLocal(Clock::instance().nowMicros()));
  // The id matched a catalogue entry that passed validIdPattern, so the folder built from it lies
  // directly under dir_.
  InstallJob job{dir_ + u'/' + id, skillFile(id), markerFile(id), skill->skillText.toUtf8(),
                 QByteArray::fromStdString(dumpJson(marker, 2))};
  QFuture<std::optional<QString>> future = QtConcurrent::run([job = std::move(job)] { return writeInstall(job); });
  const std::optional<QString> failed = co_await future;
  if (failed) throw SkillStoreError(u"技能装不上："_s + *failed);
  co_return SkillInstallOutcome::installed;
}

QCoro::Task<bool> SkillStore::uninstall(QString id) {
  const QString folder = dir_ + u'/' + id;
  // The marker alone decides, not the catalogue, so a skill no longer on offer can still be
  // removed.
  if (!QFileInfo(folder).isDir() || !present(markerFile(id))) co_return false;
  // The marker goes last: if deleting SKILL.md fails, the folder is still the store's and the call
  // can be repeated.
  for (const QString &path : {skillFile(id), markerFile(id)}) {
    if (!present(path)) continue;
    QFile file(path);
    if (!file.remove()) {
      debugLine(kTag, u"卸载失败："_s + id + u" — "_s + path + u"："_s + file.errorString());
      co_return false;
    }
  }
  QDir dir(folder);
  // Hidden and system entries count as content, so a folder holding any other file is left in
  // place. The answer is true even when the folder stays, since the skill itself is gone.
  if (dir.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) dir.rmdir(folder);
  co_return true;
}

}  // namespace q7
