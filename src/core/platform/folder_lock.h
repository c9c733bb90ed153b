#pragma once
// An advisory lock on a folder shared by every process of this user that
// works in it (two Q7 windows, the MCP host). The system drops it when the
// holder dies, however it dies, so whatever a holder left half-done in the
// folder is known to be abandoned once the lock is taken.

#include <QString>

namespace q7 {

class HeldFolder;

class FolderLock {
 public:
  enum class Wait { no, yes };

  // Takes the lock on an existing folder: waits for another holder to let
  // go, or with Wait::no gives up at once. held() tells whether it is ours.
  FolderLock(const QString &folder, Wait wait);
  // The same on a folder held open: the lock is on that very folder,
  // wherever its path has come to lead.
  FolderLock(const HeldFolder &folder, Wait wait);
  ~FolderLock();
  FolderLock(const FolderLock &) = delete;
  FolderLock &operator=(const FolderLock &) = delete;

  bool held() const { return fd_ >= 0; }
  // Why the lock could not be taken; empty when another holder has it.
  const QString &error() const { return error_; }

 private:
  void take(int fd, Wait wait);

  int fd_ = -1;
  QString error_;
};

}  // namespace q7
