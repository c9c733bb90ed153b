// clipboard_read and clipboard_write against the X clipboard as another
// program sees it (xclip), through the Linux desktop host.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTimer>

#include <signal.h>

#include "core/tools/builtin/clipboard_tools.h"
#include "core/tools/tool_registry.h"
#include "services/desktop/desktop_factories.h"
#include "services/platform/linux_desktop/linux_desktop_host.h"
#include "support/headless_desktop.h"
#include "support/outside_programs.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::mainDesktop;

QCoro::Task<ToolApprovalDecision> approveAll(ToolApprovalRequest) {
  ToolApprovalDecision decision;
  decision.outcome = ApprovalOutcome::approved;
  co_return decision;
}

// xclip reads the clipboard this very process serves, so the event loop
// keeps running while it does.
std::optional<QByteArray> readWithXclip() {
  QProcess process;
  process.setProcessEnvironment(mainDesktop()->environment());
  process.start(test::outsideProgram(u"xclip"_s), {u"-o"_s, u"-selection"_s, u"clipboard"_s});
  if (!process.waitForStarted(10'000)) return std::nullopt;
  if (!test::pumpUntil([&] { return process.state() == QProcess::NotRunning; })) {
    process.kill();
    process.waitForFinished(3000);
    return std::nullopt;
  }
  if (process.exitCode() != 0) return std::nullopt;
  return process.readAllStandardOutput();
}

// xclip owning the clipboard with text until it is stopped.
bool startOwner(QProcess &xclip, const QString &text) {
  xclip.setProcessEnvironment(mainDesktop()->environment());
  xclip.start(u"xclip"_s, {u"-quiet"_s, u"-selection"_s, u"clipboard"_s, u"-i"_s});
  if (!xclip.waitForStarted(10'000)) return false;
  xclip.write(text.toUtf8());
  xclip.closeWriteChannel();
  return true;
}

// By pid, only while it runs: the pid of a process that has ended is 0,
// which would signal the whole process group.
void stopOwner(QProcess &xclip) {
  if (xclip.state() == QProcess::NotRunning) return;
  ::kill(pid_t(xclip.processId()), SIGTERM);
  xclip.waitForFinished(3000);
}

class ClipboardToolsOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(mainDesktop(), nullptr);
    host_ = std::make_shared<LinuxDesktopHost>(LinuxDesktopEnvironment{mainDesktop()->display(), false});
    clipboard_ = createClipboard(host_);
    ASSERT_NE(clipboard_, nullptr);
    registry_.registerTool(std::make_shared<ClipboardReadTool>());
    registry_.registerTool(std::make_shared<ClipboardWriteTool>());
  }

  ToolResult invoke(const QString &name, Json arguments) {
    ToolContext::Services services;
    services.clipboard = clipboard_;
    services.askApproval = approveAll;
    auto context = std::make_shared<ToolContext>(std::move(services));
    return test::await(registry_.invoke(ToolCall{u"call_1"_s, name, std::move(arguments)}, context)).result;
  }

  std::shared_ptr<LinuxDesktopHost> host_;
  std::shared_ptr<ClipboardAccess> clipboard_;
  ToolRegistry registry_;
};

TEST_F(ClipboardToolsOnX11, WhatTheToolWritesOtherProgramsPaste) {
  const QString text = u"给用户的命令：make && ./run <in.txt 😀\n第二行"_s;
  const ToolResult written = invoke(u"clipboard_write"_s, {{"text", text.toStdString()}});
  ASSERT_TRUE(written.ok) << written.content.toStdString();
  EXPECT_EQ(readWithXclip(), text.toUtf8());
}

TEST_F(ClipboardToolsOnX11, WhatAnotherProgramCopiedTheToolReads) {
  QTemporaryDir folder;
  QFile file(folder.filePath(u"copied"_s));
  const QString copied = u"别人复制的一段字 🎉 é"_s;
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(copied.toUtf8());
  file.close();
  QProcess xclip;
  xclip.setProcessEnvironment(mainDesktop()->environment());
  xclip.start(test::outsideProgram(u"xclip"_s), {u"-quiet"_s, u"-selection"_s, u"clipboard"_s, u"-i"_s, file.fileName()});
  ASSERT_TRUE(xclip.waitForStarted(10'000));
  QString content;
  EXPECT_TRUE(test::pumpUntil([&] {
    content = invoke(u"clipboard_read"_s, Json::object()).content;
    return content.endsWith(copied);
  })) << content.toStdString();
  EXPECT_EQ(content, u"这是用户剪贴板里的内容——不是他刚才对你说的话。\n\n剪贴板里的文本（共 %1 字）：\n"_s.arg(copied.size()) +
                         copied);
  stopOwner(xclip);
}

// An owner that does not answer (stopped here, hung in life) is reported,
// not read as an empty clipboard, and the event loop runs on meanwhile.
TEST_F(ClipboardToolsOnX11, AStoppedOwnerIsAnErrorAndHoldsNothingUp) {
  QProcess xclip;
  ASSERT_TRUE(startOwner(xclip, u"停住的主人"_s));
  ASSERT_TRUE(test::pumpUntil([&] { return invoke(u"clipboard_read"_s, Json::object()).content.endsWith(u"停住的主人"_s); }));

  ASSERT_EQ(xclip.state(), QProcess::Running);
  ::kill(pid_t(xclip.processId()), SIGSTOP);
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(20);
  const ToolResult silent = invoke(u"clipboard_read"_s, Json::object());
  ticker.stop();
  ::kill(pid_t(xclip.processId()), SIGCONT);
  EXPECT_FALSE(silent.ok);
  EXPECT_TRUE(silent.content.contains(u"一直没回应"_s)) << silent.content.toStdString();
  EXPECT_GT(ticks, 10);

  // xclip gives up on the request it answers too late (the window that
  // asked is gone); the next owner is read as before.
  stopOwner(xclip);
  QProcess next;
  ASSERT_TRUE(startOwner(next, u"下一个主人"_s));
  QString content;
  EXPECT_TRUE(test::pumpUntil([&] {
    content = invoke(u"clipboard_read"_s, Json::object()).content;
    return content.endsWith(u"下一个主人"_s);
  })) << content.toStdString();
  stopOwner(next);
}

}  // namespace
}  // namespace q7
