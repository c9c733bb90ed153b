#pragma once
// The file and document tools one session installs, in the order the
// session registers them: read_file, read_pdf, list_dir, grep, glob,
// write_file, edit_file, write_document.

#include <QList>

#include <memory>

#include "core/code/file_backup.h"
#include "core/files/file_policy.h"
#include "core/code/path_resolver.h"
#include "core/tools/builtin/write_document_tool.h"
#include "core/tools/q7_tool.h"

namespace q7 {

QList<std::shared_ptr<Q7Tool>> fileTools(std::shared_ptr<FileBackupStore> backups,
                                         std::shared_ptr<const PathResolver> resolver,
                                         std::shared_ptr<const FilePolicy> policy,
                                         FontLoader fontLoader = {});

}  // namespace q7
