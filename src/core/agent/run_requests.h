#pragma once
// What a run asks the person at the computer: approvals of tool calls and
// the model's questions. The tool framework's callbacks land here; each
// request is answered at once when nobody can or need answer (unattended:
// approvals pass, questions are declined with a note for the model; automatic
// approval: approvals pass, flagged, with a "[审批] …放行：" debug line),
// otherwise it goes out as an `ApprovalAsked` / `QuestionAsked` event on the
// stream of the run it belongs to (posted to the run's `RunInbox`, which the
// loop yields from; the request names its call) and waits for
// `answerApproval` / `answerQuestion` with its id, raced with
// kApprovalTimeoutMs / kQuestionTimeoutMs of `Clock` time. A request made
// while no run is attached has nobody to see it and is answered at once
// "这一轮已经停了".
//
// Invariants:
// - One approval and one question are shown at a time; a newer one takes
//   the place, the one it displaced still waits (for its time-out or the
//   stop) and an answer for it is ignored, as is any id not shown.
// - Every request that stops waiting while shown, by its answer or its
//   time-out, is reported once as `RequestAnswered`; `settle` (the end of a
//   run) answers every waiting request, displaced ones too, with "这一轮已经停了"
//   and reports nothing: whoever settles drops what it shows.
// - After `close` every request is answered "这个界面已经关掉了" at once, and
//   so is every request through a callback that outlives this object.
// - A waiting request keeps this object alive (it owns its state); the
//   hooks are the owner's and `close` drops them, so nothing calls into an
//   owner that is gone.
// - `RequestAnswered` goes to the inbox the request went to, even when a
//   later run is attached by then.

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>

#include "core/agent/agent_event.h"
#include "core/agent/run_inbox.h"
#include "core/tools/tool_approval.h"
#include "core/tools/tool_context.h"
#include "core/util/async.h"

namespace q7 {

class Clock;

class RunRequests : public std::enable_shared_from_this<RunRequests> {
 public:
  static constexpr qint64 kApprovalTimeoutMs = 120'000;
  static constexpr qint64 kQuestionTimeoutMs = 180'000;

  struct Hooks {
    // Whether the run goes on with nobody at the computer.
    std::function<bool()> unattended;
    // Whether the user lets every call pass without asking.
    std::function<bool()> autoApprove;
  };

  static std::shared_ptr<RunRequests> create(Clock *clock, Hooks hooks);
  RunRequests(const RunRequests &) = delete;
  RunRequests &operator=(const RunRequests &) = delete;

  // The callbacks handed to a session; they outlive this object safely.
  ApprovalCallback approvalCallback();
  QuestionCallback questionCallback();

  QCoro::Task<ToolApprovalDecision> askApproval(ToolApprovalRequest request);
  QCoro::Task<UserAnswer> askQuestion(UserQuestion question);

  // The user's answer for the shown request with this id; false (and
  // nothing changes) when that is not the one shown.
  bool answerApproval(const QString &requestId, bool approved);
  bool answerQuestion(const QString &requestId, UserAnswer answer);

  // The run whose stream shows what is asked from now on; none between runs.
  void attach(std::shared_ptr<RunInbox> inbox) { inbox_ = std::move(inbox); }
  void detach() { inbox_.reset(); }

  // Answers every waiting request as stopped.
  void settleApprovals();
  void settleQuestions();
  // Settles everything and answers every later request as closed.
  void close();

 private:
  template <typename Answer>
  struct Shown {
    QString id;
    OneShot<Answer> slot;
    std::shared_ptr<RunInbox> inbox;
  };

  RunRequests(Clock *clock, Hooks hooks);
  static QCoro::Task<ToolApprovalDecision> approve(std::shared_ptr<RunRequests> self, ToolApprovalRequest request);
  static QCoro::Task<UserAnswer> ask(std::shared_ptr<RunRequests> self, UserQuestion question);
  bool unattended() const { return hooks_.unattended && hooks_.unattended(); }
  bool autoApprove() const { return hooks_.autoApprove && hooks_.autoApprove(); }

  Clock *clock_;
  Hooks hooks_;
  bool closed_ = false;
  std::shared_ptr<RunInbox> inbox_;
  std::optional<Shown<ToolApprovalDecision>> approval_;
  std::optional<Shown<UserAnswer>> question_;
  std::vector<OneShot<ToolApprovalDecision>> waitingApprovals_;
  std::vector<OneShot<UserAnswer>> waitingQuestions_;
};

}  // namespace q7
