/*
 * Builds one session's set of file and document tools around the same path resolver, file policy
 * and, for the tools that write, backup store.
 */
#include "core/tools/builtin/file_tools.h"

#include "core/tools/builtin/edit_file_tool.h"
#include "core/tools/builtin/glob_tool.h"
#include "core/tools/builtin/grep_tool.h"
#include "core/tools/builtin/list_dir_tool.h"
#include "core/tools/builtin/read_file_tool.h"
#include "core/tools/builtin/read_pdf_tool.h"
#include "core/tools/builtin/write_file_tool.h"

namespace q7 {

QList<std::shared_ptr<Q7Tool>> fileTools(std::shared_ptr<FileBackupStore> backups,
                                         std::shared_ptr<const PathResolver> resolver,
                                         std::shared_ptr<const FilePolicy> policy, FontLoader fontLoader) {
  // Each tool receives copies of the same shared pointers. A braced list is evaluated left to
  // right and fontLoader has a single taker, so it can be moved; resolver must not be moved in any
  // entry but the last.
  return {
      std::make_shared<ReadFileTool>(resolver, policy),
      std::make_shared<ReadPdfTool>(resolver, policy),
      std::make_shared<ListDirTool>(resolver, policy),
      std::make_shared<GrepTool>(resolver, policy),
      std::make_shared<GlobTool>(resolver, policy),
      std::make_shared<WriteFileTool>(backups, resolver, policy),
      std::make_shared<EditFileTool>(backups, resolver, policy),
      std::make_shared<WriteDocumentTool>(backups, std::move(fontLoader), resolver, policy),
  };
}

}  // namespace q7
