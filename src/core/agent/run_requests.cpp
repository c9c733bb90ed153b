/*
 * Turns an approval or a question into a wait on a OneShot slot that the user's answer, a time-out
 * or a settle can fill. approve and ask follow one path: answer at once if possible, else show the
 * request, list its slot as waiting, post the event and suspend. The shown place and the waiting
 * list are separate, because a displaced request leaves the first but must stay in the second for
 * settling. After an answer or a time-out, whoever clears the shown place also posts
 * RequestAnswered.
 */
#include "core/agent/run_requests.h"

#include "core/util/clock.h"
#include "core/util/debug_log.h"
#include "core/util/detached.h"
#include "core/util/ids.h"
#include "core/util/stop_token.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

constexpr QStringView kApprovalTag = u"[审批]";
constexpr char16_t kClosed[] = u"这个界面已经关掉了";
constexpr char16_t kStopped[] = u"这一轮已经停了";
constexpr char16_t kTooLong[] = u"等太久了";

ToolApprovalDecision denial(const QString &note) {
  ToolApprovalDecision decision;
  decision.outcome = ApprovalOutcome::denied;
  decision.note = note;
  return decision;
}

UserAnswer dismissal(const QString &note) {
  UserAnswer answer;
  answer.dismissed = true;
  answer.note = note;
  return answer;
}

// Answers the slot when the time runs out first; stopped once it is
// answered otherwise.
template <typename T>
QCoro::Task<> answerWhenLate(Clock *clock, qint64 ms, StopToken stop, OneShot<T> slot, T late) {
  QCoro::Task<bool> sleeping = clock->sleep(ms, stop);
  const bool expired = co_await sleeping;
  if (expired) slot.set(std::move(late));
}

template <typename T>
void forgetSlot(std::vector<OneShot<T>> &waiting, const OneShot<T> &slot) {
  std::erase_if(waiting, [&](const OneShot<T> &other) { return other.sameAs(slot); });
}

// Coroutines of their own, since the callbacks' lambdas are plain functions that have to return a
// task.
QCoro::Task<ToolApprovalDecision> closedApproval() { co_return denial(QString::fromUtf16(kClosed)); }
QCoro::Task<UserAnswer> closedQuestion() { co_return dismissal(QString::fromUtf16(kClosed)); }

}  // namespace

RunRequests::RunRequests(Clock *clock, Hooks hooks) : clock_(clock ? clock : &Clock::instance()), hooks_(std::move(hooks)) {}

std::shared_ptr<RunRequests> RunRequests::create(Clock *clock, Hooks hooks) {
  // The constructor is private, out of make_shared's reach, and weak_from_this needs a shared
  // owner.
  return std::shared_ptr<RunRequests>(new RunRequests(clock, std::move(hooks)));
}

ApprovalCallback RunRequests::approvalCallback() {
  // Held weakly, so a stored callback does not prolong this object's life; once a request runs,
  // the shared pointer passed on does.
  return [weak = weak_from_this()](ToolApprovalRequest request) -> QCoro::Task<ToolApprovalDecision> {
    const std::shared_ptr<RunRequests> self = weak.lock();
    if (!self) return closedApproval();
    return self->askApproval(std::move(request));
  };
}

QuestionCallback RunRequests::questionCallback() {
  return [weak = weak_from_this()](UserQuestion question) -> QCoro::Task<UserAnswer> {
    const std::shared_ptr<RunRequests> self = weak.lock();
    if (!self) return closedQuestion();
    return self->askQuestion(std::move(question));
  };
}

QCoro::Task<ToolApprovalDecision> RunRequests::askApproval(ToolApprovalRequest request) {
  return approve(shared_from_this(), std::move(request));
}

QCoro::Task<UserAnswer> RunRequests::askQuestion(UserQuestion question) {
  return ask(shared_from_this(), std::move(question));
}

