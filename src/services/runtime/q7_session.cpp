/*
 * Builds a conversation's session out of the runtime's services and keeps its tool set in step
 * with the settings and the MCP connections. newSession makes the registry, context, client,
 * prompt and loop, wraps them in a Q7Session and then installs the tool groups on it. Groups are
 * registered through installGroup, which records their names by family in installed_; removal, the
 * MCP refresh and the boost work from that record. The loop has to exist before the groups go in,
 * because installing them can raise its turn limit.
 */
#include "services/runtime/q7_session.h"

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#include <QCoro/QCoroFuture>

#include "core/agent/llm_context_compactor.h"
#include "core/agent/prompt_builder.h"
#include "core/llm/openai_compat_client.h"
#include "core/mcp/mcp_tool_name.h"
#include "core/tools/builtin/code_tools.h"
#include "core/tools/builtin/mcp_tool_adapter.h"
#include "core/util/debug_log.h"
#include "core/util/text.h"
#include "services/agent/project_rules.h"
#include "services/runtime/q7_runtime.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kContextBudgetTokens = 96'000;
constexpr int kSubagentTurns = 8;
// Half of kContextBudgetTokens, the budget of the main loop.
constexpr int kSubagentTokenBudget = 48'000;

// Works from a weak pointer, so a session holding this loader does not keep the runtime alive. If
// the runtime is gone the answer is nullopt; otherwise alive holds it until the font has been
// read.
QCoro::Task<std::optional<QByteArray>> fontOf(std::weak_ptr<Q7Runtime> runtime) {
  std::optional<QByteArray> font;
  if (std::shared_ptr<Q7Runtime> alive = runtime.lock()) {
    auto loading = alive->loadCjkFont();
    font = co_await loading;
  }
  co_return font;
}

}  // namespace

Q7Session::Q7Session(Parts parts) : p_(std::move(parts)) {}

// A lower or equal number is ignored: at a limit of 40, a call with 30 changes nothing and one
// with 60 makes it 60. That is why installs can be repeated in whatever order.
void Q7Session::bumpMaxTurns(int turns) {
  if (turns > p_.loop->config().maxTurns) p_.loop->setMaxTurns(turns);
}

// Whether a tool is new is judged by installed_, not by asking the registry. Each name is recorded
// before the next tool is looked at, so of two tools with the same name in one list the first
// wins. Null entries are skipped, and the family gets its entry in installed_ even when the list
// is empty.
bool Q7Session::installGroup(ToolFamily family, QList<std::shared_ptr<Q7Tool>> tools) {
  QSet<QString> &names = installed_[family];
  bool added = false;
  for (std::shared_ptr<Q7Tool> &tool : tools) {
    if (!tool) continue;
    // Read before the move below, which leaves tool empty.
    const QString name = tool->name();
    if (names.contains(name)) continue;
    names.insert(name);
    p_.registry->registerTool(std::move(tool), ToolCatalogue::registrationTimeout(family, name));
    added = true;
  }
  return added;
}

void Q7Session::removeGroup(ToolFamily family) {
  // take drops the family's entry as well, so a later install registers its tools again. For a
  // family with no entry it gives an empty set and nothing happens.
  for (const QString &name : installed_.take(family)) p_.registry->unregisterTool(name);
}

void Q7Session::installBrowserTools(std::shared_ptr<BrowserDriver> driver) {
  // The entry alone decides, so the tools stay with the driver of the first call and a driver
  // passed later is ignored.
  if (browserInstalled()) return;
  installGroup(ToolFamily::browser, browserSessionTools(std::move(driver)));
  bumpMaxTurns(p_.workLevel.browserTurns);
}

// The limit rises only if this call added a tool and run_code is among the family's names; a
// repeat that adds nothing leaves it alone.
void Q7Session::installCodeTools(std::shared_ptr<CodeRunner> runner, bool allowed) {
  if (!allowed) return removeGroup(ToolFamily::code);
  // Commands alone do not make a long task; running code does.
  if (installGroup(ToolFamily::code, codeTools(runner)) && installed_[ToolFamily::code].contains(u"run_code"_s))
    bumpMaxTurns(p_.workLevel.toolTurns);
}

// The tools are built anew at each allowed call, but those whose names are already recorded are
// dropped again. The registered ones keep the resolver and policy they were made with until the
// group is removed.
void Q7Session::installFileTools(bool allowed, std::shared_ptr<FileBackupStore> backups,
                                 std::shared_ptr<const PathResolver> resolver,
                                 std::shared_ptr<const FilePolicy> policy) {
  if (!allowed) return removeGroup(ToolFamily::files);
  if (installGroup(ToolFamily::files,
                   fileSessionTools(std::move(backups), std::move(resolver), std::move(policy), p_.fontLoader)))
    bumpMaxTurns(p_.workLevel.toolTurns);
}

