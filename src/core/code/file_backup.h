#pragma once
// Copies a file tool makes before it overwrites or edits a file on the
// user's disk, so the model can tell the user where the old content lies.

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

#include "core/platform/plain_files.h"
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
  // A copy of the file open at `from`, named after `path`: the very file a
  // write is about to replace, opened and judged by the write, so the copy
  // never looks a name up again and a link put at the name meanwhile is
  // never followed. Throws FileBackupException when the copy fails.
  virtual QCoro::Task<FileBackup> backup(QString path, ReadDescriptor from) = 0;
  // The file at `path` itself (links followed): nothing when no file is
  // there; throws FileBackupException when the copy fails.
  virtual QCoro::Task<std::optional<FileBackup>> backup(QString path) = 0;
  // Deletes the oldest copies beyond the number kept; answers how many.
  virtual QCoro::Task<int> prune() = 0;
};

}  // namespace q7
