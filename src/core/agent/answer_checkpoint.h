#pragma once
// The answer being written, stored while it streams and marked cut: its row
// is made at its first text and brought up to date on a beat of kSaveMs
// from then, through the chat's write queue. The text that comes at or after
// a beat stores itself, so a loop too busy to run a timer on time neither
// delays the update nor shifts the beats after it; a timer stores what
// waits when no more text comes. A kill or a power cut loses about one
// beat of it. When the run ends, its first stored answer takes the row, so
// the finished answer replaces it in its place; a run that stores none
// drops it.
//
// One per run, over the conversation the run belongs to. The update timer
// is this object's: stop() (or the end of the object) ends it, and the
// queue must outlive every update it started.

#include <QList>
#include <QString>

#include <memory>
#include <optional>

#include "core/agent/chat_item.h"
#include "core/agent/chat_write_queue.h"
#include "core/models/chat_message.h"

namespace q7 {

class Clock;

class AnswerCheckpoint {
 public:
  // A second: with the write's own wait under load, what a kill loses
  // stays within about two. Each update writes the answer's row whole
  // (SQLite rewrites a grown row anyway): at the answer's bound of a
  // million characters that is a few milliseconds of the storage worker's
  // time a beat for ASCII, about a tenth of a second for Chinese (three
  // bytes a character; services_storage_bench, updateStreamingAnswer).
  static constexpr qint64 kSaveMs = 1'000;

  AnswerCheckpoint(ChatWriteQueue *writes, QString conversationId, Clock *clock);
  ~AnswerCheckpoint();
  AnswerCheckpoint(const AnswerCheckpoint &) = delete;
  AnswerCheckpoint &operator=(const AnswerCheckpoint &) = delete;

  // The text of the item being written grew. The first item with text is
  // the answer stored; later items of the run are not.
  void noteText(const std::shared_ptr<AssistantItem> &item);
  // The item ends here (another follows): its last words go in now.
  void flush(const AssistantItem *item);
  // Whether a row was made, and whether it is the item's.
  bool started() const;
  bool follows(const AssistantItem *item) const;
  // The run ended while another item was being written: the row is the
  // answer as it ended, no longer cut, and nothing more is stored.
  void storeFinished();
  // At the run's end: the first answer among the messages takes the row's
  // id, cut only when the end marks it so; without one, the row goes.
  void adopt(QList<ChatMessage> &messages);
  // Ends the update timer; nothing more is stored by it.
  void stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace q7
