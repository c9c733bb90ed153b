#pragma once
// The chat's writes, one at a time in the order they were made: its
// messages, the rows and titles of its conversations, the erasing of a
// cleared or deleted conversation, and the update of the answer being
// written.
//
// A write that fails stays where it is, with every later one behind it,
// until the next chance writes them all: a retry, the next write, the next
// update of the answer being written, the exit, or the queue's own try
// every kRetryMs while it waits (a disk freed while nothing else is written
// must not leave the answer unstored until the run ends). An erasure goes before
// anything that waits; one that fails stays like any other write, and its
// caller hears that it failed. The answer being written has one write in
// the queue at most: an update while its last one waits replaces it.
//
// The writer outlives the queue with what it holds (the stores, the state):
// a write under way when the chat closes still ends, and the owner is told
// nothing after detach().

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "core/models/chat_message.h"
#include "core/models/conversation.h"
#include "core/models/conversation_store.h"
#include "core/models/message_store.h"
#include "core/util/async.h"

namespace q7 {

class Clock;

class ChatWriteQueue {
 public:
  static constexpr char16_t kPersistFailed[] = u"聊天记录没能保存，重启后这一段会丢。";
  // How long a stalled queue waits before it tries again by itself.
  static constexpr qint64 kRetryMs = 3'000;

  struct MessagesWrite {
    QList<ChatMessage> messages;
    bool atEnd = false;
    // The conversation's row takes the write's time. The updates of the
    // answer being written after its first leave it: the sidebar would
    // otherwise be read again every beat, and each update take two more
    // turns of the storage worker before the next could start.
    bool touch = true;
  };
  struct RowWrite {
    bool make = false;   // the row is made when it is missing
    bool touch = true;   // its update time becomes the write's
    std::optional<QString> title;
  };
  struct EraseWrite {
    bool row = false;  // the conversation's row goes too (a delete)
  };
  // Stored messages that go (a cut answer whose turn is answered again).
  struct DropWrite {
    QStringList ids;
  };
  using Change = std::variant<MessagesWrite, RowWrite, EraseWrite, DropWrite>;
  struct Write {
    quint64 number = 0;
    QString conversationId;
    qint64 at = 0;
    Change change;
    // Set once the write was tried: null when it is in, else why not.
    OneShot<std::exception_ptr> tried;

    bool erases() const { return std::holds_alternative<EraseWrite>(change); }
  };

  // What the owner hears, on the event loop.
  struct Listener {
    // The queue stalled: the banner that says what waits and why.
    std::function<void(const QString &banner)> stalled;
    // Everything is in after a stall: the banner that said so is untrue.
    std::function<void(const QString &banner)> drained;
    // A conversation's stored row changed.
    std::function<void()> rowsChanged;
  };

  ChatWriteQueue(std::shared_ptr<MessageStore> messages, std::shared_ptr<ConversationStore> conversations,
                 Clock *clock);
  ~ChatWriteQueue();
  ChatWriteQueue(const ChatWriteQueue &) = delete;
  ChatWriteQueue &operator=(const ChatWriteQueue &) = delete;

  void setListener(Listener listener);
  // Nothing is told to the owner from here on, and a stalled queue tries no
  // more by itself; writes under way still end.
  void detach();

  // Queues the write behind every earlier one (an erasure before them) and
  // starts the writer; a writer stalled by a failure starts again from
  // there.
  OneShot<std::exception_ptr> queue(const QString &conversationId, Change change);
  // Messages of a conversation; nothing to write is in at once.
  OneShot<std::exception_ptr> persist(const QString &conversationId, QList<ChatMessage> messages, bool atEnd = false);
  // The answer being written, as it stands: its cut cause is the refusal
  // that holds the queue, if any. An update of it that still waits takes
  // the newer text, and the update is a chance for a stalled queue. Only a
  // touching one moves the conversation's time.
  void saveAnswer(const QString &conversationId, ChatMessage answer, bool touch = true);
  // Starts the writer when something waits and it is not running.
  void write();
  // Forgets the conversation's waiting writes and the one under way, whose
  // outcome then counts for nothing: its messages (cleared), or everything
  // of it (deleted). An erasure that failed before stays.
  void drop(const QString &conversationId, bool rowsToo);

  // The last attempt failed and the queue waits.
  bool stalled() const;
  // The banner of the last stall, until the queue is written after it.
  QString banner() const;
  // Completes once the writer is idle: everything is in, or the queue
  // waits after a failure.
  QCoro::Task<> settled();

  // The stored list with what still waits applied, newest first: the
  // sidebar shows a conversation made on a full disk.
  QList<Conversation> withQueuedRows(QList<Conversation> stored) const;
  // The stored messages of a conversation as they will be once its queued
  // writes are in: nothing before an erasure that still waits.
  QList<ChatMessage> withQueuedErase(const QString &conversationId, QList<ChatMessage> stored) const;

  // The conversation's row as it stands once the write is in; none when
  // the write leaves none (a delete, or a row never made).
  static std::optional<Conversation> rowAfter(std::optional<Conversation> row, const Write &write);
  // The banner for a stalled queue: what could not be written and why.
  static QString unsavedText(const Write &write, const QString &cause);
  // The answer's id when the write is an update of the answer being
  // written (a single assistant message stored cut).
  static std::optional<QString> checkpointId(const Write &write);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace q7
