#pragma once
// What the user does to the chat, as values: each action is one small
// struct, and `SessionOp` is any of them. The page builds one and hands it
// to `ConversationSession::submit`, the one way in; a test writes a table of
// them. An op carries everything it needs, so it can be logged, queued or
// replayed as it is.
//
// `submit` starts the op at once (an op that needs no wait has done its
// work when `submit` returns) and completes when the work it started ends:
// a send's or a retry's run, a switch's read, a write. `OpResult` says what
// callers need of it.

#include <QList>
#include <QString>

#include <variant>

#include "core/models/attachment.h"
#include "core/models/image_part.h"
#include "core/tools/tool_approval.h"
#include "core/util/async.h"

namespace q7 {
namespace op {

// ---- The run ----
// A message; while a run goes it joins that run. `taken` is set as soon as
// that is known: true once the message shows (or waits beside the run),
// false when the session refused it and the user still holds it.
struct Send {
  QString text{};
  QList<Attachment> attachments{};
  QList<ImagePart> images{};
  OneShot<bool> taken{};
};
struct Stop {};
struct DismissError {};
// The banner's retry: the write a failed save left, the message a missing
// key refused, or the user message a failed run left unanswered.
struct Retry {};
// The model session is made again for the next run (at once when idle, at
// the end of the run when busy); a banner that said no key could be had is
// checked again.
struct ResetSession {};
// Answers for the request shown with this id; any other id is ignored.
struct ResolveApproval {
  QString requestId{};
  bool approved = false;
};
struct ResolveQuestion {
  QString requestId{};
  UserAnswer answer{};
};

// ---- Conversations ----
// Reads the list and opens the conversation open last (or c_legacy, or
// the newest), then starts the reminders. Once.
struct Load {};
struct NewConversation {};
struct OpenConversation {
  QString id{};
};
struct RenameConversation {
  QString id{};
  QString title{};
};
struct DeleteConversation {
  QString id{};
};
struct ReloadConversations {};
// The next page of older messages above the rows.
struct LoadOlder {};
// The open conversation's messages are deleted; `submit` throws what the
// store throws (the chat shown is empty by then).
struct Clear {};

// ---- Unattended runs ----
struct StartUnattended {
  QString goal{};
};
// Answers at once: `taken` false for a blank goal or a full queue.
struct EnqueueUnattended {
  QString goal{};
  OneShot<bool> taken{};
};
// The interactive run in progress goes on unattended with the goal its
// user asked for.
struct HandOver {};

}  // namespace op

using SessionOp =
    std::variant<op::Send, op::Stop, op::DismissError, op::Retry, op::ResetSession, op::ResolveApproval,
                 op::ResolveQuestion, op::Load, op::NewConversation, op::OpenConversation, op::RenameConversation,
                 op::DeleteConversation, op::ReloadConversations, op::LoadOlder, op::Clear, op::StartUnattended,
                 op::EnqueueUnattended, op::HandOver>;

struct OpResult {
  // False when the session did not take the op: a message refused, an
  // unattended run that did not start (a blank goal, busy, no key), a
  // hand-over with no goal, a goal the queue would not hold.
  bool taken = true;
  // `LoadOlder`: the rows the page added.
  int added = 0;
};

}  // namespace q7
