// The one way in for the user's actions: each op goes to the session's
// handler for it, or to the part that holds it.

#include "core/agent/conversation_session.h"
#include "core/util/overloaded.h"

namespace q7 {

namespace {

// For work already finished by the time it is called: it only wraps the outcome in the task type
// that the branches of `submit` have in common.
QCoro::Task<OpResult> done(bool taken = true) { co_return OpResult{.taken = taken}; }

// The task passed in is already running, since QCoro tasks start when called; this only waits for
// its end. An exception from it passes on to whoever awaits the result.
QCoro::Task<OpResult> after(QCoro::Task<> task) {
  co_await task;
  co_return OpResult{};
}

QCoro::Task<OpResult> takenAfter(QCoro::Task<bool> task) {
  const bool taken = co_await task;
  co_return OpResult{.taken = taken};
}

// The flag is read only after the send has ended, without waiting for it: a send that ended
// without setting it counts as not taken.
QCoro::Task<OpResult> sentAfter(QCoro::Task<> task, OneShot<bool> taken) {
  co_await task;
  co_return OpResult{.taken = taken.peek().value_or(false)};
}

}  // namespace

// Not a coroutine itself: it picks the handler in the caller's own call and returns a task for the
// rest. `op` is its own copy, so branches may move strings and lists out of it.
QCoro::Task<OpResult> ConversationSession::submit(SessionOp op) {
  // Each branch starts its work before `submit` returns: a stop has stopped
  // by then, and a send has claimed its run.
  return std::visit(
      Overloaded{
          [this](op::Send &send) {
            // Copies of a `OneShot` share one result, so the value set through the copy given to
            // `sendAsync` can be read here afterwards.
            OneShot<bool> taken = send.taken;
            return sentAfter(sendAsync(std::move(send.text), std::move(send.attachments), std::move(send.images),
                                       send.taken),
                             taken);
          },
          [this](op::Stop &) {
            stop();
            return done();
          },
          [this](op::DismissError &) {
            dismissError();
            return done();
          },
          [this](op::Retry &) { return after(retryAsync()); },
          [this](op::ResetSession &) {
            resetSession();
            return done();
          },
          [this](op::ResolveApproval &resolve) {
            resolveApproval(resolve.requestId, resolve.approved);
            return done();
          },
          [this](op::ResolveQuestion &resolve) {
            resolveQuestion(resolve.requestId, std::move(resolve.answer));
            return done();
          },
          [this](op::Load &) { return after(loadAsync()); },
          [this](op::NewConversation &) { return after(newConversationAsync()); },
          [this](op::OpenConversation &open) { return after(openConversationAsync(std::move(open.id))); },
          [this](op::RenameConversation &rename) {
            return after(navigator_.rename(std::move(rename.id), std::move(rename.title)));
          },
          [this](op::DeleteConversation &erase) { return after(deleteConversationAsync(std::move(erase.id))); },
          [this](op::ReloadConversations &) { return after(navigator_.refresh()); },
          [this](op::LoadOlder &) {
            // The lambda captures nothing and takes the task as a parameter, which lives in the
            // coroutine frame. A capture would be lost at the first suspension, because the lambda
            // object itself is a temporary.
            return [](QCoro::Task<int> paging) -> QCoro::Task<OpResult> {
              const int added = co_await paging;
              co_return OpResult{.added = added};
            }(loadOlderAsync());
          },
          [this](op::Clear &) { return after(clearAsync()); },
          [this](op::StartUnattended &start) {
            // `nullopt` means no message is carried over, so the goal gets a row of its own;
            // `false` marks it as not coming from the queue.
            return takenAfter(startUnattendedAsync(std::move(start.goal), std::nullopt, false));
          },
          [this](op::EnqueueUnattended &enqueue) {
            // After disposal nothing is queued. The answer goes out twice with the same value,
            // through the op's own one-shot and as the result.
            const bool taken = !disposed_ && unattended_.enqueue(enqueue.goal);
            enqueue.taken.set(taken);
            return done(taken);
          },
          [this](op::HandOver &) { return takenAfter(handOverToUnattendedAsync()); },
      },
      op);
}

}  // namespace q7
