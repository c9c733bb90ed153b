#include "core/tools/builtin/browser_tools.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>

#include <functional>

#include "core/browser/browser_exception.h"
#include "core/tools/tool_context.h"
#include "services/browser/driver_harness.h"
#include "support/scripted_http_server.h"
#include "support/wait.h"
#include "support/xvfb.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

// A driver that answers from fields; stands in for the web-view driver
// (no login window) or for the desktop one's approval facts.
class StandInDriver final : public BrowserDriver {
 public:
  // With a login window the tool list also holds browser_login, browser_status and browser_logout.
  bool loginWindow = false;
  bool persistent = false;
  std::optional<QString> url;
  QStringList domains;
  bool up = true;
  // Handed out only while up is false; may be unset even then, which tests the tools' fallback
  // text.
  std::optional<QString> reason;
  // Shows whether a tool got as far as preparing the browser.
  int warmUps = 0;
  // What the page operations do; succeeds when empty.
  std::function<void()> act;

  bool available() const override { return up; }
  std::optional<QString> unavailableReason() const override { return up ? std::nullopt : reason; }
  QCoro::Task<> warmUp() override {
    ++warmUps;
    co_return;
  }
  QCoro::Task<> open(QString) override { return run(); }
  // Calls act itself instead of going through run(), because it has a page to return.
  QCoro::Task<BrowserSnapshot> snapshot() override {
    if (act) act();
    co_return BrowserSnapshot{u"https://a.example/"_s, u"A"_s, {}, {}, {}};
  }
  QCoro::Task<> click(QString) override { return run(); }
  QCoro::Task<> type(QString, QString) override { return run(); }
  QCoro::Task<> scroll(ScrollDirection) override { return run(); }
  // No bytes at all, which the screenshot tool has to treat as a failure.
  QCoro::Task<QByteArray> screenshot() override { co_return QByteArray(); }
  QCoro::Task<> back() override { return run(); }
  QCoro::Task<> reload() override { co_return; }
  QCoro::Task<> dispose() override { co_return; }
  QStringList autoOperateDomains() const override { return domains; }
  bool hasLoginWindow() const override { return loginWindow; }
  bool profilePersistent() const override { return persistent; }
  std::optional<QString> lastUrl() const override { return url; }

 private:
  // An exception from act is kept in the task and comes out where the tool awaits it, as it would
  // from a real page operation.
  QCoro::Task<> run() {
    if (act) act();
    co_return;
  }
};

// The driver may be null; that gives a context without a browser.
std::shared_ptr<ToolContext> contextFor(std::shared_ptr<BrowserDriver> driver) {
  return std::make_shared<ToolContext>(ToolContext::Services{.browser = std::move(driver)});
}

std::shared_ptr<Q7Tool> toolNamed(const QList<std::shared_ptr<Q7Tool>> &tools, const QString &name) {
  for (const auto &tool : tools)
    if (tool->name() == name) return tool;
  ADD_FAILURE() << "no tool " << name.toStdString();
  return nullptr;
}

// Runs the event loop until the tool's task ends. An exception from the tool comes out of this
// call.
ToolResult callTool(const std::shared_ptr<Q7Tool> &tool, Json arguments, std::shared_ptr<ToolContext> context) {
  return test::await(tool->call(std::move(arguments), std::move(context)));
}

// The argument error a call raised, or "" when it raised none.
QString inputErrorOf(const std::shared_ptr<Q7Tool> &tool, Json arguments, std::shared_ptr<ToolContext> context) {
  try {
    // The result is dropped: a failed result is not an argument error and still gives an empty
    // string. Other exceptions pass through and fail the test.
    callTool(tool, std::move(arguments), std::move(context));
  } catch (const ToolInputException &e) {
    return e.message();
  }
  return QString();
}

// Keeps the order of the tools, so comparing the names checks the order too.
QStringList namesOf(const QList<std::shared_ptr<Q7Tool>> &tools) {
  QStringList names;
  for (const auto &tool : tools) names << tool->name();
  return names;
}

// The tools every driver gets, in the order in which browserTools() lists them. A desktop driver's
// login tools follow after these.
const QStringList kPageTools{u"browser_open"_s,   u"browser_snapshot"_s,   u"browser_click"_s, u"browser_type"_s,
                             u"browser_scroll"_s, u"browser_screenshot"_s, u"browser_back"_s};

