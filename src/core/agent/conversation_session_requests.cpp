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
    tell(event::ApprovalShown{*asked});
  } else if (const auto *question = std::get_if<QuestionAsked>(&event)) {
    tell(event::QuestionShown{*question});
  } else if (const auto *answered = std::get_if<RequestAnswered>(&event)) {
    tell(event::RequestEnded{answered->requestId});
  }
}

// An answer taken ends its request at once; the stream's own word of it
// comes later and changes nothing more.
void ConversationSession::resolveApproval(const QString &requestId, bool approved) {
  if (requests_->answerApproval(requestId, approved)) tell(event::RequestEnded{requestId});
}

void ConversationSession::resolveQuestion(const QString &requestId, UserAnswer answer) {
  if (requests_->answerQuestion(requestId, std::move(answer))) tell(event::RequestEnded{requestId});
}

void ConversationSession::settleRequests() {
  requests_->settleApprovals();
  requests_->settleQuestions();
  tell(event::RequestsSettled{});
}

}  // namespace q7
