#pragma once
// What a conversation session needs of the application around it, and of
// the model session it drives. The session lives in the engine and must be
// usable (and tested) without the runtime, the settings file or the
// keyring; the application gives it these two seams.
//
// Invariants:
// - `readKey` reads the key now, every time: a key saved, replaced or
//   cleared since the last run applies to the next one. It never throws; a
//   missing or unreadable key is a refusal with the sentence to show.
// - `AgentSession::prepareForRun` is called before every run and may be
//   called many times: the tool groups are installed as the settings say at
//   that moment, each install idempotent.
// - A session handed out keeps working after the conversation session let
//   go of it: a stopped run still finishing a tool call holds it.

#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "core/agent/agent_loop.h"
#include "core/agent/unattended_budget.h"
#include "core/agent/unattended_records.h"
#include "core/agent/unattended_report.h"
#include "core/agent/work_level.h"
#include "core/llm/llm_client.h"
#include "core/memory/memory_summarizer.h"
#include "core/tools/tool_context.h"

namespace q7 {

class DesktopShell;
class MemoryStore;
class ReminderStore;

// The key a run is started with, read now. Without a usable key,
// `refusal` says why.
struct ChatKeyRead {
  std::optional<QString> key;
  std::optional<QString> refusal;
};

// One model session: the tools, the context (checklist, files), the client
// and the loop of one conversation.
class AgentSession {
 public:
  virtual ~AgentSession() = default;
  virtual std::shared_ptr<ToolContext> context() const = 0;
  virtual std::shared_ptr<AgentLoop> loop() const = 0;
  virtual std::shared_ptr<LlmClient> client() const = 0;
  virtual std::shared_ptr<MemorySummarizer> summarizer() const = 0;
  virtual WorkLevel workLevel() const = 0;
  // The tools as the settings allow them now.
  virtual void prepareForRun() = 0;
  virtual void dispose() = 0;
};

// What unattended runs need of the application: whether this desktop can be
// driven, its shell (none without one), the price for the report and the
// unattended log (the three log calls do nothing without one; they may
// throw).
class UnattendedHost {
 public:
  virtual ~UnattendedHost() = default;
  virtual bool desktopAvailable() const = 0;
  virtual std::shared_ptr<DesktopShell> desktopShell() const = 0;
  virtual std::optional<double> unattendedPrice() const = 0;
  virtual QCoro::Task<> logUnattendedBegin(qint64 atMicros, UnattendedBudget budget, QString goal,
                                           QString runId) = 0;
  virtual QCoro::Task<> logUnattendedRound(UnattendedRoundRecord round, QString runId) = 0;
  virtual QCoro::Task<> logUnattendedFinish(qint64 atMicros, UnattendedReport report, QString runId) = 0;
};

class ChatHost {
 public:
  virtual ~ChatHost() = default;

  virtual QCoro::Task<ChatKeyRead> readKey() = 0;
  // The code runner warmed up and the MCP servers connected; may take
  // seconds and never throws.
  virtual QCoro::Task<> prepareRun() = 0;
  // A model session with this key whose approvals and questions go to the
  // two callbacks.
  virtual std::shared_ptr<AgentSession> openSession(const QString &apiKey, ApprovalCallback approvals,
                                                    QuestionCallback questions) = 0;

  virtual bool autoApprove() const = 0;
  virtual WorkLevel workLevel() const = 0;
  virtual std::shared_ptr<MemoryStore> memoryStore() const = 0;
  virtual std::shared_ptr<ReminderStore> reminderStore() const = 0;

  // The conversation open when the program last closed ("" for none).
  virtual QString lastConversationId() const = 0;
  virtual QCoro::Task<> rememberConversation(QString id) = 0;
  // A database set aside at the start, said once where chats show.
  virtual std::optional<QString> databaseNotice() const = 0;

  // Unattended runs; none where the application offers none.
  virtual std::shared_ptr<UnattendedHost> unattended() const = 0;
};

}  // namespace q7
