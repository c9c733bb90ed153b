/*
 * Serves the chat layer from the runtime's settings, stores and services, and wraps each model
 * session so that its tools can be refreshed. prepareRun waits for the code runner and the MCP
 * servers; prepareForRun then installs what is there without waiting, so it belongs after it. The
 * coroutines copy what they need out of runtime_ into locals before they wait, and those copies
 * keep the objects alive meanwhile. Unattended runs use a separate host over the same runtime.
 */
#include "services/runtime/runtime_chat_host.h"

#include "core/desktop/desktop_session.h"
#include "core/memory/memory_store.h"
#include "core/reminder/reminder_store.h"
#include "core/util/text.h"
#include "services/logs/local_unattended_log.h"
#include "services/runtime/chat_key.h"
#include "services/runtime/desktop_notices.h"
#include "services/runtime/q7_runtime.h"
#include "services/runtime/q7_session.h"

namespace q7 {

namespace {

// The model session of the runtime, with the runtime at hand to install
// the tools the settings allow at each run.
class RuntimeAgentSession final : public AgentSession {
 public:
  RuntimeAgentSession(std::shared_ptr<Q7Runtime> runtime, std::shared_ptr<Q7Session> session)
      : runtime_(std::move(runtime)), session_(std::move(session)) {}

  std::shared_ptr<ToolContext> context() const override { return session_->context(); }
  std::shared_ptr<AgentLoop> loop() const override { return session_->loop(); }
  std::shared_ptr<LlmClient> client() const override { return session_->client(); }
  std::shared_ptr<MemorySummarizer> summarizer() const override { return session_->summarizer(); }
  // The session's own level, which a boost may have made thorough; RuntimeChatHost::workLevel
  // gives the level in the settings instead.
  WorkLevel workLevel() const override { return session_->workLevel(); }
  void dispose() override { session_->dispose(); }

  // The settings are read anew at each call, so code access switched off since the last run takes
  // the code tools out, and switching it on puts them back. A boost is not undone: if autoApprove
  // is turned off later, this session stays thorough.
  void prepareForRun() override {
    const std::shared_ptr<SettingsStore> &settings = runtime_->settings();
    const bool allowCode = settings->allowCodeTools();
    session_->installBrowserTools(runtime_->browser());
    session_->installCodeTools(runtime_->codeRunner(), allowCode);
    // File tools need the runtime's file access; without it the group is left as it is. The
    // resolver and policy are copied for the tools built in this call.
    if (const std::optional<FileAccess> &files = runtime_->fileAccess())
      session_->installFileTools(allowCode, files->backups, std::make_shared<const PathResolver>(files->resolver),
                                 std::make_shared<const FilePolicy>(files->policy));
    // Takes the connections as they stand now; tools whose client is no longer among them are
    // dropped here.
    session_->installMcpTools(runtime_->mcpConnections());
    if (settings->autoApprove()) session_->boostForAutoMode();
  }

 private:
  std::shared_ptr<Q7Runtime> runtime_;
  std::shared_ptr<Q7Session> session_;
};

}  // namespace

QCoro::Task<ChatKeyRead> RuntimeChatHost::readKey() {
  std::shared_ptr<Q7Runtime> runtime = runtime_;
  QCoro::Task<ChatKeyRead> reading = readChatKey(runtime);
  co_return co_await reading;
}

QCoro::Task<> RuntimeChatHost::prepareRun() {
  std::shared_ptr<Q7Runtime> runtime = runtime_;
  // The bool is not looked at, so an answer of false does not stop the run from being prepared.
  QCoro::Task<bool> warmUp = runtime->ensureCodeRunnerReady();
  co_await warmUp;
  // With false, servers are connected again only when the enabled list differs from the one last
  // connected. If a connect for the same list is under way, this waits for it instead of starting
  // another.
  QCoro::Task<> mcp = runtime->ensureMcpReady(false);
  co_await mcp;
}

std::shared_ptr<AgentSession> RuntimeChatHost::openSession(const QString &apiKey, ApprovalCallback approvals,
                                                           QuestionCallback questions) {
  // Hook notices go to the desktop shell, while approvals and questions go to the caller's
  // callbacks.
  std::shared_ptr<Q7Session> session =
      runtime_->newSession(apiKey, std::move(approvals), std::move(questions),
                           hookNoticeCallback(runtime_->desktopShell()));
  return std::make_shared<RuntimeAgentSession>(runtime_, std::move(session));
}

bool RuntimeChatHost::autoApprove() const { return runtime_->settings()->autoApprove(); }

WorkLevel RuntimeChatHost::workLevel() const { return runtime_->settings()->workLevel(); }

std::shared_ptr<MemoryStore> RuntimeChatHost::memoryStore() const { return runtime_->memoryStore(); }

std::shared_ptr<ReminderStore> RuntimeChatHost::reminderStore() const { return runtime_->reminderStore(); }

QString RuntimeChatHost::lastConversationId() const { return runtime_->settings()->lastConversationId(); }

// id is taken by value, so it lives in the coroutine while the setting is being written.
QCoro::Task<> RuntimeChatHost::rememberConversation(QString id) {
  std::shared_ptr<SettingsStore> settings = runtime_->settings();
  QCoro::Task<> remembering = settings->setLastConversationId(id);
  co_await remembering;
}

std::optional<QString> RuntimeChatHost::databaseNotice() const { return runtime_->databaseNotice(); }

// A null desktop session counts as not available.
bool RuntimeUnattendedHost::desktopAvailable() const {
  const std::shared_ptr<DesktopSession> &desktop = runtime_->desktop();
  return desktop && desktop->available();
}

std::shared_ptr<DesktopShell> RuntimeUnattendedHost::desktopShell() const { return runtime_->desktopShell(); }

// Only a price above zero counts as set: 0.5 comes back as 0.5, while 0 or a negative number gives
// nullopt.
std::optional<double> RuntimeUnattendedHost::unattendedPrice() const {
  const double price = runtime_->settings()->unattendedPricePerMillion();
  if (price > 0) return price;
  return std::nullopt;
}

// Without a log this finishes at once and the run goes unrecorded; the round and finish calls do
// the same. The local log pointer keeps the log alive until the write is done.
QCoro::Task<> RuntimeUnattendedHost::logUnattendedBegin(qint64 atMicros, UnattendedBudget budget, QString goal,
                                                        QString runId) {
  std::shared_ptr<LocalUnattendedLog> log = runtime_->unattendedLog();
  if (!log) co_return;
  QCoro::Task<> writing = log->begin(atMicros, budget, std::move(goal), std::move(runId));
  co_await writing;
}

QCoro::Task<> RuntimeUnattendedHost::logUnattendedRound(UnattendedRoundRecord round, QString runId) {
  std::shared_ptr<LocalUnattendedLog> log = runtime_->unattendedLog();
  if (!log) co_return;
  QCoro::Task<> writing = log->record(std::move(round), std::move(runId));
  co_await writing;
}

QCoro::Task<> RuntimeUnattendedHost::logUnattendedFinish(qint64 atMicros, UnattendedReport report, QString runId) {
  std::shared_ptr<LocalUnattendedLog> log = runtime_->unattendedLog();
  if (!log) co_return;
  QCoro::Task<> writing = log->finish(atMicros, std::move(report), std::move(runId));
  co_await writing;
}

}  // namespace q7
