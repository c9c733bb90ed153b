#pragma once
// The composition root: boots every shared service once, in a fixed order,
// owns them for the life of the process and shuts them down at exit.
// Sessions, tools and screens borrow what it holds and never close it.
//
// `Q7Runtime` (`services/runtime/q7_runtime`) is the composition root. `boot`
// (`BootOptions`: support folder, secret backend, asset bundle, the platform
// factories, the MCP spawner and clock; empty means the real thing) checks
// SQLite (opens ":memory:", at least 3.24), creates the support folder, opens
// "q7.db", then the skill loader, settings, key store, the four stores, the
// skill store, the platform services by their factories
// (`PlatformFactories::real()`; every callback reads the setting when called),
// the file-access bundle and the two logs, in that order; a failure there ends
// the boot. Then the persona (asset "assets/persona/default.md", a fixed
// sentence when missing or blank), the skills (a failure ends the boot), the
// built-in memory, the code runner's warm-up (started, not awaited) and the
// re-attach of background commands (failures only logged).
//
// `ensureCodeRunnerReady` keeps one `OneShot` for the one warm-up every caller
// awaits. `loadApiKey` reads the key store at every call: a cache would keep a
// replaced or cleared key. `refreshProjectSkills` refills the active registry
// in place for the same project folder and makes a new one for another, so
// sessions of the old project keep theirs.
//
// `dispose` runs every step (MCP, database, browser, code runner, then the
// settings once their queued writes landed), logs each failure and rethrows the
// first: a skipped browser step would leave the persistent profile locked.
//
// MCP (`q7_runtime_mcp.cpp`): `ensureMcpReady` compares the encoded enabled
// list with the last connect-all's and shares one connect-all (`OneShot`) among
// callers. The built-in video-draft server comes first, through the
// `JianyingConnector` seam (`connectJianying` by default); each configured
// server starts through `StdioMcpTransport` with PYTHONIOENCODING=utf-8 (a
// command with a slash that is not absolute is refused: it would name another
// program in every folder Q7 starts from; a bare name is looked up on PATH),
// its handshake and tool list each bounded by 20 s of `Clock` time. The
// configured servers are tried all at once, each attempt ending on its own; the
// connections stay in the list's order whichever answered first, so the tools
// reach the model in the same order. `dispose` closes the clients whose
// handshake is in flight and waits for the connect-all, which from then on
// closes what it makes.
//
// Invariants: the one place services are made and wired (the composition root);
// boot opens in a fixed order and a failure ends the boot with a sentence;
// dispose runs every step whatever failed before and rethrows the first
// failure; nothing in the runtime blocks the event loop.

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "core/browser/browser_driver.h"
#include "core/clipboard/clipboard_access.h"
#include "core/code/code_runner.h"
#include "core/desktop/desktop_session.h"
#include "core/desktop/desktop_shell.h"
#include "core/mcp/mcp_server_connection.h"
#include "core/skills/skill_registry.h"
#include "core/tools/q7_tool.h"
#include "core/tools/tool_context.h"
#include "core/util/async.h"
#include "core/util/errors.h"
#include "services/assets/asset_bundle.h"
#include "services/browser/cdp_browser_driver.h"
#include "services/code/process_code_runner.h"
#include "services/code/process_tool_hook_runner.h"
#include "services/fs/file_access.h"
#include "services/logs/local_code_audit_log.h"
#include "services/logs/local_unattended_log.h"
#include "services/skills/skill_loader.h"
#include "services/skills/skill_store.h"
#include "services/storage/secure_store.h"
#include "services/storage/settings_store.h"
#include "services/storage/sqlite_conversation_store.h"
#include "services/storage/sqlite_memory_store.h"
#include "services/storage/sqlite_message_store.h"
#include "services/storage/sqlite_reminder_store.h"

