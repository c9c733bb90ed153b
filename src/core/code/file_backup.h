#pragma once
// Copies a file tool makes before it overwrites or edits a file on the
// user's disk, so the model can tell the user where the old content lies.

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace q7 {

struct FileBackup {
  QString path;  // of the copy
};

class FileBackupStore {
 public:
  virtual ~FileBackupStore() = default;
  // Nothing when no file exists at the path; throws when the copy fails.
  virtual QCoro::Task<std::optional<FileBackup>> backup(QString path) = 0;
  // Deletes the oldest copies beyond the number kept; answers how many.
  virtual QCoro::Task<int> prune() = 0;
};

}  // namespace q7
