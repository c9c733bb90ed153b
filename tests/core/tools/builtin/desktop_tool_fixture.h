#pragma once
// The desktop tools over a real desktop session and driver whose channel is
// a scripted host that records every call; a registry that approves every
// call and keeps the reasons it was shown.

#include <QStringList>

#include "core/desktop/desktop_session.h"
#include "core/tools/builtin/desktop_tools.h"
#include "core/tools/tool_registry.h"
#include "services/desktop/windows_desktop_driver.h"
#include "support/desktop_fixtures.h"
#include "support/fake_desktop_host.h"
#include "support/wait.h"

namespace q7::test {

struct DesktopToolBench {
  // A screen of that size at (0, 0); captures, cursor moves, input and an
  // empty recognition answer are scripted.
  explicit DesktopToolBench(qint64 screenWidth = 1600, qint64 screenHeight = 900) {
    host->reply(QStringLiteral("capture"), captureReply(screenWidth, screenHeight));
    host->reply(QStringLiteral("screenRect"), withRect({}, 0, 0, screenWidth, screenHeight));
    host->reply(QStringLiteral("setCursor"), QVariant(true));
    host->reply(QStringLiteral("send"), i64(1));
    host->reply(QStringLiteral("ocr"), okWith(QStringLiteral("lines"), {}));
    for (const std::shared_ptr<Q7Tool> &tool : desktopTools(session)) registry.registerTool(tool);
  }

  ToolResult invoke(const QString &name, Json arguments) {
    ToolContext::Services services;
    services.desktop = session;
    services.askApproval = [this](ToolApprovalRequest request) { return approve(this, std::move(request)); };
    auto context = std::make_shared<ToolContext>(std::move(services));
    return await(registry.invoke(ToolCall{QStringLiteral("call_1"), name, std::move(arguments)}, context)).result;
  }

  // The records sent with "send", one batch each.
  QList<QByteArray> sent() const {
    QList<QByteArray> out;
    for (const auto &call : host->callsOf(QStringLiteral("send"))) out << call.argument.toByteArray();
    return out;
  }

  std::shared_ptr<FakeDesktopHost> host = std::make_shared<FakeDesktopHost>();
  std::shared_ptr<DesktopSession> session =
      std::make_shared<DesktopSession>(std::make_shared<WindowsDesktopDriver>(host));
  ToolRegistry registry;
  QStringList reasons;

 private:
  static QCoro::Task<ToolApprovalDecision> approve(DesktopToolBench *bench, ToolApprovalRequest request) {
    bench->reasons << request.reason;
    ToolApprovalDecision decision;
    decision.outcome = ApprovalOutcome::approved;
    co_return decision;
  }
};

}  // namespace q7::test
