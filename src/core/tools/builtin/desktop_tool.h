#pragma once
// What every desktop tool shares: the process's one desktop session, and
// one wrapper that turns a missing native module and every failure of the
// session into a result the model can read.
//
// The eleven desktop tools (`core/tools/builtin/desktop_seeing_tools`,
// `desktop_acting_tools`) derive from `DesktopTool` (`desktop_tool`), whose
// `call` is one `attempt`: no work once the session is unavailable (the
// driver's reason), `ToolInputException` on to the registry, format and
// operation errors as their sentence, anything else "没做成：" and
// `desktopErrorText` (`core/desktop/desktop_errors.h`), which names what failed
// in Chinese and never a class: the native side's sentence (or its code, or the
// method it lacks), a reply it could not read, our errors' sentences, an
// unexpected error with its text. The work receives the session as an argument,
// so a timed-out call owns what it uses. `desktopTools(session)`
// (`desktop_tools.h`) gives none once the native module was found missing.
//
// Approval texts are built from the raw arguments (a reference described
// through `describeSnapshotRef`); cuts of typed text use `clipWithSuffix`, so a
// surrogate pair is never split (the dialog shows the whole arguments too).
//
// `clipboard_read` and `clipboard_write` (`clipboard_tools`) take the clipboard
// from the context (none in a sub-agent or without a system clipboard) and
// never throw: service errors are quoted as `desktopErrorText` gives them
// ("读剪贴板失败了：剪贴板被别的程序占着。"), as are the snapshot's OCR note and the read-back
// after a click.
//
// Tests drive the real `DesktopSession`, `WindowsDesktopDriver` and
// `WindowsClipboard` over the scripted `FakeDesktopHost`, checking input
// records byte for byte against `InputBytes`; `desktop_tools_x11_test` runs the
// tools over `LinuxDesktopHost` on a private headless desktop against the Qt
// fixture window, checked with xprop and xdotool.

#include <functional>
#include <memory>

#include "core/desktop/desktop_records.h"
#include "core/tools/q7_tool.h"

namespace q7 {

class DesktopSession;

class DesktopTool : public Q7Tool {
 public:
  explicit DesktopTool(std::shared_ptr<DesktopSession> session) : session_(std::move(session)) {}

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
