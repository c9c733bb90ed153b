// Approvals and questions of a run: the run's requests (`RunRequests`)
// show up as events and leave as the user's answers.

#include "core/agent/conversation_session.h"

namespace q7 {

std::shared_ptr<RunRequests> ConversationSession::makeRequests() {
  return RunRequests::create(clock_, RunRequests::Hooks{
                                         .unattended = [this] { return unattended_ != nullptr; },
                                         .autoApprove = [this] { return host_->autoApprove(); },
                                         .publish = [this](const AgentEvent &event) { onEvent(event); },
                                     });
}

QCoro::Task<ToolApprovalDecision> ConversationSession::askUser(ToolApprovalRequest request) {
  return requests_->askApproval(std::move(request));
}

QCoro::Task<UserAnswer> ConversationSession::askUserQuestion(UserQuestion question) {
  return requests_->askQuestion(std::move(question));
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
