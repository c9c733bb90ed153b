// Approvals and questions of the chat: the run's requests (`RunRequests`)
// show up here as events and leave as the page's answers.

#include "core/util/json.h"
#include "providers/chat_provider.h"
#include "services/runtime/q7_runtime.h"

namespace q7 {

using namespace Qt::StringLiterals;

// The hooks capture a bare `this` and look things up when called, so a switch of auto-approve
// counts from the next check without building the requests anew.
std::shared_ptr<RunRequests> ChatProvider::makeRequests() {
  return RunRequests::create(clock_, RunRequests::Hooks{
                                         .unattended = [this] { return runsUnattended(); },
                                         .autoApprove = [this] { return runtime_->settings()->autoApprove(); },
                                         .publish = [this](const AgentEvent &event) { onEvent(event); },
                                     });
}

ApprovalCallback ChatProvider::approvalCallback() { return requests_->approvalCallback(); }

QuestionCallback ChatProvider::questionCallback() { return requests_->questionCallback(); }

QCoro::Task<ToolApprovalDecision> ChatProvider::askUser(ToolApprovalRequest request) {
  return requests_->askApproval(std::move(request));
}

QCoro::Task<UserAnswer> ChatProvider::askUserQuestion(UserQuestion question) {
  return requests_->askQuestion(std::move(question));
}

// There is one slot for an approval and one for a question, and a newer request of the same kind
// replaces what its slot held.
void ChatProvider::onRequestEvent(const AgentEvent &event) {
  if (const auto *asked = std::get_if<ApprovalAsked>(&event)) {
    approval_ = *asked;
  } else if (const auto *question = std::get_if<QuestionAsked>(&event)) {
    question_ = *question;
  } else if (const auto *answered = std::get_if<RequestAnswered>(&event)) {
    // The id must match before a slot is emptied. If "a" was replaced by "b", a late answer to "a"
    // leaves "b" on show. Both slots are tried because this branch learns only the id, not the
    // kind of request.
    if (approval_ && approval_->requestId == answered->requestId) approval_.reset();
    if (question_ && question_->requestId == answered->requestId) question_.reset();
  }
}

// With an empty slot the view keeps its defaults, `pending` false and empty texts, so two idle
// views compare equal.
PendingApprovalView ChatProvider::pendingApproval() const {
  PendingApprovalView view;
  if (!approval_) return view;
  view.pending = true;
  view.requestId = approval_->requestId;
  view.toolName = approval_->request.toolName;
  view.arguments = QString::fromStdString(dumpJson(approval_->request.arguments, 2));
  view.reason = approval_->request.reason;
  view.path = approval_->request.path.value_or(QString());
  return view;
}

// For two unfinished calls of the requested tool, the one with equal arguments is returned at
// once. If neither matches, the later one is returned, because `sameTool` is overwritten on each
// pass.
std::optional<QString> ChatProvider::awaitingCallId() const {
  if (!approval_ || !currentAssistant_) return std::nullopt;
  // The request names no call: it is the running call of that tool, and of
  // several the one with these very arguments.
  std::optional<QString> sameTool;
  for (const ToolTrace &trace : currentAssistant_->traces) {
    if (trace.finished() || trace.call.name != approval_->request.toolName) continue;
    if (trace.call.arguments == approval_->request.arguments) return trace.call.id;
    sameTool = trace.call.id;
  }
  return sameTool;
}

PendingQuestionView ChatProvider::pendingQuestion() const {
  PendingQuestionView view;
  if (!question_) return view;
  view.pending = true;
  view.requestId = question_->requestId;
  view.question = question_->question.question;
  view.multiSelect = question_->question.multiSelect;
  for (const UserQuestionOption &option : question_->question.options)
    view.options.append(QVariantMap{{u"label"_s, option.label}, {u"description"_s, option.description.value_or(QString())}});
  return view;
}

// The slot is not touched here: `onRequestEvent` empties it once a `RequestAnswered` with this id
// arrives.
void ChatProvider::resolveApproval(const QString &requestId, bool approved) {
  requests_->answerApproval(requestId, approved);
}

void ChatProvider::resolveQuestion(const QString &requestId, UserAnswer answer) {
  requests_->answerQuestion(requestId, std::move(answer));
}

// A key missing from the map reads as an empty list, an empty text or false. `customText` and
// `note` stay unset when empty, so an empty input field does not count as a typed answer.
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

// The slot is emptied first, so an answer event arriving while the requests settle finds nothing
// left to clear.
void ChatProvider::settleApproval() {
  approval_.reset();
  requests_->settleApprovals();
}

void ChatProvider::settleQuestion() {
  question_.reset();
  requests_->settleQuestions();
}

}  // namespace q7