TEST(BrowserTools, TheWebViewDriverGetsOnlyThePageTools) {
  auto webView = std::make_shared<StandInDriver>();
  EXPECT_EQ(namesOf(browserTools(webView)), kPageTools);
  for (const auto &tool : browserTools(webView)) {
    SCOPED_TRACE(tool->name().toStdString());
    // Looking counts as an action here: the snapshot and screenshot tools are not read-only
    // either.
    EXPECT_FALSE(tool->readOnly());
    EXPECT_FALSE(tool->audited());
  }
}

// A question is asked when three things hold: the driver has a login window, its profile is
// persistent, and the current host is not covered by the listed domains.
TEST(BrowserTools, WriteRuleAsksOnlyOnThePersistentProfileOutsideListedSites) {
  const QString verb = u"点击"_s;
  // Builds the expected question around the host, or around the words used when no page is open.
  const auto asked = [&](const QString &where) {
    return u"现在用的是持久 profile（带着登录状态），在 "_s + where +
           u" 上点击可能把内容发出去、提交表单、支付或者改账号设置。这个站点没在「允许自动操作」名单里，所以先让你确认一下。"_s;
  };
  const struct {
    const char *name;
    bool loginWindow;
    bool persistent;
    // Only the host matters: in the exact-match case the port 8443, the path and the capitals make
    // no difference.
    std::optional<QString> url;
    // An entry covers its own host and the names below it. With example.com listed,
    // pay.shop.example.com passes and notexample.com does not, because a dot has to come before
    // the entry. The rule does not work upwards: shop.example.com does not cover example.com.
    // Blanks around an entry are ignored, and a blank entry matches nothing.
    QStringList domains;
    // nullopt means that the tool may run without asking.
    std::optional<QString> reason;
  } cases[] = {
      {"throw-away profile", true, false, u"https://shop.example.com/"_s, {}, std::nullopt},
      {"web view", false, true, u"https://shop.example.com/"_s, {}, std::nullopt},
      {"exact match", true, true, u"https://Example.COM:8443/cart"_s, {u" example.com "_s}, std::nullopt},
      {"subdomain", true, true, u"https://pay.shop.example.com/"_s, {u"EXAMPLE.com"_s}, std::nullopt},
      {"same letters, no dot", true, true, u"https://notexample.com/"_s, {u"example.com"_s},
       asked(u"notexample.com"_s)},
      {"parent of a listed one", true, true, u"https://example.com/"_s, {u"shop.example.com"_s},
       asked(u"example.com"_s)},
      {"blank entries skipped", true, true, u"https://example.com/"_s, {u""_s, u"  "_s}, asked(u"example.com"_s)},
      {"no page yet", true, true, std::nullopt, {u"example.com"_s}, asked(u"当前页面"_s)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto driver = std::make_shared<StandInDriver>();
    driver->loginWindow = c.loginWindow;
    driver->persistent = c.persistent;
    driver->url = c.url;
    driver->domains = c.domains;
    // The shared rule and the click tool must give the same text, which is why the verb above is
    // the one for clicking.
    EXPECT_EQ(BrowserTool::writeApprovalReason(driver, verb), c.reason);
    const auto tools = browserTools(driver);
    EXPECT_EQ(toolNamed(tools, u"browser_click"_s)->approvalReason(Json::object()), c.reason);
    // Typing follows the same rule with a verb of its own, so just the presence of a reason and
    // that phrase are compared.
    const std::optional<QString> typing = toolNamed(tools, u"browser_type"_s)->approvalReason(Json::object());
    EXPECT_EQ(typing.has_value(), c.reason.has_value());
    if (typing) EXPECT_TRUE(typing->contains(u" 上填表可能"_s));
  }
}

TEST(BrowserTools, ArgumentsAreCheckedBeforeTheBrowserIsTouched) {
  auto driver = std::make_shared<StandInDriver>();
  // Needed for browser_login to be in the list.
  driver->loginWindow = true;
  // Makes any page operation fail the test, so the errors below must come from the arguments
  // alone.
  driver->act = [] { ADD_FAILURE() << "the browser was touched"; };
  const auto tools = browserTools(driver);
  const auto context = contextFor(driver);
  const struct {
    const char *tool;
    Json arguments;
    QString error;
  } cases[] = {
      {"browser_open", Json{{"url", "example.com"}}, u"网址必须以 http:// 或 https:// 开头"_s},
      {"browser_open", Json{{"url", "HTTPS://example.com"}}, u"网址必须以 http:// 或 https:// 开头"_s},
      {"browser_open", Json::object(), u"缺少必填参数 `url`"_s},
      {"browser_click", Json{{"ref", 3}}, u"缺少必填参数 `ref`"_s},
      {"browser_type", Json{{"ref", "2"}, {"text", "   "}}, u"缺少必填参数 `text`"_s},
      {"browser_scroll", Json{{"direction", "left"}}, u"direction 只能是 down / up / top / bottom，收到的是 \"left\""_s},
      {"browser_scroll", Json{{"direction", 3}}, u"direction 只能是 down / up / top / bottom，收到的是 \"3\""_s},
      {"browser_login", Json{{"url", "example.com/login"}}, u"网址必须以 http:// 或 https:// 开头"_s},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.tool);
    EXPECT_EQ(inputErrorOf(toolNamed(tools, QString::fromUtf8(c.tool)), c.arguments, context), c.error);
  }
  // Not even the warm-up may run for a call whose arguments are wrong.
  EXPECT_EQ(driver->warmUps, 0);

  const struct {
    Json arguments;
    // A missing or null direction means down. Case and surrounding blanks are ignored, so " Top "
    // is top.
    ScrollDirection direction;
  } directions[] = {
      {Json::object(), ScrollDirection::down},
      {Json{{"direction", nullptr}}, ScrollDirection::down},
      {Json{{"direction", "UP"}}, ScrollDirection::up},
      {Json{{"direction", " Top "}}, ScrollDirection::top},
      {Json{{"direction", "bottom"}}, ScrollDirection::bottom},
  };
  for (const auto &d : directions) EXPECT_EQ(BrowserScrollTool::parseDirection(d.arguments), d.direction);
}

