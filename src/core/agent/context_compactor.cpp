/*
 * Joins two summaries, the older first, into one user message and returns what the subclass's
 * compact makes of it.
 */
#include "core/agent/context_compactor.h"

namespace q7 {

using namespace Qt::StringLiterals;

QCoro::Task<std::optional<QString>> ContextCompactor::merge(QString older, QString newer, StopToken stop) {
  QList<ChatMessage> request{ChatMessage::user(older + u'\n' + newer)};
  std::optional<QString> summary = co_await compact(std::move(request), std::move(stop));
  co_return summary;
}

}  // namespace q7
