#pragma once
// `AgentEvent` and `ChatItem` (`core/agent/`) are closed `std::variant`
// families. `AssistantItem` is the one mutable item: the conversation session changes it
// in place while a run streams, so `ChatItem` holds it by `shared_ptr` and
// every holder sees the same object.

#include <QList>
#include <QString>

#include <variant>

#include "core/agent/unattended_report.h"
#include "core/llm/usage_chunk.h"
#include "core/models/chat_message.h"
#include "core/models/tool_call.h"
#include "core/tools/tool_approval.h"
#include "core/tools/tool_invocation.h"

namespace q7 {

// A model turn begins (before its context is fitted).
struct TurnStarted {
  friend bool operator==(const TurnStarted &, const TurnStarted &) = default;
};
// Messages typed while the run was busy joined the conversation.
struct UserInterjected {
  friend bool operator==(const UserInterjected &, const UserInterjected &) = default;
};
// The next piece of answer text exactly as streamed (possibly empty).
struct TextDelta {
  QString text;
  friend bool operator==(const TextDelta &, const TextDelta &) = default;
};
struct ReasoningDelta {
  QString text;
  friend bool operator==(const ReasoningDelta &, const ReasoningDelta &) = default;
};
struct ToolCallStarted {
  ToolCall call;
  std::optional<QString> path;  // the file the call names, as its tool resolves it
  friend bool operator==(const ToolCallStarted &, const ToolCallStarted &) = default;
};
struct ToolCallFinished {
  ToolInvocation invocation;
  friend bool operator==(const ToolCallFinished &, const ToolCallFinished &) = default;
};
// The turn's answer has ended and its message is recorded; its tool calls
// have not run yet.
struct TurnComplete {
  friend bool operator==(const TurnComplete &, const TurnComplete &) = default;
};
struct UsageReported {
  UsageChunk usage;
  friend bool operator==(const UsageReported &, const UsageReported &) = default;
};
// Older tool results were stubbed or the oldest turns left out of what is sent.
struct ContextTrimmed {
  friend bool operator==(const ContextTrimmed &, const ContextTrimmed &) = default;
};
// A summary of the left-out part joined the run's ledger and system message.
struct ContextCompacted {
  friend bool operator==(const ContextCompacted &, const ContextCompacted &) = default;
};
// An unattended run has ended and its report is ready; only the unattended
// runner emits it, just before its RunComplete.
struct UnattendedReportReady {
  UnattendedReport report;
  friend bool operator==(const UnattendedReportReady &, const UnattendedReportReady &) = default;
};
// A call waits for the user's yes or no (`RunRequests`); the answer goes
// back through the run's answer call with this id.
struct ApprovalAsked {
  QString requestId;
  ToolApprovalRequest request;
  friend bool operator==(const ApprovalAsked &, const ApprovalAsked &) = default;
};
// The model asks the user a question and waits for the answer.
struct QuestionAsked {
  QString requestId;
  UserQuestion question;
  friend bool operator==(const QuestionAsked &, const QuestionAsked &) = default;
};
// The request with this id no longer waits: answered or out of time. A stop
// answers every request at once and reports none of them.
struct RequestAnswered {
  QString requestId;
  friend bool operator==(const RequestAnswered &, const RequestAnswered &) = default;
};
// Terminal. newMessages start with the triggering user message; stopReason
// is "stop", "length", "max_turns" or "hook_abort" from the agent loop.
struct RunComplete {
  QList<ChatMessage> newMessages;
  QString stopReason;
  friend bool operator==(const RunComplete &, const RunComplete &) = default;
};
// Terminal. message is a complete Chinese sentence for the user.
struct AgentFailed {
  QString message;
  // The failure broke off an answer while the model was streaming it: what
  // came of it is only its start.
  bool midAnswer = false;
  friend bool operator==(const AgentFailed &, const AgentFailed &) = default;
};

// Everything one run reports, in order; every screen, the unattended runner
// and the tests read the same stream.
using AgentEvent = std::variant<TurnStarted, UserInterjected, TextDelta, ReasoningDelta, ToolCallStarted,
                                ToolCallFinished, TurnComplete, UsageReported, ContextTrimmed, ContextCompacted,
                                UnattendedReportReady, ApprovalAsked, QuestionAsked, RequestAnswered, RunComplete,
                                AgentFailed>;

}  // namespace q7