// Covers the ways a driver can fail: unavailable with a reason, unavailable without one, absent,
// and throwing in the middle of an operation.
TEST(BrowserTools, DriverFailuresBecomeFailedResults) {
  auto driver = std::make_shared<StandInDriver>();
  const auto snapshot = toolNamed(browserTools(driver), u"browser_snapshot"_s);

  driver->up = false;
  driver->reason = u"这台机器上没找到 Edge 或 Chrome，浏览器功能用不了。"_s;
  EXPECT_EQ(callTool(snapshot, Json::object(), contextFor(driver)),
            ToolResult::failure(u"这台机器上没找到 Edge 或 Chrome，浏览器功能用不了。"_s));
  // The tool warmed the driver up although it turned out to be unavailable.
  EXPECT_EQ(driver->warmUps, 1);
  driver->reason.reset();
  // The fallback text, used both when the driver gives no reason and when the context has no
  // browser. It names http_fetch as another way to go on.
  const ToolResult unexplained =
      ToolResult::failure(u"浏览器现在用不了。可以改用 http_fetch 抓网页，或者如实告诉用户这件事做不到。"_s);
  EXPECT_EQ(callTool(snapshot, Json::object(), contextFor(driver)), unexplained);
  EXPECT_EQ(callTool(snapshot, Json::object(), contextFor(nullptr)), unexplained);

  driver->up = true;
  // The message of a BrowserException is shown as it stands, since it is already worded for the
  // reader.
  driver->act = [] { throw BrowserException(u"浏览器被关掉了。"_s); };
  EXPECT_EQ(callTool(snapshot, Json::object(), contextFor(driver)), ToolResult::failure(u"浏览器被关掉了。"_s));
  // Other exceptions get a prefix that says a browser operation failed, followed by their own
  // text.
  driver->act = [] { throw std::runtime_error("boom"); };
  const ToolResult other = callTool(snapshot, Json::object(), contextFor(driver));
  EXPECT_FALSE(other.ok);
  EXPECT_TRUE(other.content.startsWith(u"浏览器操作失败："_s)) << other.content.toStdString();
  EXPECT_TRUE(other.content.contains(u"boom"_s));
  // An argument error found by the driver is passed on as an exception and not turned into a
  // failed result, just like one found by the tool.
  driver->act = [] { throw ToolInputException(u"坏参数"_s); };
  EXPECT_EQ(inputErrorOf(snapshot, Json::object(), contextFor(driver)), u"坏参数"_s);

  // A driver that gives no picture.
  driver->act = nullptr;
  // The failure names browser_snapshot as the way on.
  EXPECT_EQ(callTool(toolNamed(browserTools(driver), u"browser_screenshot"_s), Json::object(), contextFor(driver)),
            ToolResult::failure(u"截图没截到内容。等页面画出来再试一次；一直这样就用 browser_snapshot 看结构。"_s));
}

