// clipboard_read and clipboard_write against the X clipboard as another
// program sees it (xclip), through the Linux desktop host.

#include <gtest/gtest.h>

#include <QTemporaryDir>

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
  ::kill(pid_t(xclip.processId()), SIGTERM);
  xclip.waitForFinished(3000);
}

}  // namespace
}  // namespace q7
