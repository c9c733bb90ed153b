#pragma once
// A backup store over a real folder whose steps a test can make fail, or
// watch: the file tools' and the write module's tests share it.

#include <QString>

#include <functional>

#include "core/code/file_backup.h"
#include "services/fs/local_file_backup_store.h"

namespace q7::test {

class TestBackups final : public FileBackupStore {
 public:
  explicit TestBackups(QString folder, int keep = 200) : local_(std::move(folder), keep) {}
  QCoro::Task<FileBackup> backup(QString path, ReadDescriptor from) override {
    if (failBackup) throw FileBackupException(QStringLiteral("磁盘满了"));
    if (beforeCopy) beforeCopy();
    ++copies;
    return local_.backup(std::move(path), std::move(from));
  }
  QCoro::Task<std::optional<FileBackup>> backup(QString path) override { return local_.backup(std::move(path)); }
  QCoro::Task<int> prune() override {
    ++prunes;
    if (failPrune) throw FileBackupException(QStringLiteral("删不掉"));
    return local_.prune();
  }
  bool failBackup = false;
  bool failPrune = false;
  int copies = 0;
  int prunes = 0;
  // Runs as the copy begins: another program's move between the look and
  // the backup.
  std::function<void()> beforeCopy;

 private:
  LocalFileBackupStore local_;
};

}  // namespace q7::test
