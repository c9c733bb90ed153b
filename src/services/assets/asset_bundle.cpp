/*
 * Loads shipped assets by key: the base class decodes, validates and caches the text, while each
 * bundle only decides where a key's bytes lie, under the resource root or in a folder.
 */
#include "services/assets/asset_bundle.h"

#include <QDir>
#include <QFile>

#include "core/util/text.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

// An empty file gives an optional holding no bytes; only a failed open gives nothing, which
// loadString reports as a missing asset.
std::optional<QByteArray> readAll(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return file.readAll();
}

}  // namespace

QString AssetBundle::loadString(const QString &key) {
  if (auto cached = cache_.constFind(key); cached != cache_.constEnd()) return *cached;
  const std::optional<QByteArray> bytes = loadBytes(key);
  if (!bytes) throw AssetError(u"找不到资源 "_s + key);
  // Both checks throw before the insert, so a failed key is never cached and the next call reads
  // it again.
  if (!isValidUtf8(*bytes)) throw AssetError(u"资源 "_s + key + u" 不是有效的 UTF-8 文本"_s);
  QString text = QString::fromUtf8(*bytes);
  cache_.insert(key, text);
  return text;
}

std::optional<QByteArray> ResourceAssetBundle::loadBytes(const QString &key) const {
  return readAll(u":/"_s + key);
}

std::optional<QByteArray> FolderAssetBundle::loadBytes(const QString &key) const {
  return readAll(QDir(root_).filePath(key));
}

std::shared_ptr<AssetBundle> rootAssetBundle() {
  static const std::shared_ptr<AssetBundle> bundle = std::make_shared<ResourceAssetBundle>();
  return bundle;
}

}  // namespace q7
