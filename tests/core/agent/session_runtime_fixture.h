#pragma once
// The chat's engine over the booted runtime and nothing of the screens: a
// `ConversationSession` over `RuntimeChatHost` (a real SQLite file,
// preferences file, keyring in memory, code runner) writing its rows into a
// plain `ChatItemList`, the model a scripted server, the desktop shell one
// that records the notifications it is asked to show.

#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/agent/chat_rows.h"
#include "core/agent/conversation_session.h"
#include "core/util/clock.h"
#include "services/runtime/q7_runtime.h"
#include "services/runtime/runtime_chat_host.h"
#include "support/booted_chat_fixture.h"

namespace q7::test {

using namespace Qt::StringLiterals;

// The rows a session writes, made before it and gone after it.
struct SessionRows {
  ChatItemList rows;
};

// A session over the booted runtime with the plain rows it writes, as one
// window would hold them.
class RowsSession final : private SessionRows, public ConversationSession {
 public:
  explicit RowsSession(const std::shared_ptr<Q7Runtime> &runtime, Clock *clock = nullptr,
                       std::shared_ptr<MessageStore> messages = nullptr)
      : ConversationSession(std::make_shared<RuntimeChatHost>(runtime),
                            messages ? std::move(messages) : runtime->messageStore(), runtime->conversationStore(),
                            &rows, clock) {
    setListener([this](const SessionEvent &event) {
      pending.apply(event);
      if (heard) heard(event);
    });
  }

  // A copy; assistant items are shared and change in place while a run
  // streams.
  QList<ChatItem> itemList() const { return rows.items(); }
  QString errorText() const { return error().value_or(QString()); }
  // What waits for the user, as a page keeps it from the events.
  const std::optional<ApprovalAsked> &pendingApproval() const { return pending.approval; }
  const std::optional<QuestionAsked> &pendingQuestion() const { return pending.question; }
  std::optional<QString> awaitingCallId() const { return pending.awaitingCallId(); }

  PendingRequests pending;
  // A test's own ear for every event, after the requests were kept.
  SessionListener heard;
};

class SessionRuntimeTest : public BootedChatTest<RowsSession> {
 protected:
  // A session of its own over fresh rows, as a new window would make.
  RowsSession &make(Clock *clock = nullptr, std::shared_ptr<MessageStore> messages = nullptr) {
    chat.reset();
    chat = std::make_unique<RowsSession>(runtime, clock, std::move(messages));
    return *chat;
  }
  QList<ChatItem> itemList() const { return chat->itemList(); }
  QString errorText() const { return chat->errorText(); }
};

}  // namespace q7::test
