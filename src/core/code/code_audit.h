#pragma once
// The record every audited tool call leaves, and its one-line text form in
// "code-audit.log" (eight TAB-separated fields, the detail last).

#include <QDateTime>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

#include "core/util/json.h"

namespace q7 {

// How an audited call was allowed; the id is what the line holds.
enum class CodeDecision { ran, autoRan, unattendedRan, denied, timedOut, unavailable };

QString codeDecisionId(CodeDecision decision);
// Exact, case-sensitive; nothing for an unknown id.
std::optional<CodeDecision> codeDecisionFromId(QStringView id);
// "CodeDecision.autoRan".
QString codeDecisionName(CodeDecision decision);

struct CodeAuditEntry {
  QDateTime time;  // local
  QString tool;
  CodeDecision decision = CodeDecision::ran;
  QString detail;
  std::optional<QString> workingDirectory;
  std::optional<qint64> exitCode;
  std::optional<bool> ok;
  std::optional<std::chrono::milliseconds> duration;

  // One line, no line break. Text fields are written with their white space
  // collapsed, so a value holding a line break or TAB cannot forge a line or
  // shift the fields.
  QString toLine() const;
  // Tolerant of whatever a file may hold: a defect gives nothing.
  static std::optional<CodeAuditEntry> parseLine(QStringView line);
};

// The first of "command", "path", "source", "url", "query" whose text is
// non-empty once its white space is collapsed and trimmed; else "".
QString toolDetail(const Json &arguments);
// toolDetail, or the arguments as compact JSON when it is empty.
QString toolDetailOrJson(const Json &arguments);

// Where audit records go. Writing never fails the caller.
class CodeAuditLog {
 public:
  virtual ~CodeAuditLog() = default;
  virtual QCoro::Task<> record(CodeAuditEntry entry) = 0;
};

}  // namespace q7