QCoro::Task<ToolApprovalDecision> RunRequests::approve(std::shared_ptr<RunRequests> self, ToolApprovalRequest request) {
  if (self->closed_) co_return denial(QString::fromUtf16(kClosed));
  const QString what = request.toolName + u"（"_s + request.reason + u"）"_s;
  // The order counts: with both modes on, the decision is flagged unattended and not autoApproved.
  if (self->unattended()) {
    debugLine(kApprovalTag, u"无人值守放行："_s + what);
    ToolApprovalDecision decision;
    decision.outcome = ApprovalOutcome::approved;
    decision.unattended = true;
    co_return decision;
  }
  if (self->autoApprove()) {
    debugLine(kApprovalTag, u"自动模式放行："_s + what);
    ToolApprovalDecision decision;
    decision.outcome = ApprovalOutcome::approved;
    decision.autoApproved = true;
    co_return decision;
  }

  // Kept for the whole wait, because attach may put a later run's inbox in the member meanwhile.
  const std::shared_ptr<RunInbox> inbox = self->inbox_;
  if (!inbox) co_return denial(QString::fromUtf16(kStopped));
  const OneShot<ToolApprovalDecision> slot;
  const QString id = newId(u"approval"_s);
  self->approval_ = Shown<ToolApprovalDecision>{id, slot, inbox};
  self->waitingApprovals_.push_back(slot);
  inbox->post(ApprovalAsked{id, std::move(request)});

  StopSource answered;
  ToolApprovalDecision late;
  late.outcome = ApprovalOutcome::timedOut;
  // Works on a copy of the slot, so the wait below ends the same way for a time-out as for the
  // user's answer.
  runDetached(answerWhenLate(self->clock_, kApprovalTimeoutMs, answered.token(), slot, late));
  const ToolApprovalDecision decision = co_await slot.wait();
  // Ends the sleep when the answer came first; after a time-out it has nothing left to stop.
  answered.requestStop();
  forgetSlot(self->waitingApprovals_, slot);
  // A newer request may hold the place by now; it stays.
  if (self->approval_ && self->approval_->slot.sameAs(slot)) {
    // Reached after a time-out: answerApproval and settleApprovals clear the place before they
    // fill the slot, so an answer is not reported twice.
    self->approval_.reset();
    inbox->post(RequestAnswered{id});
  }
  co_return decision;
}

QCoro::Task<UserAnswer> RunRequests::ask(std::shared_ptr<RunRequests> self, UserQuestion question) {
  if (self->closed_) co_return dismissal(QString::fromUtf16(kClosed));
  // Automatic approval is not looked at here, so in that mode a question still goes to the user.
  if (self->unattended())
    co_return dismissal(
        u"现在是无人值守模式，没人在电脑前，这个问题没人回答。你自己拿主意，并在最后的「不确定」里说明这次是你替用户决定的。"_s);

  const std::shared_ptr<RunInbox> inbox = self->inbox_;
  if (!inbox) co_return dismissal(QString::fromUtf16(kStopped));
  const OneShot<UserAnswer> slot;
  const QString id = newId(u"question"_s);
  self->question_ = Shown<UserAnswer>{id, slot, inbox};
  self->waitingQuestions_.push_back(slot);
  inbox->post(QuestionAsked{id, std::move(question)});

  StopSource answered;
  runDetached(answerWhenLate(self->clock_, kQuestionTimeoutMs, answered.token(), slot, dismissal(QString::fromUtf16(kTooLong))));
  const UserAnswer answer = co_await slot.wait();
  answered.requestStop();
  forgetSlot(self->waitingQuestions_, slot);
  if (self->question_ && self->question_->slot.sameAs(slot)) {
    self->question_.reset();
    inbox->post(RequestAnswered{id});
  }
  co_return answer;
}

bool RunRequests::answerApproval(const QString &requestId, bool approved) {
  // A set slot in the shown place means the time ran out and the waiter has yet to wake; it will
  // clear the place and report.
  if (!approval_ || approval_->id != requestId || approval_->slot.isSet()) return false;
  // Cleared before the slot is set, so approve no longer finds its own request there and posts no
  // second report.
  const Shown<ToolApprovalDecision> shown = *std::exchange(approval_, std::nullopt);
  ToolApprovalDecision decision;
  decision.outcome = approved ? ApprovalOutcome::approved : ApprovalOutcome::denied;
  OneShot<ToolApprovalDecision> slot = shown.slot;
  slot.set(decision);
  shown.inbox->post(RequestAnswered{requestId});
  return true;
}

bool RunRequests::answerQuestion(const QString &requestId, UserAnswer answer) {
  if (!question_ || question_->id != requestId || question_->slot.isSet()) return false;
  const Shown<UserAnswer> shown = *std::exchange(question_, std::nullopt);
  OneShot<UserAnswer> slot = shown.slot;
  slot.set(std::move(answer));
  shown.inbox->post(RequestAnswered{requestId});
  return true;
}

void RunRequests::settleApprovals() {
  approval_.reset();
  // The loop owns the list it walks, so a change to the member meanwhile cannot disturb it.
  for (OneShot<ToolApprovalDecision> &slot : std::exchange(waitingApprovals_, {}))
    slot.set(denial(QString::fromUtf16(kStopped)));
}

void RunRequests::settleQuestions() {
  question_.reset();
  for (OneShot<UserAnswer> &slot : std::exchange(waitingQuestions_, {}))
    slot.set(dismissal(QString::fromUtf16(kStopped)));
}

void RunRequests::close() {
  // Requests that are waiting now still get the stopped note; the closed one is for those made
  // from here on.
  closed_ = true;
  hooks_ = {};
  inbox_.reset();
  settleApprovals();
  settleQuestions();
}

}  // namespace q7