// statusText() works from a plain status value, so no browser is needed to check its wording.
TEST(BrowserTools, StatusLines) {
  // A default status stands for a browser that has not run: temporary mode, no profile path, no
  // cookies, no page.
  BrowserSessionStatus idle;
  EXPECT_EQ(BrowserStatusTool::statusText(idle),
            u"模式：临时（用完即删）\n持久 profile：查不到路径\n登录痕迹：没有（没见过非空的 Cookies 文件）\n"
            u"当前实例：没在跑\n当前页面：还没导航过"_s);
  // An open login window is headful too and gets a line of its own, so the flag for it has to be
  // looked at before the plain headful case.
  const struct {
    const char *name;
    bool headless;
    bool loginWindow;
    QString line;
  } instances[] = {
      {"login window", false, true, u"当前实例：有头登录窗口（等用户操作）"_s},
      {"headless", true, false, u"当前实例：后台无头（headless）"_s},
      {"headful", false, false, u"当前实例：有头"_s},
  };
  for (const auto &c : instances) {
    SCOPED_TRACE(c.name);
    BrowserSessionStatus status;
    status.mode = BrowserProfileMode::persistent;
    status.persistentProfilePath = u"/home/u/.local/share/Q7/browser-profile"_s;
    status.hasCookies = true;
    status.running = true;
    status.headless = c.headless;
    status.loginWindowOpen = c.loginWindow;
    status.currentUrl = u"https://a.example/x"_s;
    EXPECT_EQ(BrowserStatusTool::statusText(status),
              u"模式：持久（保留登录）\n持久 profile：/home/u/.local/share/Q7/browser-profile\n"
              u"登录痕迹：有（Cookies 文件非空）\n"_s +
                  c.line + u"\n当前页面：https://a.example/x"_s);
  }
}

// Returns the tool's own words before the page text. The lead may contain "页面现在是：", which does not
// match the searched "页面：". If the marker is missing, indexOf() gives -1 and left(-1) returns the
// whole text, which makes a comparison fail visibly.
QString leadOf(const ToolResult &result) { return result.content.left(result.content.indexOf(u"页面：")); }

// The input becomes number 1 and the button number 2 in a snapshot. A click changes the title to
// "sent", which makes its effect visible, and the tall block gives the page something to scroll.
const char kForm[] =
    "<!doctype html><title>form</title><body><input name=q><button onclick=\"document.title='sent'\">Send</button>"
    "<div style=\"height:5000px\"></div><a href=\"/second\">next</a></body>";

