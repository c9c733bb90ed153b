// Approvals and questions of a run: the run's requests (`RunRequests`)
// come on the run's stream, each naming its call, and leave as the user's
// answers.

#include "core/agent/conversation_session.h"

namespace q7 {

std::shared_ptr<RunRequests> ConversationSession::makeRequests() {
  return RunRequests::create(clock_, RunRequests::Hooks{
                                         .unattended = [this] { return unattended_.active(); },
                                         .autoApprove = [this] { return host_->autoApprove(); },
                                     });
}

void ConversationSession::onRequestEvent(const AgentEvent &event) {
  if (const auto *asked = std::get_if<ApprovalAsked>(&event)) {
    approval_ = *asked;
  } else if (const auto *question = std::get_if<QuestionAsked>(&event)) {
    question_ = *question;
  } else if (const auto *answered = std::get_if<RequestAnswered>(&event)) {
    if (approval_ && approval_->requestId == answered->requestId) approval_.reset();
    if (question_ && question_->requestId == answered->requestId) question_.reset();
  }
}

std::optional<QString> ConversationSession::awaitingCallId() const {
  if (!approval_) return std::nullopt;
  return approval_->request.callId;
}

void ConversationSession::resolveApproval(const QString &requestId, bool approved) {
  requests_->answerApproval(requestId, approved);
}

void ConversationSession::resolveQuestion(const QString &requestId, UserAnswer answer) {
  requests_->answerQuestion(requestId, std::move(answer));
}

void ConversationSession::settleRequests() {
  approval_.reset();
  question_.reset();
  requests_->settleApprovals();
  requests_->settleQuestions();
}

}  // namespace q7