void Q7Session::installMcpTools(const QList<McpServerConnection> &connections) {
  // A server that went away, or was connected anew, takes its old tools
  // along: their names are free for the connections of now.
  QSet<QString> &installed = installed_[ToolFamily::mcp];
  // Loops over a copy, because the body removes names from installed.
  for (const QString &name : QSet<QString>(installed)) {
    const auto adapter = std::dynamic_pointer_cast<McpToolAdapter>(p_.registry->byName(name));
    // Compared by client object, not by server name: a server reconnected through a new client
    // loses its old adapters even if its name and tools are unchanged.
    const bool live = adapter && std::any_of(connections.begin(), connections.end(), [&adapter](const auto &c) {
                        return c.client == adapter->client();
                      });
    if (live) continue;
    p_.registry->unregisterTool(name);
    installed.remove(name);
  }
  // Copied after the dead names are gone, so those can be given out again below.
  const QSet<QString> held = installed;
  // Taken means held by a tool that is not one of this session's MCP tools.
  auto heldByBuiltin = [this, &held](const QString &name) {
    // Example: a built-in tool holds x, so a server's x was registered as x_2. At the next call x
    // is still taken, but x_2 is in held and counts as free, so x_2 comes out again and is skipped
    // below. Without the held test it would come out as x_3 and be registered a second time.
    return p_.registry->byName(name) != nullptr && !held.contains(name);
  };
  // Servers whose names clean alike give one set of tools: the first.
  QList<std::shared_ptr<Q7Tool>> adapters;
  // Names given out during this call. They reach the registry only in installGroup at the end, so
  // heldByBuiltin cannot see them yet.
  QSet<QString> named;
  for (const McpServerConnection &connection : connections) {
    for (const McpToolInfo &info : connection.tools) {
      const QString name = uniqueToolName(mcpToolNameFor(connection.config.name, info.name), heldByBuiltin);
      if (held.contains(name) || named.contains(name)) continue;
      named.insert(name);
      adapters << std::make_shared<McpToolAdapter>(connection.client, connection.config.name, info, name);
    }
  }
  if (installGroup(ToolFamily::mcp, std::move(adapters))) bumpMaxTurns(p_.workLevel.toolTurns);
}

// The level is replaced first, so groups installed later take their turns from the thorough level
// too. A second call returns at once.
void Q7Session::boostForAutoMode() {
  if (p_.workLevel == WorkLevel::thorough()) return;
  p_.workLevel = WorkLevel::thorough();
  bumpMaxTurns(p_.workLevel.maxTurns);
  if (browserInstalled()) bumpMaxTurns(p_.workLevel.browserTurns);
  for (const ToolFamily family : {ToolFamily::code, ToolFamily::files, ToolFamily::mcp})
    if (!installed_.value(family).isEmpty()) bumpMaxTurns(p_.workLevel.toolTurns);
}

void Q7Session::dispose() {}

QList<std::shared_ptr<Q7Tool>> Q7Runtime::alwaysOnTools() { return alwaysOnSessionTools(); }

QCoro::Task<std::optional<QByteArray>> Q7Runtime::loadCjkFont() {
  // The shot is stored before the first suspension, so callers arriving during the read wait for
  // the same result instead of starting another. It is kept after a failure too: later calls get
  // nullopt without a new attempt.
  if (!cjkFont_) {
    cjkFont_ = OneShot<std::optional<QByteArray>>();
    OneShot<std::optional<QByteArray>> loaded = *cjkFont_;
    // The lambda holds its own reference, so the bundle lives as long as the read on the worker
    // thread.
    std::shared_ptr<AssetBundle> assets = assets_;
    const QString key = QString::fromUtf16(kCjkFontAsset);
    // Some megabytes from disk: not on the event loop.
    QFuture<std::optional<QByteArray>> reading = QtConcurrent::run([assets, key] { return assets->loadData(key); });
    std::optional<QByteArray> font;
    try {
      font = co_await reading;
    } catch (...) {
      font.reset();
    }
    // An empty file counts as a failed read, so the waiters get nullopt and not zero bytes.
    if (!font || font->isEmpty()) {
      font.reset();
      debugLine(u"[runtime]", u"中文字体读不出来，PDF 里的中文会缺字："_s + key);
    }
    // Reached after a failure as well; otherwise the callers waiting on the shot would hang.
    loaded.set(font);
  }
  const OneShot<std::optional<QByteArray>> shot = *cjkFont_;
  std::optional<QByteArray> font = co_await shot.wait();
  co_return font;
}