namespace q7 {

class Clock;
class ProcessSpawner;
class Q7Session;

// A required boot step that failed for a reason of the runtime's own (the
// layers below throw their own errors).
Q7_DECLARE_ERROR(RuntimeBootError);

// Starts the built-in video-draft server in the process and answers its
// connection; throws when any step fails.
using JianyingConnector = std::function<QCoro::Task<McpServerConnection>(QString supportDir)>;
// The process's built-in video-draft server.
JianyingConnector defaultJianyingConnector();

// The one factory per platform service; the defaults are the real ones.
struct PlatformFactories {
  std::function<std::shared_ptr<BrowserDriver>(BrowserSettingsAccess)> browserDriver;
  std::function<std::shared_ptr<DesktopSession>()> desktopSession;
  std::function<std::shared_ptr<DesktopShell>()> desktopShell;
  std::function<std::shared_ptr<ClipboardAccess>()> clipboard;
  std::function<std::shared_ptr<CodeRunner>(BackgroundFolder)> codeRunner;
  std::function<std::shared_ptr<ProcessToolHookRunner>(ToolHookList, ProjectFolderText)> hookRunner;
  JianyingConnector jianying;

  static PlatformFactories real();
};

// What tests put in place of the machine's own; everything left empty is
// the real thing.
struct BootOptions {
  std::optional<QString> supportDir;                  // the folder provider's when none
  std::shared_ptr<SecureKeyBackend> secretBackend;    // the desktop keyring when none
  std::shared_ptr<AssetBundle> assets;                // the compiled-in bundle when none
  std::optional<PlatformFactories> platform;          // the real factories when none
  // MCP: configured servers start through this spawner (the platform's when
  // none), and their handshakes are timed on this clock (the process's).
  std::shared_ptr<ProcessSpawner> mcpSpawner;
  Clock *mcpClock = nullptr;
};

// Says that a configured server's connection attempt began or ended, so a
// screen shows each server's own state as it changes.
class McpProgress : public QObject {
  Q_OBJECT

 Q_SIGNALS:
  void changed();
};

class Q7Runtime : public std::enable_shared_from_this<Q7Runtime> {
  struct Private {};

 public:
  static constexpr char16_t kPersonaAsset[] = u"assets/persona/default.md";
  static constexpr char16_t kFallbackPersona[] = u"你是 Q7，一只安静的青隼。";
  static constexpr char16_t kCjkFontAsset[] = u"assets/fonts/NotoSansSC-subset.ttf";
  static constexpr qint64 kMcpConnectLimitMs = 20'000;

  // Throws the error of the first required step that fails.
  static QCoro::Task<std::shared_ptr<Q7Runtime>> boot(BootOptions options = {});

  explicit Q7Runtime(Private);
  ~Q7Runtime();
  Q7Runtime(const Q7Runtime &) = delete;
  Q7Runtime &operator=(const Q7Runtime &) = delete;

  const QString &supportDir() const { return supportDir_; }
  // Set when "q7.db" was found damaged at the start and set aside: where the
  // old file lies, in a sentence for the user.
  const std::optional<QString> &databaseNotice() const { return databaseNotice_; }
  const std::shared_ptr<SecureStore> &secureStore() const { return secureStore_; }
  const std::shared_ptr<SettingsStore> &settings() const { return settings_; }
  const std::shared_ptr<SqliteMemoryStore> &memoryStore() const { return memoryStore_; }
  const std::shared_ptr<SqliteMessageStore> &messageStore() const { return messageStore_; }
  const std::shared_ptr<SqliteConversationStore> &conversationStore() const { return conversationStore_; }
  const std::shared_ptr<SqliteReminderStore> &reminderStore() const { return reminderStore_; }
  const SkillLoader &skillLoader() const { return *skillLoader_; }
  const std::shared_ptr<SkillStore> &skillStore() const { return skillStore_; }
  const std::shared_ptr<AssetBundle> &assets() const { return assets_; }
  const std::shared_ptr<BrowserDriver> &browser() const { return browser_; }
  const std::shared_ptr<CodeRunner> &codeRunner() const { return codeRunner_; }
  const std::shared_ptr<ProcessToolHookRunner> &hookRunner() const { return hookRunner_; }
  const std::shared_ptr<DesktopSession> &desktop() const { return desktop_; }
  const std::shared_ptr<DesktopShell> &desktopShell() const { return desktopShell_; }
  // None where the process reaches no system clipboard.
  const std::shared_ptr<ClipboardAccess> &clipboard() const { return clipboard_; }
  const std::optional<FileAccess> &fileAccess() const { return fileAccess_; }
  // The start's sweep of the temporaries killed writes left (how many it
  // removed); it runs on a worker from the boot on.
  QFuture<int> leftoverSweep() const { return leftoverSweep_; }
  const std::shared_ptr<LocalCodeAuditLog> &codeAuditLog() const { return codeAuditLog_; }
  const std::shared_ptr<LocalUnattendedLog> &unattendedLog() const { return unattendedLog_; }

