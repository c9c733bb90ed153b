#pragma once
// The tools of the catalogue's families as a session makes them, one
// function per family (always-on, sub-agent, browser, desktop, clipboard,
// files and documents; the code tools come from `codeTools`). What a family
// is, its tools, their time-out and traits, is the catalogue's
// (`core/tools/builtin/tool_catalogue.h`); each family joins a session's
// registry through `Q7Session::installGroup`.

#include <QByteArray>
#include <QList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "core/code/file_backup.h"
#include "core/files/file_policy.h"
#include "core/code/path_resolver.h"
#include "core/tools/q7_tool.h"

namespace q7 {

class BrowserDriver;
class ClipboardAccess;
class DesktopSession;
class LlmClient;
class ToolRegistry;

// The packaged CJK font for PDF output, or none; never throws.
using CjkFontLoader = std::function<QCoro::Task<std::optional<QByteArray>>()>;

// Every session's tools, in the order they are offered: get_time,
// http_fetch, memory_save, memory_search, skill_list, skill_read,
// todo_write, reminder_create, reminder_list, ask_user.
QList<std::shared_ptr<Q7Tool>> alwaysOnSessionTools();

// run_subagent over the session's client and registry (the sub-agent sees
// the registry as it is when it runs); none where the tool is missing.
std::shared_ptr<Q7Tool> subagentSessionTool(std::shared_ptr<LlmClient> client, std::shared_ptr<ToolRegistry> registry,
                                            int maxTurns, int tokenBudget);

QList<std::shared_ptr<Q7Tool>> browserSessionTools(std::shared_ptr<BrowserDriver> driver);
// None when the desktop cannot be reached.
QList<std::shared_ptr<Q7Tool>> desktopSessionTools(std::shared_ptr<DesktopSession> desktop);
QList<std::shared_ptr<Q7Tool>> clipboardSessionTools();
// The file and document tools; the document writer takes its font from
// fontLoader.
QList<std::shared_ptr<Q7Tool>> fileSessionTools(std::shared_ptr<FileBackupStore> backups,
                                                std::shared_ptr<const PathResolver> resolver,
                                                std::shared_ptr<const FilePolicy> policy, CjkFontLoader fontLoader);

}  // namespace q7
