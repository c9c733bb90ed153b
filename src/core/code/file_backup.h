#pragma once
// Copies a file tool makes before it overwrites or edits a file on the
// user's disk, so the model can tell the user where the old content lies.

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

#include "core/util/errors.h"

namespace q7 {

// A copy could not be made; the file must then stay untouched.
Q7_DECLARE_ERROR(FileBackupException);

struct FileBackup {
  QString path;  // of the copy
};

class FileBackupStore {
 public:
  virtual ~FileBackupStore() = default;
  // Nothing when no file exists at the path; throws FileBackupException when
  // the copy fails. The copy is named after `path` and read from `from`:
  // the very file a write is about to replace (HeldFolder::entryPath), which
  // the path may no longer lead to.
  virtual QCoro::Task<std::optional<FileBackup>> backup(QString path, QString from) = 0;
  QCoro::Task<std::optional<FileBackup>> backup(QString path) { return backup(path, path); }
  // Deletes the oldest copies beyond the number kept; answers how many.
  virtual QCoro::Task<int> prune() = 0;
};

}  // namespace q7
