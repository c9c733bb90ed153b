#pragma once
// What the chat's engine tells its page, as values: each change is one
// small struct, `SessionEvent` is any of them, and the session hands each
// to its one listener where the change happens, as the user's actions come
// in as ops (session_op.h). An event carries what changed, so a listener
// keeps what it shows from the events alone and never reads the session
// back to find out. The rows themselves go through `ChatRows`; these say
// only what a page must do besides.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <variant>

#include "core/agent/agent_event.h"
#include "core/models/conversation.h"
#include "core/todo/todo_list.h"

namespace q7 {
namespace event {

// ---- The rows ----
// Text or reasoning streamed into the answer's row; `ChatRows::note` named
// the row and its parts, for the page to show at its own pace.
struct AnswerStreamed {};
// A call of the answer started or ended, so what the rows name as files
// may have changed.
struct CallsChanged {};
// The run's workflow moved on (a turn, a call, a verdict).
struct WorkflowChanged {};

// ---- The run ----
struct BusyChanged {
  bool busy = false;
};
// The banner over the chat, and whether its retry is offered.
struct BannerChanged {
  std::optional<QString> text;
  bool canRetry = false;
};
// A request now waits for the person at the computer; it takes the place of
// the one of its kind shown before.
struct ApprovalShown {
  ApprovalAsked approval;
};
struct QuestionShown {
  QuestionAsked question;
};
// The request with this id no longer waits (answered, out of time).
struct RequestEnded {
  QString requestId;
};
// The run is over: nothing it asked waits any more.
struct RequestsSettled {};
// A message refused for want of a key was sent after all, by a retry.
struct RefusedMessageSent {};

// ---- Conversations ----
struct ConversationShown {
  QString id;
};
// The open conversation's reads: its first one, and the older pages.
struct ReadingChanged {
  bool loading = false;
  bool hasOlder = false;
  bool loadingOlder = false;
};
// Newest first; the list shares its data until it changes.
struct ConversationsChanged {
  QList<Conversation> conversations;
};
// The model session's checklist; empty without a session.
struct TodosChanged {
  QList<TodoItem> todos;
};

// ---- Unattended runs ----
// The unattended run's figures; none when no such run goes on.
struct UnattendedFigures {
  QString runId;
  QString goal;
  int turns = 0;
  qint64 tokens = 0;
};
struct UnattendedChanged {
  std::optional<UnattendedFigures> run;
};
// What an unattended run can be offered with: whether the desktop can be
// driven, the stop hot key, the queued goals.
struct UnattendedOffer {
  bool available = false;
  bool hotkeyRegistered = false;
  QStringList queued;
};

}  // namespace event

using SessionEvent =
    std::variant<event::AnswerStreamed, event::CallsChanged, event::WorkflowChanged, event::BusyChanged,
                 event::BannerChanged, event::ApprovalShown, event::QuestionShown, event::RequestEnded,
                 event::RequestsSettled, event::RefusedMessageSent, event::ConversationShown,
                 event::ReadingChanged, event::ConversationsChanged, event::TodosChanged, event::UnattendedChanged,
                 event::UnattendedOffer>;

using SessionListener = std::function<void(const SessionEvent &)>;

// The requests waiting for the person at the computer, kept from the events:
// the one record a page shows and answers by id.
struct PendingRequests {
  std::optional<ApprovalAsked> approval;
  std::optional<QuestionAsked> question;

  // What `event` changed: the approval, the question (neither when the
  // event is about something else or names a request not shown).
  struct Change {
    bool approval = false;
    bool question = false;
  };
  Change apply(const SessionEvent &event);
  // The call the pending approval is about, if any.
  std::optional<QString> awaitingCallId() const {
    if (!approval) return std::nullopt;
    return approval->request.callId;
  }
};

inline PendingRequests::Change PendingRequests::apply(const SessionEvent &event) {
  Change change;
  if (const auto *shown = std::get_if<event::ApprovalShown>(&event)) {
    approval = shown->approval;
    change.approval = true;
  } else if (const auto *asked = std::get_if<event::QuestionShown>(&event)) {
    question = asked->question;
    change.question = true;
  } else if (const auto *ended = std::get_if<event::RequestEnded>(&event)) {
    if (approval && approval->requestId == ended->requestId) {
      approval.reset();
      change.approval = true;
    }
    if (question && question->requestId == ended->requestId) {
      question.reset();
      change.question = true;
    }
  } else if (std::holds_alternative<event::RequestsSettled>(event)) {
    change = {approval.has_value(), question.has_value()};
    approval.reset();
    question.reset();
  }
  return change;
}

}  // namespace q7
