#pragma once
// `ContextLedger` keeps the layered summaries of one run; `ContextCompactor`
// summarises what the fit left out and merges two summaries.
// `LlmContextCompactor` sends a merge whole (a transcript cuts every line at
// 400 units, which would keep only the start of the older summary). It never
// throws: a failure, a stop or 25 s without a chunk gives none; on silence it
// stops the stream, whose reader still owns it and lets it finish.

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

#include "core/models/chat_message.h"
#include "core/util/stop_token.h"

namespace q7 {

// Summarises what the context fit left out. Never throws: a failure, a
// time-out or a stop gives none, and the run goes on without a summary.
class ContextCompactor {
 public:
  virtual ~ContextCompactor() = default;

  virtual QCoro::Task<std::optional<QString>> compact(QList<ChatMessage> messages, StopToken stop = {}) = 0;

  // One summary of two ledger summaries, the older first. Unlike a
  // transcript of conversation messages, both summaries must reach the model
  // whole. By default a single user message holding both.
  virtual QCoro::Task<std::optional<QString>> merge(QString older, QString newer, StopToken stop = {});
};

}  // namespace q7
