#pragma once
// Everything a tool may reach during a session: the services, the run's
// shared working state, the callbacks to the person at the computer, the
// after-tool hook runner and the one web fetch the tools use.

#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/files/file_context_ledger.h"
#include "core/todo/todo_list.h"
#include "core/tools/tool_approval.h"
#include "core/tools/tool_hook.h"
#include "core/util/stop_token.h"

namespace q7 {

class MemoryStore;
class SkillRegistry;
class BrowserDriver;
class ReminderStore;
class DesktopSession;
class ClipboardAccess;

using ApprovalCallback = std::function<QCoro::Task<ToolApprovalDecision>(ToolApprovalRequest)>;
using QuestionCallback = std::function<QCoro::Task<UserAnswer>(UserQuestion)>;
using HookNoticeCallback = std::function<void(HookNotice)>;
using LogSink = std::function<void(QString)>;

struct HttpFetchResult {
  int status = 0;
  QString body;
  std::optional<QString> contentType;
  bool truncated = false;
  bool garbled = false;
};

class ToolContext {
 public:
  struct Services {
    std::shared_ptr<MemoryStore> memory;
    std::shared_ptr<SkillRegistry> skills;
    std::shared_ptr<BrowserDriver> browser;
    std::shared_ptr<ReminderStore> reminders;
    std::shared_ptr<DesktopSession> desktop;
    std::shared_ptr<ClipboardAccess> clipboard;  // none where there is no clipboard
    std::shared_ptr<TodoList> todos;              // a new list of 30 when none
    std::shared_ptr<FileContextLedger> files;     // a new ledger when none
    ApprovalCallback askApproval;                 // may be empty
    QuestionCallback askQuestion;                 // may be empty
    std::shared_ptr<ToolHookRunner> hookRunner;
    HookNoticeCallback onHookNotice;
    LogSink logSink;
  };

  explicit ToolContext(Services services);

 private:
  // What belongs to the run rather than to one call: every call's view
  // (`forCall`) shares it, a sub-agent's context (`fork`) has its own.
  struct RunState {
    std::optional<QString> hookAbort;
    int hookRetries = 0;
    std::chrono::milliseconds fetchTimeout{30'000};
    StopToken stop;
  };
  ToolContext(Services services, std::shared_ptr<RunState> run);
  Services s_;
  std::shared_ptr<RunState> run_;

 public:
  // Per run: the agent loop resets them, the registry sets them.
  std::optional<QString> &hookAbort = run_->hookAbort;
  int &hookRetries = run_->hookRetries;
  std::chrono::milliseconds &fetchTimeout = run_->fetchTimeout;
  // The run's stop: a tool whose work may run long (reading a large
  // document) ends that work when the person stops the answer, rather than
  // letting it run on unwatched.
  StopToken &stop = run_->stop;

  const std::shared_ptr<MemoryStore> &memory() const { return s_.memory; }
  const std::shared_ptr<SkillRegistry> &skills() const { return s_.skills; }
  const std::shared_ptr<BrowserDriver> &browser() const { return s_.browser; }
  const std::shared_ptr<ReminderStore> &reminders() const { return s_.reminders; }
  const std::shared_ptr<DesktopSession> &desktop() const { return s_.desktop; }
  const std::shared_ptr<ClipboardAccess> &clipboard() const { return s_.clipboard; }
  TodoList &todos() const { return *s_.todos; }
  FileContextLedger &files() const { return *s_.files; }
  const ApprovalCallback &askApproval() const { return s_.askApproval; }
  const QuestionCallback &askQuestion() const { return s_.askQuestion; }
  const std::shared_ptr<ToolHookRunner> &hookRunner() const { return s_.hookRunner; }
  void onHookNotice(const HookNotice &notice) const {
    if (s_.onHookNotice) s_.onHookNotice(notice);
  }

  void log(const QString &line) const {
    if (s_.logSink) s_.logSink(line);
  }

  // A sub-agent's context: the same services, checklist, ledger, hook
  // runner and client; the given approval callback; no clipboard and no
  // question callback.
  std::shared_ptr<ToolContext> fork(ApprovalCallback askApproval) const;
  // What one call's tool sees: this context, its run's state shared, and
  // questions that name the call.
  std::shared_ptr<ToolContext> forCall(const QString &callId) const;

  // One GET for the web-fetch tool. Throws ArgumentError for an address that
  // is not http(s), and the network's error when the response does not
  // start within fetchTimeout or the connection fails.
  QCoro::Task<HttpFetchResult> fetch(QString url);

  static constexpr qint64 kFetchBodyLimit = 524'288;
};

}  // namespace q7
