#pragma once
// The tools through which the model uses the browser: seven page tools for
// every driver, and the login window, status and log-out of the desktop
// browser. They run on the session context's driver, the runtime's one.
//
// `browserTools(driver)` (`core/tools/builtin/browser_tools`): the seven page
// tools for every driver, then browser_login, browser_status and browser_logout
// for a driver with a login window. They run on the context's driver; the one
// they are built with serves the approval rule.
//
// `BrowserTool::withDriver` warms the browser up when it is not available and
// turns a `BrowserException` into a failed result with its sentence (argument
// errors go on to the registry, anything else reads "浏览器操作失败：…"); `withResult`
// calls the driver without starting it. Every page tool but the screenshot
// answers a lead and a fresh snapshot, with {"url"} as data; the screenshot
// travels only in the data, never to the model.
//
// The write rule (`writeApprovalReason`) asks before a click or a typing only
// on the desktop browser's persistent profile, outside the listed domains (a
// host equal to an entry or ending in "." and the entry), judged on the last
// recorded address.

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "core/browser/browser_driver.h"
#include "core/tools/q7_tool.h"

namespace q7 {

class BrowserTool : public Q7Tool {
 public:
  // driver: the one the approval rule judges; calls use the context's.
  explicit BrowserTool(std::shared_ptr<BrowserDriver> driver = nullptr) : driver_(std::move(driver)) {}

  const std::shared_ptr<BrowserDriver> &driver() const { return driver_; }

  // Not coroutines themselves: they hand the driver to coroutines that own
  // their copies.
  using PageAction = std::function<QCoro::Task<ToolResult>(std::shared_ptr<BrowserDriver>)>;
  using TextCall = std::function<QCoro::Task<QString>(std::shared_ptr<BrowserDriver>)>;

  // A page action: starts the browser when it is not up, then runs action;
  // the driver's failures become failed results, argument errors go on to
  // the registry.
  static QCoro::Task<ToolResult> withDriver(std::shared_ptr<ToolContext> context, PageAction action);
  // A call that answers a text (login, status, log-out): the browser is
  // neither started nor checked.
  static QCoro::Task<ToolResult> withResult(std::shared_ptr<ToolContext> context, TextCall call);

  // Why a click or a typing needs the user's approval, or nothing: only on
  // the desktop browser's persistent profile, outside the sites the user
  // lets it operate on its own. verb names the action ("点击").
  static std::optional<QString> writeApprovalReason(const std::shared_ptr<BrowserDriver> &driver,
                                                    const QString &verb);

 private:
  std::shared_ptr<BrowserDriver> driver_;
};

class BrowserOpenTool final : public BrowserTool {
 public:
  using BrowserTool::BrowserTool;
  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;
};

class BrowserSnapshotTool final : public BrowserTool {
 public:
  using BrowserTool::BrowserTool;
  QString name() const override;
  QString description() const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;
};

class BrowserClickTool final : public BrowserTool {
 public:
  using BrowserTool::BrowserTool;
  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;
  std::optional<QString> riskReason(const Json &arguments) const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;
};

class BrowserTypeTool final : public BrowserTool {
 public:
  using BrowserTool::BrowserTool;
  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;
  std::optional<QString> riskReason(const Json &arguments) const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;
};

class BrowserScrollTool final : public BrowserTool {
 public:
  using BrowserTool::BrowserTool;
  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;

  // "direction": down when not given; otherwise one of the four names in
  // any case. Throws ToolInputException quoting anything else.
  static ScrollDirection parseDirection(const Json &arguments);
};

class BrowserScreenshotTool final : public BrowserTool {
 public:
  using BrowserTool::BrowserTool;
  QString name() const override;
  QString description() const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;
};

class BrowserBackTool final : public BrowserTool {
 public:
  using BrowserTool::BrowserTool;
  QString name() const override;
  QString description() const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;
};

class BrowserLoginTool final : public BrowserTool {
 public:
  using BrowserTool::BrowserTool;
  QString name() const override;
  QString description() const override;
  Json inputSchema() const override;
  QString approvalText(const Json &arguments) const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;
};

class BrowserStatusTool final : public BrowserTool {
 public:
  using BrowserTool::BrowserTool;
  QString name() const override;
  QString description() const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;

  // The five lines the model reads.
  static QString statusText(const BrowserSessionStatus &status);
};

class BrowserLogoutTool final : public BrowserTool {
 public:
  using BrowserTool::BrowserTool;
  QString name() const override;
  QString description() const override;
  QString approvalText(const Json &arguments) const override;
  QCoro::Task<ToolResult> call(Json arguments, std::shared_ptr<ToolContext> context) override;
};

// The page tools in the order browser_open, browser_snapshot,
// browser_click, browser_type, browser_scroll, browser_screenshot,
// browser_back; then browser_login, browser_status and browser_logout for
// a driver with a login window of its own.
QList<std::shared_ptr<Q7Tool>> browserTools(const std::shared_ptr<BrowserDriver> &driver);

}  // namespace q7
