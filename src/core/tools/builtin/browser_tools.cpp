/*
 * Lets the model work a web page through a shared browser driver. Each tool checks its arguments,
 * wraps its step in a callback and passes it to withDriver or withResult. The first is for page
 * steps and warms the driver up if needed; the second is for login, status and logout, whose plain
 * text becomes the result. Both turn browser errors into failure results but let argument errors
 * through. Steps that open, change or leave a page end with a fresh snapshot, so the model gets
 * the new state in the same answer.
 */
#include "core/tools/builtin/browser_tools.h"

#include <exception>

#include "core/browser/browser_exception.h"
#include "core/tools/tool_context.h"
#include "core/util/text.h"

using namespace Qt::StringLiterals;

namespace q7 {

namespace {

Json property(const QString &description) { return Json{{"type", "string"}, {"description", toStd(description)}}; }

// The "required" key is left out altogether when no name is given, as for the scroll and login
// tools, whose arguments are all optional.
Json objectSchema(Json properties, std::initializer_list<const char *> required) {
  Json schema{{"type", "object"}, {"properties", std::move(properties)}};
  if (required.size() > 0) {
    Json names = Json::array();
    for (const char *name : required) names.push_back(name);
    schema["required"] = std::move(names);
  }
  return schema;
}

// Only lower-case schemes: the model is told to give a full address, and
// anything else (a bare host, "file:", "javascript:") is no web page.
QString requireWebAddress(const QString &url) {
  if (!url.startsWith(u"http://"_s) && !url.startsWith(u"https://"_s))
    throw ToolInputException(u"网址必须以 http:// 或 https:// 开头"_s);
  return url;
}

// Last step of the page actions below. The driver and the texts are taken by value, here and in
// those actions, so the coroutine's own copies outlive each suspension. The lead goes before the
// page text, while the address travels separately in the data.
QCoro::Task<ToolResult> snapshotResult(std::shared_ptr<BrowserDriver> driver, QString lead) {
  const BrowserSnapshot snapshot = co_await driver->snapshot();
  co_return ToolResult::success(lead + snapshot.toModelText(), Json{{"url", toStd(snapshot.url)}});
}

QCoro::Task<ToolResult> openPage(std::shared_ptr<BrowserDriver> driver, QString url) {
  co_await driver->open(url);
  ToolResult result = co_await snapshotResult(driver, u"已打开。\n\n"_s);
  co_return result;
}

QCoro::Task<ToolResult> clickElement(std::shared_ptr<BrowserDriver> driver, QString ref) {
  // The click has to finish before the snapshot is taken, or the result would describe the page as
  // it was before.
  co_await driver->click(ref);
  ToolResult result = co_await snapshotResult(driver, u"点完了。页面现在是：\n\n"_s);
  co_return result;
}

QCoro::Task<ToolResult> typeText(std::shared_ptr<BrowserDriver> driver, QString ref, QString text) {
  co_await driver->type(ref, text);
  ToolResult result = co_await snapshotResult(driver, u"已填入 \""_s + text + u"\"。页面现在是：\n\n"_s);
  co_return result;
}

QCoro::Task<ToolResult> scrollPage(std::shared_ptr<BrowserDriver> driver, ScrollDirection direction) {
  co_await driver->scroll(direction);
  ToolResult result = co_await snapshotResult(driver, u"滚完了。页面现在是：\n\n"_s);
  co_return result;
}

QCoro::Task<ToolResult> goBack(std::shared_ptr<BrowserDriver> driver) {
  co_await driver->back();
  ToolResult result = co_await snapshotResult(driver, u"退回来了。现在是：\n\n"_s);
  co_return result;
}

QCoro::Task<ToolResult> takeScreenshot(std::shared_ptr<BrowserDriver> driver) {
  const QByteArray png = co_await driver->screenshot();
  // An empty picture is reported as a failure, so the user is never told that a screenshot is on
  // show when there is none.
  if (png.isEmpty())
    co_return ToolResult::failure(u"截图没截到内容。等页面画出来再试一次；一直这样就用 browser_snapshot 看结构。"_s);
  // The picture is for the user: it travels in the data, never to the model.
  co_return ToolResult::success(u"截图好了，已经显示给用户。"_s,
                                Json{{"image_base64", png.toBase64().toStdString()}, {"mime", "image/png"}});
}

QCoro::Task<QString> statusLines(std::shared_ptr<BrowserDriver> driver) {
  const BrowserSessionStatus status = co_await driver->status();
  co_return BrowserStatusTool::statusText(status);
}

// Runs one page step on the context's browser. Whatever goes wrong in the step becomes a failure
// text for the model, except a ToolInputException, which goes on to the caller.
QCoro::Task<ToolResult> runPageAction(std::shared_ptr<ToolContext> context, BrowserTool::PageAction action) {
  const std::shared_ptr<BrowserDriver> driver = context->browser();
  // Warming up is tried just when the driver is not available yet. The next line asks again, since
  // the warm-up may not have helped.
  if (driver && !driver->available()) co_await driver->warmUp();
  if (!driver || !driver->available()) {
    // The driver's own reason goes first; the general text is for a missing driver or one that
    // gives no reason.
    const std::optional<QString> reason = driver ? driver->unavailableReason() : std::nullopt;
    co_return ToolResult::failure(
        reason.value_or(u"浏览器现在用不了。可以改用 http_fetch 抓网页，或者如实告诉用户这件事做不到。"_s));
  }
  std::exception_ptr failure;
  try {
    QCoro::Task<ToolResult> running = action(driver);
    ToolResult result = co_await running;
    co_return result;
  } catch (const BrowserException &refused) {
    co_return ToolResult::failure(refused.message());
  } catch (const ToolInputException &) {
    throw;
  } catch (...) {
    // The exception is kept so that the message can be built after the handler has ended.
    failure = std::current_exception();
  }
  co_return ToolResult::failure(u"浏览器操作失败："_s + exceptionClause(failure));
}

// Unlike runPageAction this neither warms the driver up nor asks whether it is available. Login,
// status and logout therefore reach a driver that cannot run page steps at the moment, and only a
// missing one is refused here.
QCoro::Task<ToolResult> runTextCall(std::shared_ptr<ToolContext> context, BrowserTool::TextCall call) {
  const std::shared_ptr<BrowserDriver> driver = context->browser();
  if (!driver)
    co_return ToolResult::failure(u"浏览器现在用不了。可以改用 http_fetch 抓网页，或者如实告诉用户这件事做不到。"_s);
  std::exception_ptr failure;
  try {
    QCoro::Task<QString> running = call(driver);
    const QString text = co_await running;
    co_return ToolResult::success(text);
  } catch (const BrowserException &refused) {
    co_return ToolResult::failure(refused.message());
  } catch (const ToolInputException &) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  co_return ToolResult::failure(u"浏览器操作失败："_s + exceptionClause(failure));
}

}  // namespace

QCoro::Task<ToolResult> BrowserTool::withDriver(std::shared_ptr<ToolContext> context, PageAction action) {
  return runPageAction(std::move(context), std::move(action));
}

QCoro::Task<ToolResult> BrowserTool::withResult(std::shared_ptr<ToolContext> context, TextCall call) {
  return runTextCall(std::move(context), std::move(call));
}

// Gives the reason to ask the user before a click or a form entry, or none when the step may go
// ahead. It asks only for a persistent profile on a driver with a login window, and not when the
// current host is on the user's list.
std::optional<QString> BrowserTool::writeApprovalReason(const std::shared_ptr<BrowserDriver> &driver,
                                                        const QString &verb) {
  // A throw-away profile carries no login: nothing there can act as the user.
  if (!driver || !driver->hasLoginWindow() || !driver->profilePersistent()) return std::nullopt;
  // The last recorded address: the page is not asked again here.
  const std::optional<QString> host = browserHostOf(driver->lastUrl());
  // Without a host no list entry can match, so the user is asked, and the text speaks of the
  // current page instead.
  if (host) {
    for (const QString &entry : driver->autoOperateDomains()) {
      const QString domain = trim(entry).toLower();
      // A blank entry is skipped: it names no site.
      if (domain.isEmpty()) continue;
      // The dot keeps the match on whole labels: "example.com" covers "example.com" and
      // "shop.example.com" but not "myexample.com".
      if (*host == domain || host->endsWith(u'.' + domain)) return std::nullopt;
    }
  }
  return u"现在用的是持久 profile（带着登录状态），在 "_s + host.value_or(u"当前页面"_s) + u" 上"_s + verb +
         u"可能把内容发出去、提交表单、支付或者改账号设置。这个站点没在「允许自动操作」名单里，所以先让你确认一下。"_s;
}

// browser_open

QString BrowserOpenTool::name() const { return u"browser_open"_s; }

QString BrowserOpenTool::description() const {
  return u"打开一个网址。要点击、翻页，或者内容得靠 JS 渲染才出来的时候用它。打开后必须用 browser_snapshot 看页面内容，不要凭空猜页面上有什么。注意：默认是临时浏览器，**在后台跑，不会弹窗口抢用户的焦点**，也没有用户的登录状态——需要登录的站点打不开，遇到就停下来告诉用户。如果用户在设置里开了持久登录，则可能带着登录态；那种情况下点击、填表这类写操作会先经过审批。"_s;
}

Json BrowserOpenTool::inputSchema() const {
  return objectSchema(Json{{"url", property(u"完整网址，要带 http:// 或 https://"_s)}}, {"url"});
}

QCoro::Task<ToolResult> BrowserOpenTool::call(Json arguments, std::shared_ptr<ToolContext> context) {
  // This function is no coroutine, so a bad address throws straight out of call, before a task
  // exists or the driver is touched.
  const QString url = requireWebAddress(requireString(arguments, "url"));
  // The address is captured by value because the callback may run after this function has
  // returned, once a warm-up is over. The same holds for the captures in the other tools.
  return withDriver(std::move(context), [url](std::shared_ptr<BrowserDriver> driver) { return openPage(std::move(driver), url); });
}

// browser_snapshot

QString BrowserSnapshotTool::name() const { return u"browser_snapshot"_s; }

QString BrowserSnapshotTool::description() const {
  return u"查看当前页面上有什么——标题、可交互元素（带编号）、正文。每次点击或输入之后页面都会变，必须重新 snapshot 拿到最新编号，不能拿旧的编号接着点。页面内嵌的 iframe（登录框、支付框、验证码常见位置）看不到，碰上就停下来问用户。"_s;
}

QCoro::Task<ToolResult> BrowserSnapshotTool::call(Json, std::shared_ptr<ToolContext> context) {
  // The lead is empty, as no action came before that needs reporting.
  return withDriver(std::move(context),
                    [](std::shared_ptr<BrowserDriver> driver) { return snapshotResult(std::move(driver), QString()); });
}

// browser_click

QString BrowserClickTool::name() const { return u"browser_click"_s; }

QString BrowserClickTool::description() const {
  return u"点击页面上的一个元素。ref 必须是最近一次 browser_snapshot 给出的编号。"_s;
}

Json BrowserClickTool::inputSchema() const {
  return objectSchema(Json{{"ref", property(u"元素编号，如 \"3\""_s)}}, {"ref"});
}

// Looks at the tool's own driver(), while call works on the browser of its context. The arguments
// play no part: the decision rests on profile and site, not on the element.
std::optional<QString> BrowserClickTool::riskReason(const Json &) const {
  return writeApprovalReason(driver(), u"点击"_s);
}

QCoro::Task<ToolResult> BrowserClickTool::call(Json arguments, std::shared_ptr<ToolContext> context) {
  const QString ref = requireString(arguments, "ref");
  return withDriver(std::move(context),
                    [ref](std::shared_ptr<BrowserDriver> driver) { return clickElement(std::move(driver), ref); });
}

// browser_type

QString BrowserTypeTool::name() const { return u"browser_type"_s; }

QString BrowserTypeTool::description() const {
  return u"往输入框里填字。ref 必须是最近一次 browser_snapshot 给出的编号。填完页面上的值就变了，返回值里带着新快照，不用再单独 snapshot 一次。"_s;
}

Json BrowserTypeTool::inputSchema() const {
  return objectSchema(Json{{"ref", property(u"输入框编号"_s)}, {"text", property(u"要填的内容"_s)}}, {"ref", "text"});
}

std::optional<QString> BrowserTypeTool::riskReason(const Json &) const {
  return writeApprovalReason(driver(), u"填表"_s);
}

QCoro::Task<ToolResult> BrowserTypeTool::call(Json arguments, std::shared_ptr<ToolContext> context) {
  const QString ref = requireString(arguments, "ref");
  const QString text = requireString(arguments, "text");
  // The text is passed on as given and is also quoted in the result, so the model sees what was
  // entered.
  return withDriver(std::move(context), [ref, text](std::shared_ptr<BrowserDriver> driver) {
    return typeText(std::move(driver), ref, text);
  });
}

// browser_scroll

QString BrowserScrollTool::name() const { return u"browser_scroll"_s; }

QString BrowserScrollTool::description() const {
  return u"滚动页面。要找的东西不在快照里，多半是在下面还没加载出来——先滚一屏再看。direction 取 down/up/top/bottom，默认 down。滚完会自动带上新快照。"_s;
}

Json BrowserScrollTool::inputSchema() const {
  Json direction = property(u"往哪滚，默认 down"_s);
  // The schema lists the four words, but parseDirection checks the value again and throws on any
  // other word.
  direction["enum"] = Json::array({"down", "up", "top", "bottom"});
  return objectSchema(Json{{"direction", std::move(direction)}}, {});
}

// Falls back to down when the arguments are no object or the direction is missing or null. Any
// other value has to name a direction.
ScrollDirection BrowserScrollTool::parseDirection(const Json &arguments) {
  if (!arguments.is_object()) return ScrollDirection::down;
  const auto it = arguments.find("direction");
  // A null is how many models leave an optional argument out.
  if (it == arguments.end() || it->is_null()) return ScrollDirection::down;
  const QString given = jsonStringForm(*it);
  // Case and outer blanks are ignored, so " UP " is looked up as "up"; the error below quotes the
  // value as it was given.
  if (const std::optional<ScrollDirection> direction = parseScrollDirection(trim(given).toLower())) return *direction;
  throw ToolInputException(u"direction 只能是 down / up / top / bottom，收到的是 \""_s + given + u"\""_s);
}

QCoro::Task<ToolResult> BrowserScrollTool::call(Json arguments, std::shared_ptr<ToolContext> context) {
  const ScrollDirection direction = parseDirection(arguments);
  return withDriver(std::move(context), [direction](std::shared_ptr<BrowserDriver> driver) {
    return scrollPage(std::move(driver), direction);
  });
}

// browser_screenshot

QString BrowserScreenshotTool::name() const { return u"browser_screenshot"_s; }

QString BrowserScreenshotTool::description() const {
  return u"给当前页面截个图，显示给用户看。用来确认某一步操作的效果。不是每个平台都支持——不支持时会明确告诉你，那就改用 browser_snapshot。"_s;
}

QCoro::Task<ToolResult> BrowserScreenshotTool::call(Json, std::shared_ptr<ToolContext> context) {
  // The result carries no page text, so the model needs a snapshot to learn what is on the page.
  return withDriver(std::move(context),
                    [](std::shared_ptr<BrowserDriver> driver) { return takeScreenshot(std::move(driver)); });
}

// browser_back

QString BrowserBackTool::name() const { return u"browser_back"_s; }

QString BrowserBackTool::description() const { return u"返回上一页。"_s; }

QCoro::Task<ToolResult> BrowserBackTool::call(Json, std::shared_ptr<ToolContext> context) {
  return withDriver(std::move(context), [](std::shared_ptr<BrowserDriver> driver) { return goBack(std::move(driver)); });
}

// browser_login

QString BrowserLoginTool::name() const { return u"browser_login"_s; }

QString BrowserLoginTool::description() const {
  return u"打开一个**看得见**的登录窗口，让用户自己扫码或输密码。你没配持久 profile 的话会自动切成持久，并告诉你。窗口开着期间你不能操作它（browser_open/click 都会被拒绝），也不要替用户填账号密码。用户说登录完了之后，用 done=true 再调一次，把窗口正常关掉；之后 browser_open 就会带着同一份登录状态在后台跑。"_s;
}

Json BrowserLoginTool::inputSchema() const {
  // "done" is written out by hand because property makes string arguments only.
  return objectSchema(Json{{"url", property(u"可选：登录窗口一开始打开哪个网址，默认空白页"_s)},
                           {"done", Json{{"type", "boolean"}, {"description", "用户已经登录完了：正常关闭登录窗口"}}}},
                      {});
}

QString BrowserLoginTool::approvalText(const Json &arguments) const {
  // Reads the same flag with the same default as call, so the question the user confirms matches
  // what is then done.
  if (optionalBool(arguments, "done", false)) return u"要关闭登录窗口。确认你已经在这个窗口里登录完了？"_s;
  return u"要打开一个看得见的浏览器登录窗口，让你自己扫码或输密码。打开之后 agent 不能操作这个窗口。"_s;
}

QCoro::Task<ToolResult> BrowserLoginTool::call(Json arguments, std::shared_ptr<ToolContext> context) {
  // Closing comes first: with done set, a url in the same call is neither checked nor used.
  if (optionalBool(arguments, "done", false))
    return withResult(std::move(context), [](std::shared_ptr<BrowserDriver> driver) { return driver->finishLogin(); });
  std::optional<QString> url = optionalString(arguments, "url");
  // Called for its check alone: a bad address throws here, before any window is opened. Without a
  // url the driver gets none and no check is made.
  if (url) requireWebAddress(*url);
  return withResult(std::move(context),
                    [url](std::shared_ptr<BrowserDriver> driver) { return driver->login(url); });
}

// browser_status

QString BrowserStatusTool::name() const { return u"browser_status"_s; }

QString BrowserStatusTool::description() const {
  return u"看浏览器现在是什么状态：临时还是持久 profile、有没有登录痕迹、是不是无头、当前页面地址。排查\"为什么它还是没登录\"的时候先用这个。只报事实，不读 cookie 内容。"_s;
}

// Builds the report from the status alone, one line for each of its five facts, with a fallback
// wording where a path or an address is missing.
QString BrowserStatusTool::statusText(const BrowserSessionStatus &status) {
  const bool persistent = status.mode == BrowserProfileMode::persistent;
  QString instance;
  // The order matters: a browser that is not running is reported as such whatever the other flags
  // say, and an open login window goes before the headless flag.
  if (!status.running) instance = u"没在跑"_s;
  else if (status.loginWindowOpen) instance = u"有头登录窗口（等用户操作）"_s;
  else if (status.headless) instance = u"后台无头（headless）"_s;
  else instance = u"有头"_s;
  const QStringList lines{
      u"模式："_s + (persistent ? u"持久（保留登录）"_s : u"临时（用完即删）"_s),
      u"持久 profile："_s + (status.persistentProfilePath.isEmpty() ? u"查不到路径"_s : status.persistentProfilePath),
      u"登录痕迹："_s + (status.hasCookies ? u"有（Cookies 文件非空）"_s : u"没有（没见过非空的 Cookies 文件）"_s),
      u"当前实例："_s + instance,
      u"当前页面："_s + status.currentUrl.value_or(u"还没导航过"_s),
  };
  return lines.join(u'\n');
}

QCoro::Task<ToolResult> BrowserStatusTool::call(Json, std::shared_ptr<ToolContext> context) {
  return withResult(std::move(context), [](std::shared_ptr<BrowserDriver> driver) { return statusLines(std::move(driver)); });
}

// browser_logout

QString BrowserLogoutTool::name() const { return u"browser_logout"_s; }

QString BrowserLogoutTool::description() const {
  return u"清除浏览器的持久登录状态（删掉持久 profile 目录）。浏览器或登录窗口开着的时候会被拒绝，先关掉。清完所有站点都要重新登录。"_s;
}

// The arguments are ignored: logging out covers every site, so there is nothing to choose.
QString BrowserLogoutTool::approvalText(const Json &) const {
  return u"要清除浏览器保存的登录状态（删掉持久 profile 目录）。清完所有站点都得重新登录，这个操作撤销不了。"_s;
}

QCoro::Task<ToolResult> BrowserLogoutTool::call(Json, std::shared_ptr<ToolContext> context) {
  return withResult(std::move(context), [](std::shared_ptr<BrowserDriver> driver) { return driver->logout(); });
}

// Seven tools are always made, even without a driver, whose absence then shows up as a failure on
// each call. A driver with a login window adds three more, which makes ten.
QList<std::shared_ptr<Q7Tool>> browserTools(const std::shared_ptr<BrowserDriver> &driver) {
  QList<std::shared_ptr<Q7Tool>> tools{
      std::make_shared<BrowserOpenTool>(driver),       std::make_shared<BrowserSnapshotTool>(),
      std::make_shared<BrowserClickTool>(driver),      std::make_shared<BrowserTypeTool>(driver),
      std::make_shared<BrowserScrollTool>(),           std::make_shared<BrowserScreenshotTool>(),
      std::make_shared<BrowserBackTool>(),
  };
  if (driver && driver->hasLoginWindow()) {
    tools << std::make_shared<BrowserLoginTool>(driver) << std::make_shared<BrowserStatusTool>(driver)
          << std::make_shared<BrowserLogoutTool>(driver);
  }
  return tools;
}

}  // namespace q7
