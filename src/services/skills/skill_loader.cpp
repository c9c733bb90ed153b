/*
 * Brings skills from disk into registries, along two paths. The application's path reads the
 * built-in texts from the assets, writes them out on a worker thread, reads them back together
 * with the extra folders beside them, and parses the result after the worker is done. The project
 * path does its reading and parsing directly in the caller and collects the failures for display.
 * Both list sub-folders in one fixed order, and a skill that fails does not stop the others.
 */
#include "services/skills/skill_loader.h"

#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>

#include "core/util/debug_log.h"
#include "core/util/text.h"
#include "core/platform/atomic_file.h"
#include "core/platform/bounded_text_file.h"
#include "services/storage/folder_provider.h"
#include "services/storage/private_data.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

constexpr auto kTag = u"[skills]";
const QString kSkillFile = u"SKILL.md"_s;

QString assetKeyOf(const QString &id) { return u"assets/skills/"_s + id + u"/SKILL.md"_s; }

// The direct sub-folders, by full path in code-unit order; nothing when the
// folder cannot be listed.
std::optional<QStringList> subFolders(const QString &folder) {
  QDir dir(folder);
  // An unreadable folder would list as empty, so it is told apart here and the caller can report
  // it.
  if (!dir.isReadable()) return std::nullopt;
  QStringList paths;
  for (const QFileInfo &entry : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
    paths.append(entry.filePath());
  // The file system lists in no promised order; sorting makes the order in which skills are
  // registered the same on each run.
  std::sort(paths.begin(), paths.end(), codeUnitLess);
  return paths;
}

// Either text is set or error says why it is not. Plain values, so the worker can use them without
// the asset bundle.
struct BuiltinAsset {
  QString id;
  std::optional<QString> text;
  QString error;
};

using SkillTexts = QList<std::pair<QString, QString>>;

void releaseFromAssets(const QString &dir, const QList<BuiltinAsset> &assets, bool forceRefresh) {
  for (const BuiltinAsset &asset : assets) {
    const QString folder = QDir(dir).filePath(asset.id);
    const QString target = QDir(folder).filePath(kSkillFile);
    // A link whose target is gone counts as missing here, so the built-in text is written again.
    if (!forceRefresh && QFileInfo::exists(target)) continue;
    std::optional<QString> failure;
    // A text that failed to load is settled first: nothing is written then, and a file from an
    // earlier release stays even when a refresh is forced.
    if (!asset.text) failure = asset.error;
    else if (!makePrivateFolder(folder)) failure = u"建不了文件夹 "_s + folder;
    else failure = writeFileAtomically(target, asset.text->toUtf8(), FileMode::ownerOnly);
    if (failure) debugLine(kTag, u"技能释放失败："_s + asset.id + u" — "_s + *failure);
  }
}

void readInto(SkillTexts &texts, const QString &path) {
  BoundedTextRead read = readBoundedTextFile(path);
  if (read.text) texts.append({path, std::move(*read.text)});
  else debugLine(kTag, u"技能文件读不出来，跳过："_s + path + u" — "_s + read.error);
}

void collectExtraSkills(const QString &dir, SkillTexts &texts) {
  if (!QFileInfo(dir).isDir()) return;
  const std::optional<QStringList> folders = subFolders(dir);
  if (!folders) {
    debugLine(kTag, u"技能目录列不出来，只加载内置技能："_s + dir);
    return;
  }
  for (const QString &folder : *folders) {
    // loadTexts has already read the built-in folders; without this test their texts would be in
    // the list twice.
    if (builtinSkillIds().contains(QFileInfo(folder).fileName())) continue;
    const QString file = QDir(folder).filePath(kSkillFile);
    if (QFileInfo::exists(file)) readInto(texts, file);
  }
}

SkillTexts loadTexts(const QString &dir, const QList<BuiltinAsset> &assets, bool forceRefresh) {
  // Releasing comes before reading, so that on a first start the files are there to be found.
  // Built-in skills then lead the list in builtinSkillIds order, and the extras follow sorted by
  // path.
  releaseFromAssets(dir, assets, forceRefresh);
  SkillTexts texts;
  for (const QString &id : builtinSkillIds()) {
    const QString path = QDir(QDir(dir).filePath(id)).filePath(kSkillFile);
    if (QFileInfo::exists(path)) readInto(texts, path);
    else debugLine(kTag, u"技能文件不存在，跳过："_s + path);
  }
  collectExtraSkills(dir, texts);
  return texts;
}

}  // namespace