TEST(BrowserTools, PageToolsOnChromium) {
  test::ScriptedHttpServer server;
  server.onPath("/form", test::ScriptedResponse::text(200, kForm, "text/html; charset=utf-8"));
  // The page writes its viewport size into its title, to be compared with the size of the
  // screenshot.
  server.onPath("/second", test::ScriptedResponse::text(
                               200, "<title>second</title><script>document.title=innerWidth+'x'+innerHeight</script>",
                               "text/html"));
  test::DriverHarness harness;
  // Tools and contexts share the driver, so it is moved out of the harness. The harness stays
  // alive because its spawner counts the browser starts.
  std::shared_ptr<CdpBrowserDriver> driver(std::move(harness.driver));
  const auto tools = browserTools(driver);
  const QStringList desktopTools = kPageTools + QStringList{u"browser_login"_s, u"browser_status"_s, u"browser_logout"_s};
  EXPECT_EQ(namesOf(tools), desktopTools);
  const auto context = contextFor(driver);

  const ToolResult idle = callTool(toolNamed(tools, u"browser_status"_s), Json::object(), context);
  EXPECT_TRUE(idle.ok);
  EXPECT_TRUE(idle.content.contains(u"当前实例：没在跑"_s)) << idle.content.toStdString();
  // Asking for the status must not start a browser.
  EXPECT_EQ(harness.spawner->starts, 0);

  const ToolResult opened = callTool(toolNamed(tools, u"browser_open"_s), Json{{"url", toStd(server.url(u"/form"_s))}}, context);
  ASSERT_TRUE(opened.ok) << opened.content.toStdString();
  EXPECT_TRUE(opened.content.startsWith(u"已打开。\n\n页面：form\n地址："_s + server.url(u"/form"_s)));
  // The address also goes into data, apart from the text.
  EXPECT_EQ(opened.data, (Json{{"url", toStd(server.url(u"/form"_s))}}));
  EXPECT_TRUE(opened.images.isEmpty());

  const ToolResult seen = callTool(toolNamed(tools, u"browser_snapshot"_s), Json::object(), context);
  EXPECT_TRUE(seen.content.startsWith(u"页面：form\n"_s)) << seen.content.toStdString();
  // The number in brackets is what the ref argument of the next calls refers to.
  EXPECT_TRUE(seen.content.contains(u"[1] textbox"_s)) << seen.content.toStdString();

  const ToolResult typed =
      callTool(toolNamed(tools, u"browser_type"_s), Json{{"ref", "1"}, {"text", "  你好 world  "}}, context);
  // The text is trimmed before it is typed: "  你好 world  " arrives without the outer blanks, while
  // the inner one stays.
  EXPECT_EQ(leadOf(typed), u"已填入 \"你好 world\"。页面现在是：\n\n"_s) << typed.content.toStdString();
  EXPECT_TRUE(typed.content.contains(u"(值: \"你好 world\")"_s)) << typed.content.toStdString();

  const ToolResult clicked = callTool(toolNamed(tools, u"browser_click"_s), Json{{"ref", "2"}}, context);
  EXPECT_EQ(leadOf(clicked), u"点完了。页面现在是：\n\n"_s);
  // The result carries a fresh snapshot taken after the click, so the new title is already in it.
  EXPECT_TRUE(clicked.content.contains(u"页面：sent"_s));
  const ToolResult bracketed = callTool(toolNamed(tools, u"browser_click"_s), Json{{"ref", "[2]"}}, context);
  // The brackets are not part of the number. Such a ref is text and passes the argument check, so
  // the complaint comes as a failed result and not as an exception.
  EXPECT_EQ(bracketed, ToolResult::failure(u"\"[2]\" 不是一个编号。编号是 browser_snapshot 里方括号里的数字，比如 3。"_s));

  const ToolResult scrolled = callTool(toolNamed(tools, u"browser_scroll"_s), Json{{"direction", "BOTTOM"}}, context);
  EXPECT_EQ(leadOf(scrolled), u"滚完了。页面现在是：\n\n"_s);
  EXPECT_TRUE(scrolled.ok) << scrolled.content.toStdString();

  // Goes through the driver directly; the tools see the new page because their context holds the
  // same driver.
  test::await(driver->open(server.url(u"/second"_s)));
  const ToolResult shot = callTool(toolNamed(tools, u"browser_screenshot"_s), Json::object(), context);
  ASSERT_TRUE(shot.ok) << shot.content.toStdString();
  EXPECT_EQ(shot.content, u"截图好了，已经显示给用户。"_s);
  // The picture is not in images. It travels in data as base64 text together with its type.
  EXPECT_TRUE(shot.images.isEmpty());
  EXPECT_EQ(shot.data->at("mime"), "image/png");
  QByteArray png = QByteArray::fromBase64(QByteArray::fromStdString(shot.data->at("image_base64").get<std::string>()));
  QBuffer buffer(&png);
  // The buffer is not opened here, because QImageReader opens a closed device for reading by
  // itself.
  QImageReader reader(&buffer, "png");
  const QImage image = reader.read();
  ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
  const QString viewport = test::await(driver->snapshot()).title;
  // Image pixels must equal viewport pixels, with no scaling in between: a title of 800x600 needs
  // an image of 800 by 600.
  EXPECT_EQ(QString::number(image.width()) + u'x' + QString::number(image.height()), viewport);

  const ToolResult back = callTool(toolNamed(tools, u"browser_back"_s), Json::object(), context);
  EXPECT_EQ(leadOf(back), u"退回来了。现在是：\n\n"_s);
  // Going back may bring up the page as it was left, titled "sent", or load it anew, titled
  // "form"; both are right.
  EXPECT_TRUE(back.content.contains(u"页面：sent"_s) || back.content.contains(u"页面：form"_s)) << back.content.toStdString();
  EXPECT_EQ(back.data, (Json{{"url", toStd(server.url(u"/form"_s))}}));

  // The throw-away profile asks nothing; one browser served every call.
  EXPECT_EQ(toolNamed(tools, u"browser_click"_s)->approvalReason(Json::object()), std::nullopt);
  EXPECT_EQ(harness.spawner->starts, 1);
  // The browser has to end while the server and the harness are still there.
  test::await(driver->dispose());
}

