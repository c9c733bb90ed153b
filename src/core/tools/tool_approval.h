#pragma once
// What crosses from the tool framework to the person at the computer: an
// approval of one call, or a question, and the texts that tell the model
// what came of it.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/util/json.h"

namespace q7 {

enum class ApprovalOutcome { approved, denied, timedOut, unavailable };

struct ToolApprovalRequest {
  QString toolName;
  Json arguments = Json::object();
  QString reason;
  // The file the call names, as the tool resolves it: what the user is shown
  // in place of the model's spelling.
  std::optional<QString> path;
  // The call that waits: two identical calls of one answer are two requests.
  QString callId;

  friend bool operator==(const ToolApprovalRequest &, const ToolApprovalRequest &) = default;
};

struct ToolApprovalDecision {
  ApprovalOutcome outcome = ApprovalOutcome::denied;
  std::optional<QString> note;
  bool autoApproved = false;
  bool unattended = false;

  bool isApproved() const { return outcome == ApprovalOutcome::approved; }
};

// The model's text for a call that was not run; empty for an approval.
QString approvalRefusalText(const ToolApprovalDecision &decision);

struct UserQuestionOption {
  QString label;
  std::optional<QString> description;

  Json toJson() const;
  friend bool operator==(const UserQuestionOption &, const UserQuestionOption &) = default;
};

struct UserQuestion {
  QString question;
  QList<UserQuestionOption> options;
  bool multiSelect = false;
  // The call that asks (set by the tool framework, not the tool).
  QString callId;

  friend bool operator==(const UserQuestion &, const UserQuestion &) = default;
};

struct UserAnswer {
  QStringList selected;
  std::optional<QString> customText;
  bool dismissed = false;
  std::optional<QString> note;

  QString toModelText() const;
};

}  // namespace q7
