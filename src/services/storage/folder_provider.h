#pragma once
// Where Q7 keeps its data and its scratch files. Everything asks the one
// provider in force; portable mode swaps it once, first thing at start-up,
// before anyone has asked.

#include <QString>

#include <memory>

namespace q7 {

class FolderProvider {
 public:
  virtual ~FolderProvider() = default;
  // Holds the database, logs, backups, skills and, in portable mode, the
  // preferences.
  virtual QString supportFolder() const = 0;
  virtual QString tempFolder() const = 0;
};

// The per-user folders of the desktop: ~/.local/share/Q7 for data and the
// system's temporary folder. Preferences live apart in ~/.config/Q7
// (`platformPreferencesFolder`), as desktop programs keep them here.
class PlatformFolderProvider : public FolderProvider {
 public:
  QString supportFolder() const override;
  QString tempFolder() const override;
};
QString platformPreferencesFolder();

// Data in the portable folder beside the executable; the temporary folder
// stays the one of the provider it replaced.
class PortableFolderProvider : public FolderProvider {
 public:
  PortableFolderProvider(std::shared_ptr<const FolderProvider> replaced, QString portableFolder)
      : replaced_(std::move(replaced)), portableFolder_(std::move(portableFolder)) {}

  QString supportFolder() const override { return portableFolder_; }
  QString tempFolder() const override { return replaced_->tempFolder(); }

  const std::shared_ptr<const FolderProvider> &replaced() const { return replaced_; }

 private:
  std::shared_ptr<const FolderProvider> replaced_;
  QString portableFolder_;
};

// The provider in force (the platform's until replaced).
std::shared_ptr<const FolderProvider> folderProvider();
// Returns the provider it replaced; tests put that one back.
std::shared_ptr<const FolderProvider> replaceFolderProvider(std::shared_ptr<const FolderProvider> provider);

}  // namespace q7
