#pragma once

#include <QString>

#include <array>
#include <optional>

namespace q7 {

// The user's one setting for how much effort a request may take; each level
// sizes a session and its runs.
struct WorkLevel {
  enum class Value { frugal, standard, thorough };

  Value value;
  QString id;  // stored under "settings.work_level"
  QString label;
  QString description;
  int maxTurns;
  int browserTurns;  // the turn limit rises to this when browser tools are installed
  int toolTurns;     // ... and to this when code, file or MCP tools are
  std::optional<int> toolResultCap;  // UTF-16 units of a tool result the model sees
  int memoryIndexSize;
  int recallCount;
  std::optional<int> historyLimit;  // latest stored messages sent; none sends all

  static const WorkLevel &frugal();
  static const WorkLevel &standard();
  static const WorkLevel &thorough();
  // In picker order.
  static const std::array<WorkLevel, 3> &values();
  // Exact ids only; anything else, no setting included, is standard.
  static const WorkLevel &fromId(const QString &id);

  friend bool operator==(const WorkLevel &a, const WorkLevel &b) { return a.value == b.value; }
};

}  // namespace q7
