/*
 * Wraps the shell's awaitable call in a coroutine that swallows exceptions and starts it detached;
 * hook notices take the same path.
 */
#include "services/runtime/desktop_notices.h"

#include "core/desktop/desktop_shell.h"
#include "core/tools/tool_hook.h"
#include "core/util/detached.h"

namespace q7 {

namespace {

// Taken by value, so the coroutine frame owns the shell and both texts after the caller has
// returned.
QCoro::Task<> notifyQuietly(std::shared_ptr<DesktopShell> shell, QString title, QString body) {
  try {
    QCoro::Task<bool> showing = shell->showNotification(title, body);
    co_await showing;
  } catch (...) {
  }
}

}  // namespace

void showDesktopNotification(std::shared_ptr<DesktopShell> shell, QString title, QString body) {
  if (!shell) return;
  runDetached(notifyQuietly(std::move(shell), std::move(title), std::move(body)));
}

HookNoticeCallback hookNoticeCallback(std::shared_ptr<DesktopShell> shell) {
  return [shell](HookNotice notice) { showDesktopNotification(shell, notice.title, notice.body); };
}

}  // namespace q7
