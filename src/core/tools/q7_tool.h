#pragma once
// Everything the model can do in the world it does through a tool. The
// registry is the only caller of call().

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

#include "core/llm/tool_spec.h"
#include "core/tools/builtin/tool_catalogue.h"
#include "core/tools/tool_result.h"
#include "core/util/errors.h"
#include "core/util/json.h"

namespace q7 {

class ToolContext;

// A missing or malformed tool argument; the message is for the model.
Q7_DECLARE_ERROR(ToolInputException);

class Q7Tool {
 public:
  virtual ~Q7Tool() = default;

  virtual QString name() const = 0;
  virtual QString description() const = 0;
  virtual Json inputSchema() const;
  ToolSpec spec() const { return {name(), description(), inputSchema()}; }
  // A built-in tool's traits are its row of the catalogue
  // (`core/tools/builtin/tool_catalogue.h`); a tool of no row neither only
  // reads nor is audited unless it says so.
  virtual bool readOnly() const;
  // Whether a call waits for the user is the tool's row (`ToolApproval`): a
  // tool of no row never asks unless it names another rule, as an MCP
  // adapter does.
  virtual ToolApproval approval() const;
  // Text when the user must approve this call first, saying why. Not for a
  // tool to override: it only words the reason (below).
  std::optional<QString> approvalReason(const Json &arguments) const;
  // The same, as the registry asks it before a call: a rule whose answer
  // takes reading (the danger judge) gives it off the window's thread.
  QCoro::Task<std::optional<QString>> judgedApprovalReason(Json arguments) const;
  // The file or folder the call names, resolved exactly as call() will
  // resolve it ("~/a.md" the file under home); none when the call names
  // none or the name cannot be resolved. What the user is shown and what
  // file records are looked up by, so a call reads the same everywhere.
  virtual std::optional<QString> resolvedPath(const Json &arguments) const { return std::nullopt; }
  // Arguments and context by value: the call may outlive its caller.
  virtual QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) = 0;
  virtual bool audited() const;
  // False while the tool cannot be reached (its server went away): kept for
  // the calls already made, left out of what the model is offered.
  virtual bool offered() const { return true; }

 protected:
  // The question for a call of a tool that always asks.
  virtual QString approvalText(const Json &arguments) const;
  // For a conditional tool: why the rule it applies (the danger judge, the
  // login rule, the server's install) finds this call risky; none when the
  // rule lets it run.
  virtual std::optional<QString> riskReason(const Json &arguments) const { return std::nullopt; }
  virtual QCoro::Task<std::optional<QString>> judgedRiskReason(Json arguments) const {
    co_return riskReason(arguments);
  }

 public:

  // Argument readers shared by every tool.
  static QString requireString(const Json &arguments, const char *key);
  static qint64 requireInt(const Json &arguments, const char *key);
  static std::optional<QString> optionalString(const Json &arguments, const char *key);
  static qint64 optionalInt(const Json &arguments, const char *key, qint64 fallback);
  static bool optionalBool(const Json &arguments, const char *key, bool fallback);

  // An optional sign and decimal digits, or "0x" and hex digits, with white
  // space around; nothing otherwise.
  static std::optional<qint64> parseIntText(const QString &text);
};

}  // namespace q7
