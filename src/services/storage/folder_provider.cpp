#include "services/storage/folder_provider.h"

#include <QDir>
#include <QStandardPaths>

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

// Named explicitly: the application name is the test binary's in tests and
// must not decide where a user's data lies.
const QString kAppFolder = QStringLiteral("Q7");

std::shared_ptr<const FolderProvider> &current() {
  static std::shared_ptr<const FolderProvider> provider = std::make_shared<PlatformFolderProvider>();
  return provider;
}

}  // namespace

QString PlatformFolderProvider::supportFolder() const {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u'/' + kAppFolder;
}

QString PlatformFolderProvider::tempFolder() const { return QDir::tempPath(); }

QString platformPreferencesFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' + kAppFolder;
}

std::shared_ptr<const FolderProvider> folderProvider() { return current(); }

std::shared_ptr<const FolderProvider> replaceFolderProvider(std::shared_ptr<const FolderProvider> provider) {
  return std::exchange(current(), std::move(provider));
}

}  // namespace q7
