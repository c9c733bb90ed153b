#pragma once
// Texts that ship with Q7 (built-in skills, catalogues), by key such as
// "assets/skills/coding/SKILL.md". The application's bundle is compiled
// into the program as Qt resources; tests may use a folder instead.
//
// Texts that ship with Q7 are Qt resources of `q7engine`
// (`assets/skills/*/SKILL.md`, `assets/skill_store/catalog.json`, listed by a
// glob in `src/CMakeLists.txt`), read by key through `AssetBundle`
// (`services/assets/`: `rootAssetBundle()`; tests may use a
// `FolderAssetBundle`). Adding an asset is adding a file.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>
#include <optional>

#include "core/util/errors.h"

namespace q7 {

// An asset that is missing or cannot be read.
Q7_DECLARE_ERROR(AssetError);

class AssetBundle {
 public:
  virtual ~AssetBundle() = default;

  // The asset as UTF-8 text, cached per key. Throws AssetError.
  QString loadString(const QString &key);
  // The asset's bytes, uncached (fonts are large and read once); nothing
  // when there is no such asset. Safe on a worker thread.
  std::optional<QByteArray> loadData(const QString &key) const { return loadBytes(key); }

 protected:
  // Nothing when there is no such asset.
  virtual std::optional<QByteArray> loadBytes(const QString &key) const = 0;

 private:
  QHash<QString, QString> cache_;
};

// The assets compiled into the program (":/<key>").
class ResourceAssetBundle : public AssetBundle {
 protected:
  std::optional<QByteArray> loadBytes(const QString &key) const override;
};

// "<root>/<key>" on disk.
class FolderAssetBundle : public AssetBundle {
 public:
  explicit FolderAssetBundle(QString root) : root_(std::move(root)) {}

 protected:
  std::optional<QByteArray> loadBytes(const QString &key) const override;

 private:
  QString root_;
};

// The application's bundle, shared by everyone.
std::shared_ptr<AssetBundle> rootAssetBundle();

}  // namespace q7
