#pragma once
// Backups as files "<name>.<yyyyMMdd-HHmmss-SSS>.<path hash>.bak" in one
// folder, the newest 200 kept.
//
// Backups (`LocalFileBackupStore`) never replace one another: a copy of the
// same millisecond is named "…‹hash›-2.bak" and on. The copy is written to a
// locked temporary of the usual form and linked to its name only when whole
// (`link` never replaces), so a copy killed partway never passes for a backup.
// The copy is the file system's clone where it has one (FICLONE), else the data
// of a sparse file only (SEEK_DATA/SEEK_HOLE and copy_file_range), holes left
// holes.

#include <QDateTime>

#include "core/code/file_backup.h"
#include "core/util/clock.h"

namespace q7 {

class LocalFileBackupStore final : public FileBackupStore {
 public:
  static constexpr int kDefaultKeep = 200;

  // A null clock is the process clock.
  explicit LocalFileBackupStore(QString folder, int keep = kDefaultKeep, Clock *clock = nullptr)
      : folder_(std::move(folder)), keep_(keep), clock_(clock) {}

  const QString &folder() const { return folder_; }

  QCoro::Task<FileBackup> backup(QString path, ReadDescriptor from) override;
  QCoro::Task<std::optional<FileBackup>> backup(QString path) override;
  QCoro::Task<int> prune() override;

 private:
  QString folder_;
  int keep_;
  Clock *clock_;
};

// The parts of a copy's name.
QString backupBaseName(const QString &path);
QString backupStamp(const QDateTime &time);
QString backupPathHash(const QString &path);
QString backupFileName(const QString &path, const QDateTime &time);

}  // namespace q7
