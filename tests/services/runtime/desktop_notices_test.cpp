// Desktop notices: hook notices reach the desktop shell, and a shell that
// fails or is missing never reaches the caller.

#include "services/runtime/desktop_notices.h"

#include <gtest/gtest.h>

#include "core/tools/tool_hook.h"
#include "support/recording_desktop_shell.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::pumpUntil;
using test::RecordingDesktopShell;

TEST(DesktopNoticesTest, HookNoticesBecomeDesktopNotifications) {
  auto shell = std::make_shared<RecordingDesktopShell>();
  const HookNoticeCallback callback = hookNoticeCallback(shell);
  callback(HookNotice{u"格式化完成"_s, u"改了 3 个文件"_s});
  // The callback returns nothing to wait on, so the event loop is turned until the notice arrives.
  // The size check also guards the index 0 read below.
  ASSERT_TRUE(pumpUntil([&] { return shell->notifications.size() == 1; }));
  EXPECT_EQ(shell->notifications[0], (QPair<QString, QString>{u"格式化完成"_s, u"改了 3 个文件"_s}));
}

TEST(DesktopNoticesTest, AFailingOrMissingShellStaysQuiet) {
  auto shell = std::make_shared<RecordingDesktopShell>();
  shell->failing = true;
  showDesktopNotification(shell, u"后台任务完成了"_s, u"make test。点开看输出。"_s);
  // asked counts the attempt even when the shell fails, so the empty list below means a refused
  // notice and not one still on its way.
  ASSERT_TRUE(pumpUntil([&] { return shell->asked == 1; }));
  EXPECT_TRUE(shell->notifications.isEmpty());

  const HookNoticeCallback none = hookNoticeCallback(nullptr);
  none(HookNotice{u"格式化完成"_s, u"改了 3 个文件"_s});
  // Lets the loop turn so that work queued by the callback without a shell would surface here.
  test::pump(20);
}

}  // namespace
}  // namespace q7
