// Approvals and questions of the chat: answered at once when nobody can or
// need answer, otherwise shown as the pending request until the user, the
// time-out or the end of the run answers it.

#include "core/util/clock.h"
#include "core/util/debug_log.h"
#include "core/util/detached.h"
#include "core/util/ids.h"
#include "core/util/json.h"
#include "providers/chat_provider.h"
#include "services/runtime/q7_runtime.h"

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

}  // namespace



ApprovalCallback ChatProvider::approvalCallback() {
  return [self = QPointer<ChatProvider>(this)](ToolApprovalRequest request) -> QCoro::Task<ToolApprovalDecision> {
    if (!self) return [](ToolApprovalRequest) -> QCoro::Task<ToolApprovalDecision> {
      co_return denial(QString::fromUtf16(kClosed));
    }(std::move(request));
    return self->askUser(std::move(request));
  };
}

QuestionCallback ChatProvider::questionCallback() {
  return [self = QPointer<ChatProvider>(this)](UserQuestion question) -> QCoro::Task<UserAnswer> {
    if (!self) return [](UserQuestion) -> QCoro::Task<UserAnswer> {
      co_return dismissal(QString::fromUtf16(kClosed));
    }(std::move(question));
    return self->askUserQuestion(std::move(question));
  };
}

QCoro::Task<ToolApprovalDecision> ChatProvider::askUser(ToolApprovalRequest request) {
  if (disposed_) co_return denial(QString::fromUtf16(kClosed));
  const QString what = request.toolName + u"（"_s + request.reason + u"）"_s;
  if (runsUnattended()) {
    debugLine(kApprovalTag, u"无人值守放行："_s + what);
    ToolApprovalDecision decision;
    decision.outcome = ApprovalOutcome::approved;
    decision.unattended = true;
    co_return decision;
  }
  if (runtime_->settings()->autoApprove()) {
    debugLine(kApprovalTag, u"自动模式放行："_s + what);
    ToolApprovalDecision decision;
    decision.outcome = ApprovalOutcome::approved;
    decision.autoApproved = true;
    co_return decision;
  }

  const OneShot<ToolApprovalDecision> slot;
  approval_ = Asked<ToolApprovalDecision, ToolApprovalRequest>{newId(u"approval"_s), std::move(request), slot};
  waitingApprovals_.push_back(slot);
  safeNotify();

  QPointer<ChatProvider> self(this);
  StopSource answered;
  ToolApprovalDecision late;
  late.outcome = ApprovalOutcome::timedOut;
  runDetached(answerWhenLate(clock_, kApprovalTimeoutMs, answered.token(), slot, late));
  const ToolApprovalDecision decision = co_await slot.wait();
  answered.requestStop();
  if (!self) co_return decision;
  forgetSlot(waitingApprovals_, slot);
  // A newer request may hold the place by now; it stays.
  if (approval_ && approval_->slot.sameAs(slot)) {
    approval_.reset();
    safeNotify();
  }
  co_return decision;
}

QCoro::Task<UserAnswer> ChatProvider::askUserQuestion(UserQuestion question) {
  if (disposed_) co_return dismissal(QString::fromUtf16(kClosed));
  if (runsUnattended())
    co_return dismissal(
        u"现在是无人值守模式，没人在电脑前，这个问题没人回答。你自己拿主意，并在最后的「不确定」里说明这次是你替用户决定的。"_s);

  const OneShot<UserAnswer> slot;
  question_ = Asked<UserAnswer, UserQuestion>{newId(u"question"_s), std::move(question), slot};
  waitingQuestions_.push_back(slot);
  safeNotify();

  QPointer<ChatProvider> self(this);
  StopSource answered;
  runDetached(answerWhenLate(clock_, kQuestionTimeoutMs, answered.token(), slot, dismissal(QString::fromUtf16(kTooLong))));
  const UserAnswer answer = co_await slot.wait();
  answered.requestStop();
  if (!self) co_return answer;
  forgetSlot(waitingQuestions_, slot);
  if (question_ && question_->slot.sameAs(slot)) {
    question_.reset();
    safeNotify();
  }
  co_return answer;
}

PendingApprovalView ChatProvider::pendingApproval() const {
  PendingApprovalView view;
  if (!approval_) return view;
  view.pending = true;
  view.requestId = approval_->id;
  view.toolName = approval_->shown.toolName;
  view.arguments = QString::fromStdString(dumpJson(approval_->shown.arguments, 2));
  view.reason = approval_->shown.reason;
  view.path = approval_->shown.path.value_or(QString());
  return view;
}

std::optional<QString> ChatProvider::awaitingCallId() const {
  if (!approval_ || !currentAssistant_) return std::nullopt;
  // The request names no call: it is the running call of that tool, and of
  // several the one with these very arguments.
  std::optional<QString> sameTool;
  for (const ToolTrace &trace : currentAssistant_->traces) {
    if (trace.finished() || trace.call.name != approval_->shown.toolName) continue;
    if (trace.call.arguments == approval_->shown.arguments) return trace.call.id;
    sameTool = trace.call.id;
  }
  return sameTool;
}

PendingQuestionView ChatProvider::pendingQuestion() const {
  PendingQuestionView view;
  if (!question_) return view;
  view.pending = true;
  view.requestId = question_->id;
  view.question = question_->shown.question;
  view.multiSelect = question_->shown.multiSelect;
  for (const UserQuestionOption &option : question_->shown.options)
    view.options.append(QVariantMap{{u"label"_s, option.label}, {u"description"_s, option.description.value_or(QString())}});
  return view;
}

void ChatProvider::resolveApproval(const QString &requestId, bool approved) {
  if (!approval_ || approval_->id != requestId || approval_->slot.isSet()) return;
  OneShot<ToolApprovalDecision> slot = approval_->slot;
  approval_.reset();
  ToolApprovalDecision decision;
  decision.outcome = approved ? ApprovalOutcome::approved : ApprovalOutcome::denied;
  slot.set(decision);
  safeNotify();
}

void ChatProvider::resolveQuestion(const QString &requestId, UserAnswer answer) {
  if (!question_ || question_->id != requestId || question_->slot.isSet()) return;
  OneShot<UserAnswer> slot = question_->slot;
  question_.reset();
  slot.set(std::move(answer));
  safeNotify();
}

void ChatProvider::resolveQuestion(const QString &requestId, const QVariantMap &answer) {
  UserAnswer parsed;
  parsed.selected = answer.value(u"selected"_s).toStringList();
  const QString custom = answer.value(u"customText"_s).toString();
  if (!custom.isEmpty()) parsed.customText = custom;
  parsed.dismissed = answer.value(u"dismissed"_s).toBool();
  const QString note = answer.value(u"note"_s).toString();
  if (!note.isEmpty()) parsed.note = note;
  resolveQuestion(requestId, std::move(parsed));
}

void ChatProvider::settleApproval() {
  approval_.reset();
  for (OneShot<ToolApprovalDecision> &slot : std::exchange(waitingApprovals_, {}))
    slot.set(denial(QString::fromUtf16(kStopped)));
}

void ChatProvider::settleQuestion() {
  question_.reset();
  for (OneShot<UserAnswer> &slot : std::exchange(waitingQuestions_, {}))
    slot.set(dismissal(QString::fromUtf16(kStopped)));
}

}  // namespace q7
