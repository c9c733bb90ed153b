#pragma once
// The tool calls of one answer as the list its view shows. A call that
// starts becomes a row and one that finishes changes its own row, never
// the others; new rows go in a bounded batch at a time, so an answer of
// thousands of calls reaches the view over many frames instead of
// stalling one.

#include <QAbstractListModel>

#include <memory>
#include <optional>
#include <vector>

#include "core/agent/chat_item.h"

namespace q7 {

class ToolTraceRows : public QAbstractListModel {
  Q_OBJECT

 public:
  // One role: the call as a map, {callId, name, arguments, finished, ok,
  // content, imageCount, elapsedMs, label, line, awaitingApproval, preview,
  // duration, hookNotes}.
  enum Role { TraceRole = Qt::UserRole + 1 };
  static constexpr qsizetype kBatchRows = 32;

  // awaitingCall is the call whose approval the user is asked for; it
  // outlives the rows.
  ToolTraceRows(std::shared_ptr<AssistantItem> answer, const std::optional<QString> *awaitingCall, QObject *parent);

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override { return {{TraceRole, "traceValue"}}; }

  // Tells the view what changed since the last time: the rows shown whose
  // call finished or began or ceased to wait for approval, each alone,
  // then at most kBatchRows of the calls not shown yet. True when calls
  // are still to come.
  bool publish();
  bool hasUnshown() const { return shown_.size() < answer_->traces.size(); }

  // The map the row of a trace holds.
  static QVariantMap traceValue(const ToolTrace &trace, const std::optional<QString> &awaitingCall);

 private:
  // What the row of a trace shows that can change after it started.
  quint8 stateOf(const ToolTrace &trace) const;

  std::shared_ptr<AssistantItem> answer_;
  const std::optional<QString> *awaitingCall_;
  std::vector<quint8> shown_;  // per row shown: its state when last told
};

}  // namespace q7