std::optional<QString> projectSkillsDirOf(const std::optional<QString> &projectDir) {
  const QString trimmed = trim(projectDir.value_or(QString()));
  if (trimmed.isEmpty()) return std::nullopt;
  // "/home/p" and "/home/p/" both give "/home/p/.tolvane/skills".
  return trimmed + (trimmed.endsWith(u'/') ? u""_s : u"/"_s) + u".tolvane/skills"_s;
}

ProjectSkills loadProjectSkillsSync(const std::optional<QString> &projectDir) {
  // The registry is made before the first return, so callers get a non-null one on each path,
  // empty if nothing was read.
  ProjectSkills result{{}, std::make_shared<SkillRegistry>()};
  const std::optional<QString> folder = projectSkillsDirOf(projectDir);
  if (!folder || !QFileInfo(*folder).exists()) return result;
  const std::optional<QStringList> folders = QFileInfo(*folder).isDir() ? subFolders(*folder) : std::nullopt;
  if (!folders) {
    debugLine(kTag, u"项目技能目录列不出来："_s + *folder + u" — 不是可读的文件夹"_s);
    return result;
  }
  for (const QString &sub : *folders) {
    const QString file = QDir(sub).filePath(kSkillFile);
    const QFileInfo info(file);
    // exists() is false for a link that leads nowhere. The second test lets such a link through to
    // the reader, so it shows up among the failures instead of being passed over like a folder
    // without a skill.
    if (!info.exists() && !info.isSymLink()) continue;
    const BoundedTextRead read = readBoundedTextFile(file);
    if (!read.text) {
      result.failures.append({file, u"读不出来："_s + read.error});
      continue;
    }
    SkillParseResult parsed = Skill::parseDetailed(*read.text);
    if (parsed.error) {
      result.failures.append({file, *parsed.error});
      continue;
    }
    const QString folderName = QFileInfo(sub).fileName();
    // A differing name is only logged and the skill is still registered. The comparison has to
    // stay above the move below, which empties the parsed skill.
    if (folderName != parsed.skill->name)
      debugLine(kTag, u"项目技能目录名和 name 不一致："_s + folderName + u" ≠ "_s + parsed.skill->name);
    result.registry->registerSkill(std::move(*parsed.skill));
  }
  return result;
}

SkillLoader::SkillLoader(QString dir, std::shared_ptr<AssetBundle> assets)
    : dir_(std::move(dir)), assets_(std::move(assets)), gate_(std::make_shared<AsyncSemaphore>(1)) {}

QCoro::Task<SkillLoader> SkillLoader::forApp() {
  co_return SkillLoader(QDir(folderProvider()->supportFolder()).filePath(u"skills"_s), rootAssetBundle());
}

QString SkillLoader::fileFor(const QString &name) const {
  return dir_ + u'/' + name + u'/' + kSkillFile;
}

QCoro::Task<std::shared_ptr<SkillRegistry>> SkillLoader::load(bool forceRefresh) {
  // The loader may go while this runs; the load owns what it uses.
  const std::shared_ptr<AsyncSemaphore> gate = gate_;
  const std::shared_ptr<AssetBundle> assets = assets_;
  const QString dir = dir_;
  // The releasing object is made after the permit is held, so it never gives back one that was not
  // taken; from then on its destructor frees the gate on an exception too.
  co_await gate->acquire();
  struct Release {
    std::shared_ptr<AsyncSemaphore> gate;
    ~Release() { gate->release(); }
  } release{gate};

  QList<BuiltinAsset> builtins;
  for (const QString &id : builtinSkillIds()) {
    BuiltinAsset asset{id, std::nullopt, QString()};
    // Caught per skill: one missing asset becomes that skill's error text and the loop goes on.
    try {
      asset.text = assets->loadString(assetKeyOf(id));
    } catch (const AssetError &error) {
      asset.error = error.message();
    }
    builtins.append(std::move(asset));
  }
  QFuture<SkillTexts> future = QtConcurrent::run(
      [dir, builtins = std::move(builtins), forceRefresh] { return loadTexts(dir, builtins, forceRefresh); });
  const SkillTexts texts = co_await future;

  SkillRegistryFromMarkdown parsed = SkillRegistry::fromMarkdown(texts);
  for (const QString &path : parsed.failedPaths) debugLine(kTag, u"技能解析失败，已跳过："_s + path);
  std::shared_ptr<SkillRegistry> registry = parsed.registry;
  co_return registry;
}

}  // namespace q7
