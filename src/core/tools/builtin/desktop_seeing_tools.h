#pragma once
// The desktop tools that only look: a numbered snapshot of the foreground
// window, a screenshot, the controls under a point, recognised text and the
// window list. None is read-only for the framework: each is audited and
// runs alone.

#include "core/tools/builtin/desktop_tool.h"

namespace q7 {

class ScreenSnapshotTool final : public DesktopTool {
 public:
  using DesktopTool::DesktopTool;
  QString name() const override;
  QString description() const override;

 protected:
  QCoro::Task<ToolResult> work(std::shared_ptr<DesktopSession> session, Json arguments) const override;
};

class ScreenShotTool final : public DesktopTool {
 public:
  using DesktopTool::DesktopTool;
  QString name() const override;
  QString description() const override;

 protected:
  QCoro::Task<ToolResult> work(std::shared_ptr<DesktopSession> session, Json arguments) const override;
};

class ScreenFindElementTool final : public DesktopTool {
 public:
  using DesktopTool::DesktopTool;
  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;

 protected:
  QCoro::Task<ToolResult> work(std::shared_ptr<DesktopSession> session, Json arguments) const override;
};

class ScreenOcrTool final : public DesktopTool {
 public:
  using DesktopTool::DesktopTool;
  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;

  static constexpr int kMaxLines = 200;
  static constexpr qsizetype kMaxChars = 6'000;

 protected:
  QCoro::Task<ToolResult> work(std::shared_ptr<DesktopSession> session, Json arguments) const override;
};

class WindowListTool final : public DesktopTool {
 public:
  using DesktopTool::DesktopTool;
  QString name() const override;
  QString description() const override;

  static constexpr int kMaxWindows = 40;

 protected:
  QCoro::Task<ToolResult> work(std::shared_ptr<DesktopSession> session, Json arguments) const override;
};

}  // namespace q7
