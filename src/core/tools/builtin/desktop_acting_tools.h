/*
 * Declares six tools that share one shape: DesktopTool's constructors, a name, a description and a
 * schema for the model, the approval question, and the protected work. They add no fields, so what
 * lasts between calls lives in the session. DesktopTool::call is the way in: it checks that the
 * desktop is available and only then runs work.
 */
#pragma once
// The desktop tools that change something on the screen. Their rows ask the
// user first; each words the question from the raw arguments.

#include "core/tools/builtin/desktop_tool.h"

namespace q7 {

// Clicks with the real mouse, by snapshot ref or by point, and can attach a small picture of the
// spot.
class MouseClickTool final : public DesktopTool {
 public:
  using DesktopTool::DesktopTool;
  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;
  QString approvalText(const Json &arguments) const override;

 protected:
  // Takes its parameters by value because it is a coroutine: references could dangle once it
  // suspends.
  QCoro::Task<ToolResult> work(std::shared_ptr<DesktopSession> session, Json arguments) const override;
};

// Clicks without the global mouse. It does not switch to MouseClickTool by itself when that fails.
class WindowClickTool final : public DesktopTool {
 public:
  using DesktopTool::DesktopTool;
  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;
  QString approvalText(const Json &arguments) const override;

 protected:
  QCoro::Task<ToolResult> work(std::shared_ptr<DesktopSession> session, Json arguments) const override;
};

// Scrolls by a signed amount, where positive is up, after an optional move.
class MouseScrollTool final : public DesktopTool {
 public:
  using DesktopTool::DesktopTool;
  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;
  QString approvalText(const Json &arguments) const override;

 protected:
  QCoro::Task<ToolResult> work(std::shared_ptr<DesktopSession> session, Json arguments) const override;
};

// Types into whatever has the focus, so the order of calls matters: click the box first.
class KeyTypeTool final : public DesktopTool {
 public:
  using DesktopTool::DesktopTool;
  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;
  QString approvalText(const Json &arguments) const override;

 protected:
  QCoro::Task<ToolResult> work(std::shared_ptr<DesktopSession> session, Json arguments) const override;
};

// Writes into the box under a given point, without needing the focus to be moved there first.
class WindowTypeTool final : public DesktopTool {
 public:
  using DesktopTool::DesktopTool;
  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;
  QString approvalText(const Json &arguments) const override;

 protected:
  QCoro::Task<ToolResult> work(std::shared_ptr<DesktopSession> session, Json arguments) const override;
};

// Presses one key or one combination. Running text belongs to KeyTypeTool.
class KeyPressTool final : public DesktopTool {
 public:
  using DesktopTool::DesktopTool;
  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;
  QString approvalText(const Json &arguments) const override;

 protected:
  QCoro::Task<ToolResult> work(std::shared_ptr<DesktopSession> session, Json arguments) const override;
};

// The name of a background route as the model reads it ("UI Automation",
// "窗口消息", "键盘消息", "没走通").
QString routeWord(DesktopInputRoute route);

}  // namespace q7
