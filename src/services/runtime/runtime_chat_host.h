#pragma once
// The application's side of a conversation session: the key from the
// keyring, the settings, the stores, the code runner and MCP servers made
// ready, the model session with the tools the settings allow, the desktop
// shell and the unattended log, all from the booted runtime.

#include <memory>

#include "core/agent/chat_host.h"

namespace q7 {

class Q7Runtime;

// Unattended runs over the booted runtime: its desktop, its shell, the
// price from the settings and its unattended log.
class RuntimeUnattendedHost final : public UnattendedHost {
 public:
  explicit RuntimeUnattendedHost(std::shared_ptr<Q7Runtime> runtime) : runtime_(std::move(runtime)) {}

  bool desktopAvailable() const override;
  std::shared_ptr<DesktopShell> desktopShell() const override;
  std::optional<double> unattendedPrice() const override;
  QCoro::Task<> logUnattendedBegin(qint64 atMicros, UnattendedBudget budget, QString goal, QString runId) override;
  QCoro::Task<> logUnattendedRound(UnattendedRoundRecord round, QString runId) override;
  QCoro::Task<> logUnattendedFinish(qint64 atMicros, UnattendedReport report, QString runId) override;

 private:
  std::shared_ptr<Q7Runtime> runtime_;
};

class RuntimeChatHost final : public ChatHost {
 public:
  explicit RuntimeChatHost(std::shared_ptr<Q7Runtime> runtime)
      : runtime_(runtime), unattended_(std::make_shared<RuntimeUnattendedHost>(std::move(runtime))) {}

  QCoro::Task<ChatKeyRead> readKey() override;
  QCoro::Task<> prepareRun() override;
  std::shared_ptr<AgentSession> openSession(const QString &apiKey, ApprovalCallback approvals,
                                            QuestionCallback questions) override;
  bool autoApprove() const override;
  WorkLevel workLevel() const override;
  std::shared_ptr<MemoryStore> memoryStore() const override;
  std::shared_ptr<ReminderStore> reminderStore() const override;
  QString lastConversationId() const override;
  QCoro::Task<> rememberConversation(QString id) override;
  std::optional<QString> databaseNotice() const override;
  std::shared_ptr<UnattendedHost> unattended() const override { return unattended_; }

 private:
  std::shared_ptr<Q7Runtime> runtime_;
  std::shared_ptr<UnattendedHost> unattended_;
};

}  // namespace q7