// Walks through one persistent profile from first use to logout. The login window is a visible one
// and therefore needs an X display, which a virtual server provides.
TEST(BrowserTools, PersistentProfileAndTheLoginWindow) {
  test::ScriptedHttpServer server;
  server.onPath("/page", test::ScriptedResponse::text(200, "<title>page</title><button>b</button>", "text/html"));
  test::XvfbDisplay x;
  ASSERT_FALSE(x.display().isEmpty());
  {
    test::DriverHarness harness(test::DriverHarness::Options{.mode = BrowserProfileMode::persistent, .display = x.display()});
    std::shared_ptr<CdpBrowserDriver> driver(std::move(harness.driver));
    const auto tools = browserTools(driver);
    const auto context = contextFor(driver);
    const auto click = toolNamed(tools, u"browser_click"_s);

    // Persistent, before any page: the reason names no site.
    ASSERT_TRUE(callTool(toolNamed(tools, u"browser_snapshot"_s), Json::object(), context).ok);
    EXPECT_TRUE(driver->profilePersistent());
    EXPECT_TRUE(click->approvalReason(Json::object()).value_or(QString()).contains(u"在 当前页面 上点击"_s));
    ASSERT_TRUE(callTool(toolNamed(tools, u"browser_open"_s), Json{{"url", toStd(server.url(u"/page"_s))}}, context).ok);
    // The question names the host without the port of the test server.
    EXPECT_TRUE(click->approvalReason(Json::object()).value_or(QString()).contains(u"在 127.0.0.1 上点击"_s));
    // The list changes after the tools were made and takes effect at once, because the rule asks
    // the driver for it at every question.
    harness.domains = {u"127.0.0.1"_s};
    EXPECT_EQ(click->approvalReason(Json::object()), std::nullopt);

    const auto login = toolNamed(tools, u"browser_login"_s);
    // "yes" counts as done, and the tool then asks about closing the window instead of opening
    // one.
    EXPECT_EQ(login->approvalReason(Json{{"done", "yes"}}), u"要关闭登录窗口。确认你已经在这个窗口里登录完了？"_s);
    EXPECT_EQ(login->approvalReason(Json::object()),
              u"要打开一个看得见的浏览器登录窗口，让你自己扫码或输密码。打开之后 agent 不能操作这个窗口。"_s);
    EXPECT_EQ(toolNamed(tools, u"browser_logout"_s)->approvalReason(Json::object()),
              u"要清除浏览器保存的登录状态（删掉持久 profile 目录）。清完所有站点都得重新登录，这个操作撤销不了。"_s);

    // Without done the tool opens the window.
    const ToolResult opened = callTool(login, Json::object(), context);
    EXPECT_EQ(opened, ToolResult::success(
                          u"登录窗口已打开，请在这个窗口里自己完成登录（扫码、输密码都行）——我不会操作这个窗口。弄完点「登录完成」。"_s));
    const ToolResult status = callTool(toolNamed(tools, u"browser_status"_s), Json::object(), context);
    EXPECT_TRUE(status.content.contains(u"模式：持久（保留登录）\n"_s)) << status.content.toStdString();
    // The page opened earlier is gone from the status: the login window starts without an address.
    EXPECT_TRUE(status.content.contains(u"当前实例：有头登录窗口（等用户操作）\n当前页面：还没导航过"_s))
        << status.content.toStdString();
    // Logging out deletes the profile directory, so it is refused while a browser still uses it.
    EXPECT_EQ(callTool(toolNamed(tools, u"browser_logout"_s), Json::object(), context),
              ToolResult::failure(u"浏览器还开着（或者登录窗口还开着），先关掉它 / 点「登录完成」，再清除登录状态。"_s));
    // While the window is open the page tools are refused as well, since it belongs to the user.
    EXPECT_EQ(callTool(toolNamed(tools, u"browser_open"_s), Json{{"url", toStd(server.url(u"/page"_s))}}, context),
              ToolResult::failure(
                  u"登录窗口正开着，那是给用户自己登录用的，agent 不能操作它。等用户点「登录完成」之后再用浏览器。"_s));

    // Closing the window ends its browser, so the next status finds nothing running, and only then
    // does the logout go through.
    EXPECT_EQ(callTool(login, Json{{"done", "yes"}}, context),
              ToolResult::success(u"登录窗口已关闭。之后会用同一份登录状态在后台（无头）访问。"_s));
    EXPECT_TRUE(callTool(toolNamed(tools, u"browser_status"_s), Json::object(), context)
                    .content.contains(u"当前实例：没在跑"_s));
    EXPECT_EQ(callTool(toolNamed(tools, u"browser_logout"_s), Json::object(), context),
              ToolResult::success(u"已清除登录状态。"_s));
    test::await(driver->dispose());
  }  // every browser ends before the X server
}

}  // namespace
}  // namespace q7