  // The application's skills (user and built-in).
  const std::shared_ptr<SkillRegistry> &baseSkills() const { return baseSkills_; }
  // The skills in force: the project's over the application's. Replaced by
  // a new object when the project folder changes.
  const std::shared_ptr<SkillRegistry> &activeSkills() const { return activeSkills_; }
  const QList<ProjectSkillFailure> &projectSkillFailures() const { return projectSkillFailures_; }
  // The skills folder of the current project; none without a project.
  std::optional<QString> projectSkillsDir() const;

  // Loads the application's skills again (releasing the built-in ones as
  // forceRefresh says), then the project's. Failures of the loader reach
  // the caller.
  QCoro::Task<> reloadSkills(bool forceRefresh = false);
  // Reads the project's skills from disk now; never throws.
  void refreshProjectSkills();

  // The override when it is not blank, else the text loaded at boot.
  QString persona() const;

  // Starts the code runner's warm-up on the first call; every call waits for
  // that one warm-up. True when code can run now. Never throws.
  QCoro::Task<bool> ensureCodeRunnerReady();

  // The current provider's key, read from the store at every call (a cache
  // would keep a replaced or cleared key alive). Store failures propagate.
  QCoro::Task<std::optional<QString>> loadApiKey();

  // The browser card's operations: plain forwards whose results and
  // BrowserExceptions pass through.
  QCoro::Task<BrowserSessionStatus> browserStatus();
  QCoro::Task<QString> browserLogin();
  QCoro::Task<QString> browserFinishLogin();
  QCoro::Task<QString> browserLogout();
  QCoro::Task<> reloadBrowser();

  // The tools every session has, new ones each call.
  static QList<std::shared_ptr<Q7Tool>> alwaysOnTools();

  // The packaged CJK font for PDF output, read once; a failed read is
  // remembered and never tried again. Never throws.
  QCoro::Task<std::optional<QByteArray>> loadCjkFont();

  // One session per conversation (see q7_session.h). Reads the project rules
  // and skills from disk.
  std::shared_ptr<Q7Session> newSession(QString apiKey, ApprovalCallback askUser, QuestionCallback askUserQuestion,
                                        HookNoticeCallback onHookNotice);

  // Makes the MCP connections match the enabled servers; the first call
  // always connects (the built-in server too). One connect-all at a time:
  // a call while one runs waits for it, and connects again after it when
  // the list changed since it began. Never fails for a server.
  QCoro::Task<> ensureMcpReady(bool force = false);
  // A copy, taken now.
  QList<McpServerConnection> mcpConnections() const { return connections_; }
  // Whether the servers are being connected now.
  bool mcpConnecting() const { return mcpPending_.has_value(); }
  // The configured servers (by id) whose own attempt runs now: a
  // connect-all tries them all at once, each ending on its own.
  const QSet<QString> &mcpAttempting() const { return mcpAttempting_; }
  McpProgress *mcpProgress() { return &mcpProgress_; }
  // Error texts by server name: of the last connect-all, and of a server
  // that went away since.
  const QHash<QString, QString> &mcpErrors() const { return mcpErrors_; }
  const std::optional<McpServerConnection> &jianyingConnection() const { return jianyingConnection_; }
  const std::optional<QString> &jianyingError() const { return jianyingError_; }

