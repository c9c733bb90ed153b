#pragma once
// What every file tool needs: the path resolver, the file policy and the
// backup store, built once at start-up.

#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

#include "core/files/file_policy.h"
#include "core/code/path_resolver.h"
#include "services/fs/leftover_temporaries.h"
#include "services/fs/local_file_backup_store.h"
#include "services/folders/known_folders.h"

namespace q7 {

struct FileAccess {
  PathResolver resolver;
  FilePolicy policy;
  std::shared_ptr<LocalFileBackupStore> backups;
  // The folders where writes made temporaries ("temporary-folders" in the
  // data folder), for the start's sweep.
  std::shared_ptr<TemporaryFolderList> temporaryFolders;
};

// The home folder: USERPROFILE on Windows, HOME elsewhere (exact name
// first, then any spelling), "" when unset or empty.
QString homeFolderOf(const Environment &env, PathStyle style = nativePathStyle());

// Over the process environment unless one is given; backups go to
// "backups" in the data folder.
QCoro::Task<FileAccess> createFileAccess(QString dataFolder, Environment env = {},
                                         ShellFolderReader shellFolders = {});

}  // namespace q7
