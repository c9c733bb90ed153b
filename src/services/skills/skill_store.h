#pragma once
// The offline shelf of extra skills shipped as one catalogue asset.
// Installing writes the skill's folder in the skills folder with a marker
// ".store.json" that says the folder is the store's; a folder without the
// marker (the user's own, or a built-in skill) is never touched.
//
// `SkillStore` installs catalogue skills with the marker ".store.json" written
// first; a folder whose SKILL.md has no marker is the user's and is never
// touched.

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "core/util/errors.h"
#include "core/util/json.h"
#include "core/util/regex.h"
#include "services/assets/asset_bundle.h"

namespace q7 {

// The catalogue is no JSON, or an install could not write its files.
Q7_DECLARE_ERROR(SkillStoreError);

struct StoreSkill {
  QString id;
  QString name;
  QString summary;
  QStringList tags;
  QString version;
  QString skillText;  // the whole SKILL.md

  // Nothing when any member breaks its rule.
  static std::optional<StoreSkill> fromJson(const Json &value);

  friend bool operator==(const StoreSkill &, const StoreSkill &) = default;
};

enum class SkillInstallOutcome { installed, refusedUserOwned, notFound };

class SkillStore {
 public:
  static constexpr char16_t kCatalogKey[] = u"assets/skill_store/catalog.json";
  static constexpr char16_t kMarkerName[] = u".store.json";

  // 1 to 64 characters: an ASCII letter or digit, then letters, digits,
  // ".", "_" or "-"; so "<dir>/<id>" is always a direct sub-folder.
  static const EcmaRegex &validIdPattern();

  SkillStore(QString dir, std::shared_ptr<AssetBundle> assets);

  // In asset order, parsed once; a failed load is tried again next time.
  // Throws AssetError or SkillStoreError.
  QCoro::Task<QList<StoreSkill>> catalog();
  QCoro::Task<std::optional<StoreSkill>> find(QString id);

  QString skillFile(const QString &id) const;
  QString markerFile(const QString &id) const;

  // A SKILL.md without the marker.
  QCoro::Task<bool> isUserOwned(QString id);
  // The marker's non-empty "version".
  QCoro::Task<std::optional<QString>> installedVersion(QString id);
  // The marker goes first, so a half-done install stays the store's and can
  // be repeated. Throws SkillStoreError when a file cannot be written.
  QCoro::Task<SkillInstallOutcome> install(QString id);
  // Removes the store's two files (and the folder when nothing else is in
  // it); false for a folder without the marker or on failure.
  QCoro::Task<bool> uninstall(QString id);

 private:
  QString dir_;
  std::shared_ptr<AssetBundle> assets_;
  std::optional<QList<StoreSkill>> catalog_;
};

}  // namespace q7
