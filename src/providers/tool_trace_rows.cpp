/*
 * Serves an answer's tool calls to QML as a list model that grows in batches. The traces stay in
 * the shared answer; the model keeps one small state number per row it has announced. After the
 * answer or the awaited call changes, publish() compares those numbers, signals the rows that
 * differ and adds the next batch. A row's map is built only when data() asks for it.
 */
#include "providers/tool_trace_rows.h"

#include "core/agent/conversation_files.h"
#include "core/tools/tool_labels.h"
#include "core/util/text.h"
#include "core/util/json.h"
#include "core/view/chat_formats.h"
#include "core/view/message_view.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

// A file call shows the file it acts on, not the model's spelling of it
// ("~/a.md", "../a.md").
QString previewOf(const ToolTrace &trace) {
  if (const std::optional<QString> path = shownFilePath(trace)) return squish(*path);
  return view::toolPreview(trace.call.arguments).value_or(QString());
}

}  // namespace

// The awaited call is kept as a pointer and read afresh each time, so its owner must keep it alive
// as long as this model.
ToolTraceRows::ToolTraceRows(std::shared_ptr<AssistantItem> answer, const std::optional<QString> *awaitingCall,
                             QObject *parent)
    : QAbstractListModel(parent), answer_(std::move(answer)), awaitingCall_(awaitingCall) {
  const std::size_t first = std::min<std::size_t>(answer_->traces.size(), kBatchRows);
  for (std::size_t row = 0; row < first; ++row) shown_.push_back(stateOf(answer_->traces[row]));
}

int ToolTraceRows::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(shown_.size()); }

QVariant ToolTraceRows::data(const QModelIndex &index, int role) const {
  // The second bound matters when the answer has lost traces and publish() has not yet caught up.
  if (role != TraceRole || !index.isValid() || std::size_t(index.row()) >= shown_.size() ||
      std::size_t(index.row()) >= answer_->traces.size())
    return {};
  return traceValue(answer_->traces[std::size_t(index.row())], *awaitingCall_);
}

quint8 ToolTraceRows::stateOf(const ToolTrace &trace) const {
  const bool awaiting = !trace.finished() && *awaitingCall_ == trace.call.id;
  // Gives 0 for a running call, 1 for a finished one and 2 for one awaiting approval; 3 cannot
  // occur, since awaiting requires an unfinished call.
  return quint8((trace.finished() ? 1 : 0) | (awaiting ? 2 : 0));
}

bool ToolTraceRows::publish() {
  const std::vector<ToolTrace> &traces = answer_->traces;
  // With 5 rows shown and 3 traces left, the rows are emptied within the reset. The comparison
  // loop then has nothing to do, and the insertion below starts again from row 0.
  if (traces.size() < shown_.size()) {  // replaced as a whole
    beginResetModel();
    shown_.clear();
    endResetModel();
  }
  // A flag per row is all that is compared: nothing is built for the rows
  // that stayed as they were.
  for (std::size_t row = 0; row < shown_.size(); ++row) {
    const quint8 state = stateOf(traces[row]);
    if (state == shown_[row]) continue;
    shown_[row] = state;
    const QModelIndex at = index(int(row));
    Q_EMIT dataChanged(at, at, {TraceRole});
  }
  // If a batch were 20 rows, 50 traces would appear as 20, then 40, then 50.
  const std::size_t end = std::min(traces.size(), shown_.size() + std::size_t(kBatchRows));
  if (end > shown_.size()) {
    // Qt expects an inclusive last row, hence end - 1, and the rows must be added between the
    // begin and end calls.
    beginInsertRows({}, int(shown_.size()), int(end - 1));
    for (std::size_t row = shown_.size(); row < end; ++row) shown_.push_back(stateOf(traces[row]));
    endInsertRows();
  }
  return hasUnshown();
}

QVariantMap ToolTraceRows::traceValue(const ToolTrace &trace, const std::optional<QString> &awaitingCall) {
  // Must follow the same rule as stateOf(), or a row could change its look without publish()
  // signalling it.
  const bool awaiting = !trace.finished() && awaitingCall == trace.call.id;
  const QString label = labelFor(trace.call.name);
  QVariantMap map{{u"callId"_s, trace.call.id},
                  {u"name"_s, trace.call.name},
                  {u"arguments"_s, jsonText(trace.call.arguments)},
                  {u"finished"_s, trace.finished()},
                  {u"label"_s, label},
                  {u"line"_s, view::toolLine(label, trace.finished(), awaiting)},
                  {u"awaitingApproval"_s, awaiting},
                  {u"preview"_s, previewOf(trace)},
                  {u"hookNotes"_s, trace.hookNotes}};
  // These keys are absent until there is a result, so QML reads them as undefined before that.
  if (trace.result) {
    map.insert(u"ok"_s, trace.result->ok);
    map.insert(u"content"_s, trace.result->content);
    map.insert(u"imageCount"_s, trace.result->images.size());
  }
  if (trace.elapsed) {
    // Integer division drops the remainder: a count of 1999 gives 1.
    map.insert(u"elapsedMs"_s, static_cast<qint64>(trace.elapsed->count() / 1000));
    map.insert(u"duration"_s, view::formatDuration(*trace.elapsed));
  }
  return map;
}

}  // namespace q7
