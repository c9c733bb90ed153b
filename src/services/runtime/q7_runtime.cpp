/*
 * Builds the shared services as locals and moves them into the runtime object once they all exist,
 * then runs the steps that need that object: persona, skills, built-in memory, warm-up and
 * background commands. Coroutines that wait on a service hold a shared pointer to it, or to the
 * runtime, across the wait. Skills sit in two registries, the project's built over the
 * application's, and the application's is refilled in place. Shutdown goes service by service and
 * keeps the first error until the end.
 */
#include "services/runtime/q7_runtime.h"

#include <QDebug>
#include <QDir>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <sqlite3.h>

#include "core/memory/memory_store.h"
#include "core/util/errno_clause.h"
#include "core/util/debug_log.h"
#include "core/util/detached.h"
#include "core/util/text.h"
#include "services/desktop/desktop_factories.h"
#include "services/storage/db_schema.h"
#include "services/storage/folder_provider.h"
#include "services/storage/platform_secure_key_backend.h"
#include "services/storage/private_data.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

// ON CONFLICT … DO UPDATE, which the conversation store writes with.
constexpr int kOldestSqlite = 3'024'000;

// A line with no tag of its own, written as it stands.
void plainLine(const QString &text) { qDebug().noquote() << text; }

// Call it only inside a catch block: elsewhere std::current_exception() is null and there is
// nothing to describe.
QString describeCurrent() { return describeException(std::current_exception()); }

// The library is linked, so a missing one stops the loader before main; what
// can still go wrong is a library too old for our statements, or one that
// cannot open any database at all.
void checkSqlite() {
  // The number is major * 1000000 + minor * 1000 + patch, so 3.24.0 gives 3024000 and passes,
  // while 3.23.1 gives 3023001 and is refused.
  if (sqlite3_libversion_number() < kOldestSqlite)
    throw RuntimeBootError(u"SQLite 版本太旧（"_s + QString::fromUtf8(sqlite3_libversion()) + u"），至少要 3.24。"_s);
  sqlite3 *db = nullptr;
  const int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still hands back a handle, which holds the message; db is null only
    // when none could be allocated, and then the text comes from the code. The text is copied
    // before the close, because the handle owns it.
    const QString reason = QString::fromUtf8(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    throw RuntimeBootError(withSystemText(u"SQLite 用不了"_s, reason));
  }
  sqlite3_close_v2(db);
}

// Runs when the code runner asks for the folder, not when the callback is handed over, so a
// failure reaches whoever awaits the task.
QCoro::Task<QString> ensureFolder(QString folder) {
  if (!makePrivateFolder(folder)) throw RuntimeBootError(u"建不了文件夹 "_s + folder);
  co_return folder;
}

// Wraps a value that is already known in a task, for a callback that has to return one.
QCoro::Task<QString> givenText(QString text) { co_return text; }

}  // namespace

// The service factories are lambdas, so none of the services they name is created until boot calls
// them.
PlatformFactories PlatformFactories::real() {
  PlatformFactories factories;
  factories.browserDriver = [](BrowserSettingsAccess settings) { return createBrowserDriver(std::move(settings)); };
  factories.desktopSession = [] { return createDesktopSession(); };
  factories.desktopShell = [] { return createDesktopShell(); };
  factories.clipboard = [] { return createClipboard(); };
  factories.codeRunner = [](BackgroundFolder folder) { return createCodeRunner(std::move(folder)); };
  factories.hookRunner = [](ToolHookList hooks, ProjectFolderText project) {
    return createToolHookRunner(std::move(hooks), std::move(project));
  };
  factories.jianying = defaultJianyingConnector();
  return factories;
}

// The tag's type is private to the class, while the constructor stays public so that
// std::make_shared can call it.
Q7Runtime::Q7Runtime(Private) {}

Q7Runtime::~Q7Runtime() = default;

