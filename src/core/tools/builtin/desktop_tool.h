#pragma once
// What every desktop tool shares: the process's one desktop session, and
// one wrapper that turns a missing native module and every failure of the
// session into a result the model can read.

#include <functional>
#include <memory>

#include "core/desktop/desktop_records.h"
#include "core/tools/q7_tool.h"

namespace q7 {

class DesktopSession;

class DesktopTool : public Q7Tool {
 public:
  explicit DesktopTool(std::shared_ptr<DesktopSession> session) : session_(std::move(session)) {}

  bool audited() const override { return true; }
  // One attempt of the tool's work; the context is never read.
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) final;

  const std::shared_ptr<DesktopSession> &session() const { return session_; }

  using Action = std::function<QCoro::Task<ToolResult>()>;
  // Runs the action only while the desktop is available. Argument errors
  // pass on to the registry; format and operation errors become failed
  // results with their sentence, anything else "没做成：" and its text form.
  static QCoro::Task<ToolResult> attempt(std::shared_ptr<DesktopSession> session, Action action);

 protected:
  // The tool's work. The session comes as an argument so the work owns it
  // even when a timed-out call outlives the registry.
  virtual QCoro::Task<ToolResult> work(std::shared_ptr<DesktopSession> session, Json arguments) const = 0;

 private:
  std::shared_ptr<DesktopSession> session_;
};

// "按钮「确定」｜可点｜在 10,20 大小 80x24": one element under a point.
QString describeElement(const DesktopElement &element);

// The ref argument as text: a non-blank text trimmed, a number truncated
// and written in decimal; none for anything else.
std::optional<QString> refArgument(const Json &arguments);

}  // namespace q7