std::shared_ptr<Q7Session> Q7Runtime::newSession(QString apiKey, ApprovalCallback askUser,
                                                 QuestionCallback askUserQuestion, HookNoticeCallback onHookNotice) {
  refreshProjectSkills();
  const WorkLevel level = settings_->workLevel();
  const bool codeAccess = settings_->allowCodeTools();

  // The loop, the subagent tool and the session share this one registry, so groups added or
  // removed later change it for all three.
  auto registry = std::make_shared<ToolRegistry>();
  registry->resultCap = level.toolResultCap;
  registry->auditLog = codeAuditLog_;

  auto context = std::make_shared<ToolContext>(ToolContext::Services{
      .memory = memoryStore_,
      .skills = activeSkills_,
      .browser = browser_,
      .reminders = reminderStore_,
      .desktop = desktop_,
      .clipboard = clipboard_,
      .todos = {},
      .files = {},
      .askApproval = std::move(askUser),
      .askQuestion = std::move(askUserQuestion),
      .hookRunner = hookRunner_,
      .onHookNotice = std::move(onHookNotice),
      .logSink = [](QString line) { debugLine(u"[tool]", line); },
  });

  OpenAiCompatClient::Options clientOptions;
  clientOptions.apiKey = std::move(apiKey);
  clientOptions.baseUrl = settings_->effectiveBaseUrl();
  clientOptions.model = settings_->modelFor(settings_->providerId());
  clientOptions.temperature = settings_->temperature();
  clientOptions.maxRetries = 2;
  std::shared_ptr<LlmClient> client = std::make_shared<OpenAiCompatClient>(std::move(clientOptions));

  // A setting of nothing but spaces becomes empty here and reaches the prompt as nullopt.
  const QString projectDir = trim(settings_->projectDir());
  const std::optional<ProjectRules> rules = loadProjectRulesSync(projectDir);

  auto summarizer = std::make_shared<MemorySummarizer>(client, memoryStore_);
  auto compactor = std::make_shared<LlmContextCompactor>(
      client, LlmContextCompactor::Options{.transcriptChars = 12'000, .summaryChars = 800, .timeoutMs = 25'000});
  auto prompt = std::make_shared<PromptBuilder>(PromptBuilder::Config{
      .persona = persona(),
      .skills = activeSkills_,
      .memory = memoryStore_,
      .memoryIndexSize = level.memoryIndexSize,
      .projectDir = projectDir.isEmpty() ? std::nullopt : std::optional<QString>(projectDir),
      .projectRules = rules ? std::optional<QString>(rules->text) : std::nullopt,
  });
  // level.maxTurns is the starting limit; the installs below may raise it.
  auto loop = std::make_shared<AgentLoop>(AgentLoop::Config{
      .client = client,
      .registry = registry,
      .context = context,
      .promptBuilder = prompt,
      .compactor = compactor,
      .interjections = {},
      .now = {},
      .tokenBudget = kContextBudgetTokens,
      .maxTurns = level.maxTurns,
  });

  auto session = std::make_shared<Q7Session>(Q7Session::Parts{
      .registry = registry,
      .context = context,
      .loop = loop,
      .summarizer = summarizer,
      .client = client,
      .workLevel = level,
      .fontLoader = [weak = weak_from_this()] { return fontOf(weak); },
  });

  // The families in the catalogue's order, each when the settings and the
  // platform allow it.
  session->installGroup(ToolFamily::always, alwaysOnTools());
  session->installGroup(ToolFamily::subagent,
                        {subagentSessionTool(client, registry, kSubagentTurns, kSubagentTokenBudget)});
  session->installBrowserTools(browser_);
  if (desktop_ && desktop_->available()) session->installGroup(ToolFamily::desktop, desktopSessionTools(desktop_));
  if (clipboard_) session->installGroup(ToolFamily::clipboard, clipboardSessionTools());
  // One switch governs both the code and the file tools. When it is off, these calls find nothing
  // to remove in a new session.
  session->installCodeTools(codeRunner_, codeAccess);
  if (fileAccess_)
    session->installFileTools(codeAccess, fileAccess_->backups, std::make_shared<PathResolver>(fileAccess_->resolver),
                              std::make_shared<FilePolicy>(fileAccess_->policy));
  session->installMcpTools(mcpConnections());
  return session;
}

}  // namespace q7
