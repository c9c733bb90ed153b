#pragma once
// Backups as files "<name>.<yyyyMMdd-HHmmss-SSS>.<path hash>.bak" in one
// folder, the newest 200 kept.
//
// The stamp is local time, which can go back (the end of daylight saving
// time, a clock set right), so it cannot say alone which copy is newest:
// the copies this store made are the newest, in the order it made them,
// and only the others are ordered by their stamps, before them. The copy
// just made is never pruned, so no answer names a backup that is gone.
//
// Backups (`LocalFileBackupStore`) never replace one another: a copy of the
// same millisecond is named "…‹hash›-2.bak" and on. The copy is written to a
// locked temporary of the usual form and linked to its name only when whole
// (`link` never replaces), so a copy killed partway never passes for a backup.
// The copy is the file system's clone where it has one (FICLONE), else the data
// of a sparse file only (SEEK_DATA/SEEK_HOLE and copy_file_range), holes left
// holes.

#include <QDateTime>
#include <QStringList>

#include <memory>
#include <mutex>

#include "core/code/file_backup.h"
#include "core/util/clock.h"

namespace q7 {

class LocalFileBackupStore final : public FileBackupStore {
 public:
  static constexpr int kDefaultKeep = 200;

  // A null clock is the process clock.
  explicit LocalFileBackupStore(QString folder, int keep = kDefaultKeep, Clock *clock = nullptr)
      : folder_(std::move(folder)), keep_(keep), clock_(clock), made_(std::make_shared<Made>()) {}

  const QString &folder() const { return folder_; }

  QCoro::Task<FileBackup> backup(QString path, ReadDescriptor from) override;
  QCoro::Task<std::optional<FileBackup>> backup(QString path) override;
  QCoro::Task<int> prune() override;

 private:
  // The names of the copies made here, oldest first, no more than are kept.
  struct Made {
    std::mutex mutex;
    QStringList names;
  };
  void noteMade(const QString &path);

  QString folder_;
  int keep_;
  Clock *clock_;
  std::shared_ptr<Made> made_;
};

// The parts of a copy's name.
QString backupBaseName(const QString &path);
QString backupStamp(const QDateTime &time);
QString backupPathHash(const QString &path);
QString backupFileName(const QString &path, const QDateTime &time);

}  // namespace q7
