#pragma once
// The file tools one session installs, in the order the session offers
// them: read_file, list_dir, grep, glob, write_file, edit_file so far.

#include <QList>

#include <memory>

#include "core/code/file_backup.h"
#include "core/code/file_policy.h"
#include "core/code/path_resolver.h"
#include "core/tools/q7_tool.h"

namespace q7 {

QList<std::shared_ptr<Q7Tool>> fileTools(std::shared_ptr<FileBackupStore> backups,
                                         std::shared_ptr<const PathResolver> resolver,
                                         std::shared_ptr<const FilePolicy> policy);

}  // namespace q7