// An exception before the runtime object is made leaves through the task, and the services built
// so far are released with the coroutine's locals.
QCoro::Task<std::shared_ptr<Q7Runtime>> Q7Runtime::boot(BootOptions options) {
  checkSqlite();

  // A given folder is normalised, so "/tmp/a/../b/" becomes "/tmp/b"; the provider's folder is
  // used as it comes.
  const QString supportDir =
      options.supportDir ? QDir::cleanPath(*options.supportDir) : folderProvider()->supportFolder();
  if (!makePrivateFolder(supportDir)) throw RuntimeBootError(u"数据文件夹建不起来："_s + supportDir);
  // What an older build left readable by every local user is narrowed first.
  QFuture<void> tightening = QtConcurrent::run([supportDir] { tightenPrivateFolder(supportDir); });
  // The file work runs on a pool thread, and this wait keeps the database from being opened before
  // it has ended.
  co_await tightening;

  QCoro::Task<DbSchema::Checked> opening = DbSchema::openChecked(QDir(supportDir).filePath(u"q7.db"_s));
  DbSchema::Checked checked = co_await opening;
  std::shared_ptr<Database> database = checked.db;
  std::optional<QString> databaseNotice;
  // A damaged database does not end the boot: setAside holds the path the old file was moved to,
  // and the boot goes on with the new database and a notice.
  if (checked.setAside) {
    debugLine(u"[storage]", u"q7.db 损坏（"_s + checked.damage + u"），已挪到 "_s + *checked.setAside);
    databaseNotice = u"数据库 q7.db 损坏了，没法再用。原来的文件没有删，留在了 "_s + *checked.setAside +
                     u"；现在用的是一个新建的空数据库。"_s;
  }

  std::shared_ptr<AssetBundle> assets = options.assets ? options.assets : rootAssetBundle();
  SkillLoader skillLoader(QDir(supportDir).filePath(u"skills"_s), assets);

  auto openingSettings = SettingsStore::open();
  std::shared_ptr<SettingsStore> settings = co_await openingSettings;

  auto secureStore = std::make_shared<SecureStore>(
      options.secretBackend ? options.secretBackend : std::make_shared<PlatformSecureKeyBackend>());

  // The four stores are built on this one Database object, which the runtime keeps as well.
  auto memoryStore = std::make_shared<SqliteMemoryStore>(database);
  auto messageStore = std::make_shared<SqliteMessageStore>(database);
  auto reserving = messageStore->keepReserve();
  co_await reserving;
  auto conversationStore = SqliteConversationStore::fromDatabase(database);
  auto reminderStore = std::make_shared<SqliteReminderStore>(database);

  auto skillStore = std::make_shared<SkillStore>(skillLoader.dir(), assets);

  // Every callback reads the setting when it is called, so a changed
  // setting reaches the service without rebuilding it.
  const PlatformFactories platform = options.platform ? *options.platform : PlatformFactories::real();
  // The lambdas hold the settings store by shared pointer, so a driver that keeps them keeps the
  // store alive too.
  BrowserSettingsAccess browserSettings{
      .autoOperateDomains = [settings] { return settings->browserAutoOperateDomains(); },
      .profileMode = [settings] { return settings->browserProfileMode(); },
      .supportDirectory = [supportDir] { return givenText(supportDir); },
      .setProfileMode = [settings](BrowserProfileMode mode) { return settings->setBrowserProfileMode(mode); },
  };
  std::shared_ptr<BrowserDriver> browser = platform.browserDriver(std::move(browserSettings));
  std::shared_ptr<DesktopSession> desktop = platform.desktopSession();
  std::shared_ptr<DesktopShell> desktopShell = platform.desktopShell();
  std::shared_ptr<ClipboardAccess> clipboard = platform.clipboard();
  const QString backgroundFolder = QDir(supportDir).filePath(u"background"_s);
  std::shared_ptr<CodeRunner> codeRunner =
      platform.codeRunner([backgroundFolder] { return ensureFolder(backgroundFolder); });
  std::shared_ptr<ProcessToolHookRunner> hookRunner = platform.hookRunner(
      [settings] { return settings->toolHooks(); },
      [settings]() -> std::optional<QString> {
        // A folder setting made only of spaces counts as no project, so the hook runner gets
        // nullopt and not an empty path.
        const QString folder = trim(settings->projectDir());
        if (folder.isEmpty()) return std::nullopt;
        return folder;
      });

  auto creatingFileAccess = createFileAccess(supportDir);
  FileAccess fileAccess = co_await creatingFileAccess;
  // From here on every write lists its folder before it makes a temporary;
  // what writes killed in an earlier run left is removed off the event
  // loop, while the boot goes on.
  fileAccess.temporaryFolders->install();
  // The worker has its own copy of temporaryFolders, because fileAccess is moved into the runtime
  // while the sweep may still be running.
  QFuture<int> leftoverSweep =
      QtConcurrent::run([folders = fileAccess.temporaryFolders] { return folders->sweep(); });

  auto codeAuditLog = std::make_shared<LocalCodeAuditLog>(QDir(supportDir).filePath(u"code-audit.log"_s), 262'144);
  auto unattendedLog =
      std::make_shared<LocalUnattendedLog>(QDir(supportDir).filePath(u"unattended-tasks.jsonl"_s), 524'288);

  // The moves below leave the locals empty, so later steps must go through the runtime's members.
  auto runtime = std::make_shared<Q7Runtime>(Private{});
  runtime->supportDir_ = supportDir;
  runtime->databaseNotice_ = std::move(databaseNotice);
  runtime->secureStore_ = std::move(secureStore);
  runtime->settings_ = std::move(settings);
  runtime->database_ = std::move(database);
  runtime->memoryStore_ = std::move(memoryStore);
  runtime->messageStore_ = std::move(messageStore);
  runtime->conversationStore_ = std::move(conversationStore);
  runtime->reminderStore_ = std::move(reminderStore);
  runtime->skillLoader_ = std::move(skillLoader);
  runtime->skillStore_ = std::move(skillStore);
  runtime->assets_ = std::move(assets);
  runtime->browser_ = std::move(browser);
  runtime->codeRunner_ = std::move(codeRunner);
  runtime->hookRunner_ = std::move(hookRunner);
  runtime->desktop_ = std::move(desktop);
  runtime->desktopShell_ = std::move(desktopShell);
  runtime->clipboard_ = std::move(clipboard);
  runtime->fileAccess_ = std::move(fileAccess);
  runtime->leftoverSweep_ = leftoverSweep;
  runtime->codeAuditLog_ = std::move(codeAuditLog);
  runtime->unattendedLog_ = std::move(unattendedLog);
  runtime->baseSkills_ = std::make_shared<SkillRegistry>();
  // This registry is only a first one: projectDir_ is still unset, so the first
  // refreshProjectSkills() replaces it even when there is no project.
  runtime->activeSkills_ = std::make_shared<SkillRegistry>(runtime->baseSkills_);
  // A given factory table may leave the connector empty and get the default. The other factories
  // are called without a check, and an empty std::function throws.
  runtime->connectJianying_ = platform.jianying ? platform.jianying : defaultJianyingConnector();
  runtime->mcpSpawner_ = std::move(options.mcpSpawner);
  runtime->mcpClock_ = options.mcpClock;

  runtime->persona_ = loadPersona(*runtime->assets_);

  // Needs the settings, the loader and both registries in place, and a runtime already owned by a
  // shared_ptr, since it calls shared_from_this().
  auto reloading = runtime->reloadSkills();
  co_await reloading;

  auto seeding = runtime->seedBuiltinMemories();
  co_await seeding;

  runDetached(runtime->ensureCodeRunnerReady());

  auto restoring = runtime->restoreBackground();
  co_await restoring;

  co_return runtime;
}

QString Q7Runtime::loadPersona(AssetBundle &assets) {
  try {
    const QString text = trim(assets.loadString(QString::fromUtf16(kPersonaAsset)));
    // Blank text falls through to the fallback without a log line; only a failed read is logged.
    if (!text.isEmpty()) return text;
  } catch (...) {
    plainLine(u"读人设失败，用兜底："_s + describeCurrent());
  }
  return QString::fromUtf16(kFallbackPersona);
}

// The override is read at each call, so a change applies without another boot.
QString Q7Runtime::persona() const {
  const QString override = trim(settings_->personaOverride());
  return override.isEmpty() ? persona_ : override;
}

QCoro::Task<> Q7Runtime::seedBuiltinMemories() {
  std::shared_ptr<SqliteMemoryStore> memories = memoryStore_;
  std::shared_ptr<SettingsStore> settings = settings_;
  try {
    auto reading = memories->all();
    const QList<MemoryEntry> entries = co_await reading;
    if (needsDeveloperMemory(entries)) {
      auto saving = memories->save(developerMemory());
      co_await saving;
    }
    // Whether to save is decided from the stored entries alone, not from this mark. The mark comes
    // after the save, so a failed save leaves it unset.
    if (!settings->builtinMemorySeeded()) {
      auto marking = settings->setBuiltinMemorySeeded();
      co_await marking;
    }
  } catch (...) {
    debugLine(u"[记忆]", u"自带记忆没种上："_s + describeCurrent());
  }
}

QCoro::Task<> Q7Runtime::restoreBackground() {
  std::shared_ptr<CodeRunner> runner = codeRunner_;
  try {
    auto restoring = runner->restoreBackground();
    co_await restoring;
  } catch (...) {
    debugLine(u"[background]", u"接回上次的后台任务失败："_s + describeCurrent());
  }
}

// Static, with its own copies of the runner and the signal, so a detached warm-up can finish
// without the runtime object.
QCoro::Task<> Q7Runtime::warmUp(std::shared_ptr<CodeRunner> runner, OneShot<bool> done) {
  try {
    auto warming = runner->warmUp();
    co_await warming;
  } catch (...) {
    debugLine(u"[code]", u"预热失败："_s + describeCurrent());
  }
  // Outside the try, so a failed warm-up reaches it too; otherwise callers of
  // ensureCodeRunnerReady() would wait forever. True means the attempt has ended, not that it
  // worked.
  done.set(true);
}

QCoro::Task<bool> Q7Runtime::ensureCodeRunnerReady() {
  std::shared_ptr<CodeRunner> runner = codeRunner_;
  if (!codeWarmUp_) {
    // Stored before the warm-up starts, so a call that comes while it runs finds the signal and
    // starts no second one.
    codeWarmUp_ = OneShot<bool>();
    runDetached(warmUp(runner, *codeWarmUp_));
  }
  // A local copy: nothing after the wait touches a member of the runtime.
  const OneShot<bool> done = *codeWarmUp_;
  co_await done.wait();
  // The signal says nothing about success, so the runner itself is asked.
  co_return runner->canRunCode();
}

QCoro::Task<std::optional<QString>> Q7Runtime::loadApiKey() {
  std::shared_ptr<SecureStore> store = secureStore_;
  // Read before the wait, so a provider switched meanwhile does not affect this read.
  const QString provider = settings_->providerId();
  auto reading = store->readApiKey(provider);
  std::optional<QString> key = co_await reading;
  co_return key;
}

QCoro::Task<> Q7Runtime::reloadSkills(bool forceRefresh) {
  std::shared_ptr<Q7Runtime> self = shared_from_this();
  auto loading = skillLoader_->load(forceRefresh);
  std::shared_ptr<SkillRegistry> loaded = co_await loading;
  // Refilled in place, because the project registries are built over this same object; a new one
  // would leave them on the old skills.
  self->baseSkills_->syncFrom(*loaded);
  self->refreshProjectSkills();
}

void Q7Runtime::refreshProjectSkills() {
  const QString dir = trim(settings_->projectDir());
  const std::optional<QString> folder = dir.isEmpty() ? std::nullopt : std::optional<QString>(dir);
  ProjectSkills loaded = loadProjectSkillsSync(folder);
  const SkillRegistry none;
  // When no registry was loaded, an empty one is synced instead. The reference may point into
  // loaded, so loaded has to stay alive until the sync is done.
  const SkillRegistry &fresh = loaded.registry ? *loaded.registry : none;
  // Unset differs from empty here: the first call finds projectDir_ unset and builds a registry, a
  // second call still without a project compares "" with "" and refills it, and a change to
  // "/work/a" builds another.
  if (projectDir_ && *projectDir_ == dir) {
    activeSkills_->syncFrom(fresh);
  } else {
    // Sessions built earlier keep the registry of their own project.
    auto next = std::make_shared<SkillRegistry>(baseSkills_, projectSkillsDirOf(folder));
    next->syncFrom(fresh);
    activeSkills_ = std::move(next);
  }
  projectDir_ = dir;
  projectSkillFailures_ = std::move(loaded.failures);
}

std::optional<QString> Q7Runtime::projectSkillsDir() const { return projectSkillsDirOf(projectDir_); }

QCoro::Task<BrowserSessionStatus> Q7Runtime::browserStatus() {
  std::shared_ptr<BrowserDriver> browser = browser_;
  auto asking = browser->status();
  BrowserSessionStatus status = co_await asking;
  co_return status;
}

QCoro::Task<QString> Q7Runtime::browserLogin() {
  std::shared_ptr<BrowserDriver> browser = browser_;
  auto opening = browser->login(std::nullopt);
  QString text = co_await opening;
  co_return text;
}

QCoro::Task<QString> Q7Runtime::browserFinishLogin() {
  std::shared_ptr<BrowserDriver> browser = browser_;
  auto closing = browser->finishLogin();
  QString text = co_await closing;
  co_return text;
}

QCoro::Task<QString> Q7Runtime::browserLogout() {
  std::shared_ptr<BrowserDriver> browser = browser_;
  auto removing = browser->logout();
  QString text = co_await removing;
  co_return text;
}

QCoro::Task<> Q7Runtime::reloadBrowser() {
  std::shared_ptr<BrowserDriver> browser = browser_;
  auto reloading = browser->reload();
  co_await reloading;
}

QCoro::Task<> Q7Runtime::dispose() {
  if (disposed_) co_return;
  // Set before the first wait, so a second call during the shutdown returns at once, without
  // waiting for the first to finish.
  disposed_ = true;
  std::shared_ptr<Q7Runtime> self = shared_from_this();
  // A skipped step would leave a browser holding the persistent profile
  // locked, or lose the runner's last registry save: every step runs.
  std::exception_ptr first;
  // Call it only from a catch block, since it reads the exception being handled. Later failures
  // are logged but do not replace the first.
  auto note = [&first](const QString &step) {
    debugLine(u"[runtime]", u"退出收尾失败（"_s + step + u"）："_s + describeCurrent());
    if (!first) first = std::current_exception();
  };

  try {
    // Each step is named before its wait, so disposeStep() tells which one the shutdown is in.
    self->disposeStep_ = u"MCP 连接"_s;
    auto closing = self->shutDownMcp();
    co_await closing;
  } catch (...) {
    note(u"MCP 连接"_s);
  }
  try {
    self->disposeStep_ = u"数据库"_s;
    auto closing = self->memoryStore_->close();
    co_await closing;
    // Reached only when close() succeeded: a throw goes straight to the handler, and the database
    // is not marked as closed cleanly.
    const QString databasePath = QDir(self->supportDir_).filePath(u"q7.db"_s);
    QFuture<void> marking = QtConcurrent::run([databasePath] { DbSchema::closedCleanly(databasePath); });
    co_await marking;
  } catch (...) {
    note(u"数据库"_s);
  }
  try {
    self->disposeStep_ = u"浏览器"_s;
    auto disposing = self->browser_->dispose();
    co_await disposing;
  } catch (...) {
    note(u"浏览器"_s);
  }
  try {
    self->disposeStep_ = u"代码执行"_s;
    auto disposing = self->codeRunner_->dispose();
    co_await disposing;
  } catch (...) {
    note(u"代码执行"_s);
  }
  try {
    self->disposeStep_ = u"设置"_s;
    // The last change must reach the file before the listeners go.
    auto settling = self->settings_->settled();
    co_await settling;
    self->settings_->dispose();
  } catch (...) {
    note(u"设置"_s);
  }
  self->disposeStep_.clear();
  // With failures in both the database and browser steps, the database's error is the one thrown,
  // after the settings step has had its turn.
  if (first) std::rethrow_exception(first);
}

}  // namespace q7