  // Shuts every service down, in order: MCP connections, database, browser,
  // code runner, settings. Every step runs even when an earlier one failed;
  // each failure is logged and the first is rethrown at the end. Runs once.
  QCoro::Task<> dispose();
  bool disposed() const { return disposed_; }
  // The step of dispose() under way ("" before and after).
  const QString &disposeStep() const { return disposeStep_; }

  // The text an MCP failure is shown with.
  static QString describeMcpFailure(const std::exception_ptr &error);

 private:
  static QString loadPersona(AssetBundle &assets);
  QCoro::Task<> seedBuiltinMemories();
  QCoro::Task<> restoreBackground();
  static QCoro::Task<> warmUp(std::shared_ptr<CodeRunner> runner, OneShot<bool> done);

  QCoro::Task<> connectAll(QList<McpServerConfig> configs, QString signature, OneShot<bool> done);
  QCoro::Task<> connectBuiltinJianying();
  QCoro::Task<> connectConfigured(McpServerConfig config);
  // A server that goes away by itself leaves the connections at once, its
  // reason recorded as its error, until it is connected again.
  QCoro::Task<> dropWhenLost(std::weak_ptr<McpClient> client, OneShot<std::optional<QString>> lost);
  QCoro::Task<> closeMcpConnections();
  QCoro::Task<> shutDownMcp();

  QString supportDir_;
  std::optional<QString> databaseNotice_;
  std::shared_ptr<SecureStore> secureStore_;
  std::shared_ptr<SettingsStore> settings_;
  std::shared_ptr<Database> database_;
  std::shared_ptr<SqliteMemoryStore> memoryStore_;
  std::shared_ptr<SqliteMessageStore> messageStore_;
  std::shared_ptr<SqliteConversationStore> conversationStore_;
  std::shared_ptr<SqliteReminderStore> reminderStore_;
  std::optional<SkillLoader> skillLoader_;
  std::shared_ptr<SkillStore> skillStore_;
  std::shared_ptr<AssetBundle> assets_;
  std::shared_ptr<BrowserDriver> browser_;
  std::shared_ptr<CodeRunner> codeRunner_;
  std::shared_ptr<ProcessToolHookRunner> hookRunner_;
  std::shared_ptr<DesktopSession> desktop_;
  std::shared_ptr<DesktopShell> desktopShell_;
  std::shared_ptr<ClipboardAccess> clipboard_;
  std::optional<FileAccess> fileAccess_;
  QFuture<int> leftoverSweep_;
  std::shared_ptr<LocalCodeAuditLog> codeAuditLog_;
  std::shared_ptr<LocalUnattendedLog> unattendedLog_;

  std::shared_ptr<SkillRegistry> baseSkills_;
  std::shared_ptr<SkillRegistry> activeSkills_;
  std::optional<QString> projectDir_;
  QList<ProjectSkillFailure> projectSkillFailures_;
  QString persona_;
  std::optional<OneShot<bool>> codeWarmUp_;
  std::optional<OneShot<std::optional<QByteArray>>> cjkFont_;

  JianyingConnector connectJianying_;
  std::shared_ptr<ProcessSpawner> mcpSpawner_;
  Clock *mcpClock_ = nullptr;
  QList<McpServerConnection> connections_;
  QString mcpSignature_;
  std::optional<OneShot<bool>> mcpPending_;
  QString mcpPendingSignature_;  // the list the pending connect-all connects
  // Clients whose handshake or tool list is awaited now; dispose closes them
  // so a hanging server cannot hold the exit.
  QList<std::shared_ptr<McpClient>> mcpConnecting_;
  QHash<QString, QString> mcpErrors_;
  QSet<QString> mcpAttempting_;
  McpProgress mcpProgress_;
  std::optional<McpServerConnection> jianyingConnection_;
  std::optional<QString> jianyingError_;

  bool disposed_ = false;
  QString disposeStep_;
};

}  // namespace q7
