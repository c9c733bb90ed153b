#pragma once
// The session's tools, and the one place a tool call is carried out:
// look-up → argument check → approval → time-out → hooks → cap → audit.
// Nothing a tool or the model does wrong makes invoke() throw.
//
// Invariants: a tool never asks the user, applies a time-out or writes the
// audit itself; whether a call asks is its catalogue row's, the reason the
// tool's words (`Q7Tool::approvalReason`, for commands and code the danger
// judge's), asked before the body runs;
// a timed-out call runs on and owns its state; invoke() never throws.

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

#include "core/code/code_audit.h"
#include "core/tools/q7_tool.h"
#include "core/tools/tool_context.h"
#include "core/tools/tool_invocation.h"

namespace q7 {

class Clock;

class ToolRegistry {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{30'000};
  static constexpr int kMaxRetriesPerRun = 3;
  // Tools whose results a hook may always have re-run: they only look.
  static const QStringList &alwaysRetryable();

  explicit ToolRegistry(Clock *clock = nullptr) : clock_(clock) {}

  // A tool of the same name replaces the earlier one in its place; a time-out
  // given once stays until another is given.
  void registerTool(std::shared_ptr<Q7Tool> tool, std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  bool unregisterTool(const QString &name);

  std::shared_ptr<Q7Tool> byName(const QString &name) const;
  // Sorted by wire name in code-unit order.
  QList<std::shared_ptr<Q7Tool>> all() const;
  // What the model is offered: the tools that can be reached now.
  QList<ToolSpec> specs() const;
  // Registration order.
  QStringList names() const;
  // The time-out the tool was registered with; none where the default applies
  // or no such tool is registered.
  std::optional<std::chrono::milliseconds> timeoutFor(const QString &name) const;
  // The file or folder the call names as its tool resolves it; none for a
  // call of no registered tool or one that names no resolvable path.
  std::optional<QString> resolvedPath(const ToolCall &call) const;

  std::optional<int> resultCap;
  std::shared_ptr<CodeAuditLog> auditLog;

  QCoro::Task<ToolInvocation> invoke(ToolCall call, std::shared_ptr<ToolContext> context);

 private:
  struct Entry {
    std::shared_ptr<Q7Tool> tool;
    std::optional<std::chrono::milliseconds> timeout;
  };

  Clock &clock() const;

  Clock *clock_;
  QList<Entry> entries_;
};

}  // namespace q7
