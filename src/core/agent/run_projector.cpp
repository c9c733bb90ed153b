/*
 * Writes each event into the open AssistantItem and then tells ChatRows, by flags, which parts of
 * the row changed. open starts the item that apply fills, close marks it finished, and forget
 * drops it.
 */
#include "core/agent/run_projector.h"

#include "core/util/ids.h"

namespace q7 {

using namespace Qt::StringLiterals;

void RunProjector::open() {
  answer_ = std::make_shared<AssistantItem>(newId(u"ui"_s));
  rows_->append(answer_);
}

RunProjector::Change RunProjector::apply(const AgentEvent &event) {
  AssistantItem *item = answer_.get();
  if (std::holds_alternative<TurnStarted>(event)) {
    turnOpening_ = true;
    return Change::shown;
  }
  if (const auto *text = std::get_if<TextDelta>(&event)) {
    // The kind of change is streamed even with no answer open, though no row is touched.
    if (!item) return Change::streamed;
    // The first words change what the row shows beside them.
    const bool first = item->text.isEmpty();
    item->appendText(text->text, turnOpening_);
    // An empty chunk leaves the flag up, so the next chunk with text is still passed on as the
    // turn's first.
    if (!text->text.isEmpty()) turnOpening_ = false;
    rows_->note(item, answerText | (first ? answerState : 0u));
    return Change::streamed;
  }
  if (const auto *reasoning = std::get_if<ReasoningDelta>(&event)) {
    if (!item) return Change::streamed;
    const bool first = item->isEmpty();
    item->reasoning += reasoning->text;
    rows_->note(item, answerReasoning | (first ? answerState : 0u));
    return Change::streamed;
  }
  if (!item) return Change::none;
  if (std::holds_alternative<UserInterjected>(event)) {
    // The answer so far stays above the words that joined; the run goes on
    // in an answer of its own below them.
    item->streaming = false;
    rows_->refresh(item);
    // Comes last because it replaces answer_, while item still points to the old answer.
    open();
    return Change::shown;
  }
  if (const auto *started = std::get_if<ToolCallStarted>(&event)) {
    item->traces.emplace_back(started->call);
    item->traces.back().path = started->path;
    rows_->note(item, answerState);
    return Change::shown;
  }
  if (const auto *finished = std::get_if<ToolCallFinished>(&event)) {
    item->finishTrace(finished->invocation);
    rows_->note(item, answerState);
    return Change::shown;
  }
  if (const auto *usage = std::get_if<UsageReported>(&event)) {
    item->usage = usage->usage;
    rows_->note(item, answerState);
    return Change::shown;
  }
  return Change::none;
}

void RunProjector::close(const QString &stopReason) {
  if (!answer_) return;
  answer_->streaming = false;
  answer_->stopReason = stopReason;
  rows_->refresh(answer_.get());
}

void RunProjector::forget() {
  answer_.reset();
  // open does not clear this, so a turn start left over here would mark the first text of the next
  // answer.
  turnOpening_ = false;
}

}  // namespace q7
