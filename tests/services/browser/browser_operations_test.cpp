/*
 * Runs the browser driver against a local scripted HTTP server and compares the sentences it
 * returns or fails with, the state it reports and the number of processes its spawner started.
 * Each test builds its own harness and awaits the driver's calls one after another, except where
 * an overlap or a moving clock is the point. The steps inside a test depend on each other: a
 * warm-up comes before page work, and a kill, reload, finished login or disposal decides what the
 * next call may do. The start count shows that a refused or repeated call launched nothing.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <functional>

#include "core/browser/browser_exception.h"
#include "services/browser/driver_harness.h"
#include "services/platform/posix_tree_kill.h"
#include "support/processes.h"
#include "support/scripted_http_server.h"
#include "support/wait.h"
#include "support/xvfb.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

using test::DriverHarness;

// The sentence a driver call failed with, or "" when it succeeded.
template <typename T>
QString failureOf(QCoro::Task<T> &&task) {
  // Only a BrowserException becomes a sentence; another exception leaves the helper and fails the
  // test. Since success gives an empty string, a match with a written sentence also proves that
  // the call failed.
  try {
    test::await(std::move(task));
  } catch (const BrowserException &e) {
    return e.message();
  }
  return QString();
}

// Every page operation once, by name.
const std::vector<std::pair<const char *, std::function<QCoro::Task<>(CdpBrowserDriver &)>>> &pageOperations() {
  // Built on the first call and shared afterwards. The lambdas capture nothing and get the driver
  // as an argument, so one list serves every driver. Snapshot and screenshot yield values, so
  // small coroutines await them and drop the result to fit the common task type.
  static const std::vector<std::pair<const char *, std::function<QCoro::Task<>(CdpBrowserDriver &)>>> operations{
      {"open", [](CdpBrowserDriver &d) { return d.open(u"http://127.0.0.1:9/"_s); }},
      {"snapshot", [](CdpBrowserDriver &d) -> QCoro::Task<> { co_await d.snapshot(); }},
      {"click", [](CdpBrowserDriver &d) { return d.click(u"1"_s); }},
      {"type", [](CdpBrowserDriver &d) { return d.type(u"1"_s, u"x"_s); }},
      {"scroll", [](CdpBrowserDriver &d) { return d.scroll(ScrollDirection::down); }},
      {"screenshot", [](CdpBrowserDriver &d) -> QCoro::Task<> { co_await d.screenshot(); }},
      {"back", [](CdpBrowserDriver &d) { return d.back(); }},
  };
  return operations;
}

// The operations run one after another on the same driver, so none of them may bring it out of the
// state under test. The trace names the one that failed, which the shared sentence could not.
void expectEveryPageOperationFails(CdpBrowserDriver &driver, const QString &sentence) {
  for (const auto &[name, operation] : pageOperations()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(failureOf(operation(driver)), sentence);
  }
}

// Holds two elements to act on, which a snapshot numbers 1 for the button and 2 for the input. The
// button changes the title, so a later snapshot can prove that the click arrived.
const char kPage[] =
    "<!doctype html><title>first</title><body><button onclick=\"document.title='clicked'\">Go</button>"
    "<input name=q></body>";

TEST(BrowserOperations, PagesNavigationAndALostBrowser) {
  test::ScriptedHttpServer server;
  server.onPath("/page", test::ScriptedResponse::text(200, kPage, "text/html; charset=utf-8"));
  server.onPath("/from", test::ScriptedResponse::redirect(302, "/to"));
  server.onPath("/to", test::ScriptedResponse::text(200, "<title>landed</title>landed", "text/html"));
  DriverHarness harness;
  CdpBrowserDriver &driver = *harness.driver;

  // Made, asked for its state, and still nothing runs.
  const BrowserSessionStatus idle = test::await(driver.status());
  EXPECT_FALSE(idle.running);
  EXPECT_TRUE(idle.headless);
  EXPECT_EQ(harness.spawner->starts, 0);
  EXPECT_EQ(failureOf(driver.snapshot()), u"浏览器现在用不了。"_s);

  // QCoro tasks begin to run when they are called, so both warm-ups are under way before either is
  // awaited. They must share one browser, hence a start count of 1 and not 2.
  auto first = driver.warmUp();
  auto second = driver.warmUp();
  test::await(std::move(first));
  test::await(std::move(second));
  ASSERT_TRUE(driver.available()) << harness.reason().toStdString();
  EXPECT_EQ(harness.spawner->starts, 1);

  // The first page of the history: nothing to go back to, and no failure.
  test::await(driver.back());
  EXPECT_EQ(driver.lastUrl(), std::nullopt);

  // Only the beginning is compared, so the test does not depend on which network error the browser
  // gives.
  EXPECT_TRUE(failureOf(driver.open(u"http://127.0.0.1:1/"_s)).startsWith(u"打不开这个网址：net::ERR_"_s));

  // The requested address until a snapshot sees where the page landed.
  test::await(driver.open(server.url(u"/from"_s)));
  EXPECT_EQ(driver.lastUrl(), server.url(u"/from"_s));
  const BrowserSnapshot landed = test::await(driver.snapshot());
  EXPECT_EQ(landed.title, u"landed"_s);
  EXPECT_EQ(driver.lastUrl(), server.url(u"/to"_s));

  test::await(driver.open(server.url(u"/page"_s)));
  const BrowserSnapshot page = test::await(driver.snapshot());
  ASSERT_EQ(page.nodes.size(), 2u) << page.toModelText().toStdString();
  test::await(driver.type(u"2"_s, u"你好"_s));
  // Spaces around a number are accepted, while the bracketed form copied from a snapshot is
  // refused further down with a sentence that explains the format.
  test::await(driver.click(u" 1 "_s));
  EXPECT_EQ(test::await(driver.snapshot()).title, u"clicked"_s);
  EXPECT_EQ(failureOf(driver.click(u"[1]"_s)),
            u"\"[1]\" 不是一个编号。编号是 browser_snapshot 里方括号里的数字，比如 3。"_s);

  // Numbers of a page left behind are stale on the next one.
  test::await(driver.back());
  // Going back leaves the recorded address alone: it still names /page, although the title read
  // below shows that the browser has already returned to the landing page.
  EXPECT_EQ(driver.lastUrl(), server.url(u"/page"_s));
  EXPECT_EQ(failureOf(driver.click(u"1"_s)), u"这个编号已经失效了（页面变过）。重新 browser_snapshot 一次，用新的编号。"_s);
  EXPECT_EQ(test::await(driver.snapshot()).title, u"landed"_s);

  // Killed from outside: every operation says so, and nothing restarts
  // until a reload.
  const qint64 pid = *driver.browserPid();
  EXPECT_TRUE(posixKillTree(pid).isEmpty());
  // The driver learns of the death through the event loop, so events are pumped until it notices;
  // asking straight after the kill would be a race.
  ASSERT_TRUE(test::pumpUntil([&] { return !driver.available(); }));
  expectEveryPageOperationFails(driver, u"浏览器被关掉了。"_s);
  // A warm-up after the loss ends without an error and without a browser, so the count stays at 1.
  // The reload and warm-up that follow add exactly one start.
  test::await(driver.warmUp());
  EXPECT_FALSE(driver.available());
  EXPECT_EQ(harness.spawner->starts, 1);
  test::await(driver.reload());
  test::await(driver.warmUp());
  EXPECT_TRUE(driver.available()) << harness.reason().toStdString();
  EXPECT_EQ(harness.spawner->starts, 2);

  // Disposed twice: one teardown, and then nothing works or starts.
  const qint64 last = *driver.browserPid();
  test::await(driver.dispose());
  test::await(driver.dispose());
  EXPECT_TRUE(test::pumpUntil([&] { return test::processGone(last); }));
  expectEveryPageOperationFails(driver, u"浏览器已经关掉了。"_s);
  // Login and logout are not in the list of page operations, so they are checked on their own.
  EXPECT_EQ(failureOf(driver.login()), u"浏览器已经关掉了。"_s);
  EXPECT_EQ(failureOf(driver.logout()), u"浏览器已经关掉了。"_s);
  test::await(driver.warmUp());
  EXPECT_FALSE(driver.available());
  EXPECT_EQ(harness.spawner->starts, 2);
}

TEST(BrowserOperations, APageThatNeverCompletesEndsTheLoadWaitInClockTime) {
  test::ScriptedHttpServer server;
  // Sends the headers and the beginning of a body and then holds the connection, so the text can
  // be shown but the load never completes.
  server.onPath("/slow", test::ScriptedResponse(200)
                             .header("Content-Type", "text/html; charset=utf-8")
                             .bytes("<!doctype html><title>slow</title><body>still loading")
                             .hold());
  // Declared before the harness, which keeps a pointer to it, so that the clock is destroyed last.
  ManualClock clock;
  DriverHarness harness(BrowserProfileMode::anonymous, &clock);
  test::await(harness.driver->warmUp());
  ASSERT_TRUE(harness.driver->available()) << harness.reason().toStdString();

  // The open cannot simply be awaited, because this test has to advance the clock while it is
  // pending. Its outcome is recorded in a shared state that the loop below polls.
  auto done = std::make_shared<test::detail::WaitState<void>>();
  test::detail::capture<void>(harness.driver->open(server.url(u"/slow"_s)), done);
  // The clock stands still until the browser has asked for the page, so the virtual wait is not
  // used up before the request.
  ASSERT_TRUE(test::pumpUntil([&] { return !server.requests().empty(); }));
  const qint64 started = clock.nowMillis();
  QElapsedTimer limit;
  limit.start();
  // Virtual time moves a poll at a time; the page answers in real time.
  while (!done->done && limit.elapsed() < 60'000) {
    test::waitForEvents(20);
    // Reaching 15,000 virtual milliseconds takes 100 turns of 150, so the wait is over long before
    // the real limit of 60 seconds, which only stops a hang.
    clock.advance(150);
  }
  ASSERT_TRUE(done->done);
  // Running out of load time is no failure: the open ends normally, the requested address is
  // recorded, and a snapshot reads the part that did arrive.
  EXPECT_FALSE(done->error);
  EXPECT_GE(clock.nowMillis() - started, 15'000);
  EXPECT_EQ(harness.driver->lastUrl(), server.url(u"/slow"_s));
  EXPECT_EQ(test::await(harness.driver->snapshot()).title, u"slow"_s);
}

// Returns void because the ASSERT macros need it; a failed one leaves this helper only, and the
// calling test goes on.
void writeFile(const QString &path, const QByteArray &bytes) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

TEST(BrowserOperations, StatusReportsTheProfileWithoutStartingAnything) {
  // The cookie file is looked for in the persistent folder even in anonymous mode, and three
  // places count. It must be a file with content: the last row makes Cookies itself a folder by
  // planting a file inside it.
  const struct {
    const char *name;
    BrowserProfileMode mode;
    const char *cookieFile;  // under the persistent folder; none: no folder
    QByteArray bytes;
    bool hasCookies;
  } cases[] = {
      {"no profile yet", BrowserProfileMode::anonymous, nullptr, {}, false},
      {"network cookies", BrowserProfileMode::persistent, "Default/Network/Cookies", "x", true},
      {"older place", BrowserProfileMode::anonymous, "Default/Cookies", "x", true},
      {"top level", BrowserProfileMode::persistent, "Cookies", "x", true},
      {"empty file", BrowserProfileMode::persistent, "Default/Network/Cookies", {}, false},
      {"a folder of that name", BrowserProfileMode::persistent, "Default/Network/Cookies/x", "x", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    DriverHarness harness(c.mode);
    if (c.cookieFile != nullptr) writeFile(QDir(harness.persistentFolder()).filePath(QString::fromUtf8(c.cookieFile)), c.bytes);
    const BrowserSessionStatus status = test::await(harness.driver->status());
    // The whole status is compared, so the members not set here must still have their defaults; an
    // unexpected running flag would fail the row too.
    BrowserSessionStatus expected;
    expected.mode = c.mode;
    expected.persistentProfilePath = harness.persistentFolder();
    expected.hasCookies = c.hasCookies;
    EXPECT_EQ(status, expected);
    EXPECT_EQ(harness.spawner->starts, 0);
  }

  // An unknown support folder is an unknown path, never a relative one.
  DriverHarness harness(BrowserProfileMode::persistent);
  BrowserSettingsAccess settings = harness.settings();
  settings.supportDirectory = []() -> QCoro::Task<QString> { co_return QString(); };
  // Shares the harness's spawner, so a start by this second driver would show in the count checked
  // at the end.
  CdpBrowserDriver lost(settings, CdpBrowserDriver::Seams{.spawner = harness.spawner});
  const BrowserSessionStatus status = test::await(lost.status());
  EXPECT_EQ(status.persistentProfilePath, QString());
  EXPECT_FALSE(status.hasCookies);
  EXPECT_EQ(failureOf(lost.logout()), u"找不到应用数据文件夹，持久 profile 没地方放。"_s);
  // Logout throws the bare sentence, whereas a warm-up does not throw: it keeps the same sentence,
  // with a prefix, as the reason for being unavailable.
  test::await(lost.warmUp());
  EXPECT_EQ(lost.unavailableReason(), u"浏览器起不来：找不到应用数据文件夹，持久 profile 没地方放。"_s);
  EXPECT_EQ(harness.spawner->starts, 0);
}

TEST(BrowserOperations, LogoutRefusesARunningBrowserAndAHeldProfile) {
  DriverHarness harness(BrowserProfileMode::persistent);
  CdpBrowserDriver &driver = *harness.driver;
  // A profile that does not exist is a normal answer and not a failure, so logout can be repeated;
  // refusals are thrown instead.
  EXPECT_EQ(test::await(driver.logout()), u"已经没有登录状态了（持久 profile 不存在）。"_s);

  test::await(driver.warmUp());
  ASSERT_TRUE(driver.available()) << harness.reason().toStdString();
  EXPECT_EQ(failureOf(driver.logout()),
            u"浏览器还开着（或者登录窗口还开着），先关掉它 / 点「登录完成」，再清除登录状态。"_s);
  // Ends the running browser but keeps the profile folder, so the next refusal can only come from
  // the lock.
  test::await(driver.reload());
  ASSERT_TRUE(QFileInfo(harness.persistentFolder()).isDir());

  const QString lock = QDir(harness.persistentFolder()).filePath(u"SingletonLock"_s);
  // Creating a link fails when the name is taken, so a leftover lock is removed first. The new
  // link's target is just text, a host and a process number, and no such file needs to exist.
  QFile::remove(lock);
  ASSERT_TRUE(QFile::link(u"otherhost-4242"_s, lock));
  EXPECT_EQ(failureOf(driver.logout()),
            u"已有实例占用这个持久 profile（SingletonLock 还在）。先把那个窗口关掉，再清除。"_s);
  ASSERT_TRUE(QFile::remove(lock));

  EXPECT_EQ(test::await(driver.logout()), u"已清除登录状态。"_s);
  EXPECT_FALSE(QFileInfo::exists(harness.persistentFolder()));
  EXPECT_EQ(test::await(driver.logout()), u"已经没有登录状态了（持久 profile 不存在）。"_s);
  // Logging out deletes the data but does not switch the mode: nothing was stored, and the mode is
  // still persistent.
  EXPECT_TRUE(harness.storedModes.empty());
  EXPECT_EQ(harness.mode, BrowserProfileMode::persistent);
}

TEST(BrowserOperations, TheLoginWindowCarriesItsCookieToTheHeadlessBrowser) {
  test::ScriptedHttpServer server;
  // Max-Age gives the cookie a lifetime beyond the browser process; a plain session cookie would
  // normally end with the window.
  server.onPath("/login", test::ScriptedResponse::text(200, "<title>login</title>signed in", "text/html")
                              .header("Set-Cookie", "session=from-window; Max-Age=3600; Path=/"));
  server.onPath("/check", test::ScriptedResponse::text(200, "<title>check</title>check", "text/html"));
  test::XvfbDisplay x;
  ASSERT_FALSE(x.display().isEmpty());
  {
    DriverHarness harness(DriverHarness::Options{.display = x.display()});
    CdpBrowserDriver &driver = *harness.driver;

    // One call does three things, checked below: it stores the persistent mode, opens a visible
    // window on the persistent folder and loads the given address.
    EXPECT_EQ(test::await(driver.login(server.url(u"/login"_s))),
              u"已切换到持久 profile，并打开了登录窗口。请在这个窗口里自己完成登录（扫码、输密码都行）——我不会操作这个窗口。弄完点「登录完成」，之后我会用同一份登录状态在后台（无头）访问。"_s);
    EXPECT_EQ(harness.storedModes, std::vector<BrowserProfileMode>{BrowserProfileMode::persistent});
    EXPECT_FALSE(driver.headless());
    EXPECT_EQ(driver.profileDirectory(), harness.persistentFolder());
    EXPECT_TRUE(test::pumpUntil([&] { return !server.requests().empty(); }));

    EXPECT_EQ(test::await(driver.login()), u"登录窗口已经开着了。请在这个窗口里完成登录，然后点「登录完成」。"_s);
    expectEveryPageOperationFails(
        driver, u"登录窗口正开着，那是给用户自己登录用的，agent 不能操作它。等用户点「登录完成」之后再用浏览器。"_s);
    test::await(driver.warmUp());  // waits for the window, starts nothing beside it
    EXPECT_EQ(harness.spawner->starts, 1);
    EXPECT_EQ(failureOf(driver.logout()),
              u"浏览器还开着（或者登录窗口还开着），先关掉它 / 点「登录完成」，再清除登录状态。"_s);
    const BrowserSessionStatus open = test::await(driver.status());
    EXPECT_TRUE(open.running);
    EXPECT_FALSE(open.headless);
    EXPECT_TRUE(open.loginWindowOpen);
    EXPECT_EQ(open.mode, BrowserProfileMode::persistent);

    // The process number is read while the window is open, because it is needed after the close to
    // prove that the process has ended.
    const qint64 window = *driver.browserPid();
    EXPECT_EQ(test::await(driver.finishLogin()), u"登录窗口已关闭。之后会用同一份登录状态在后台（无头）访问。"_s);
    EXPECT_TRUE(test::processGone(window));
    // The missing log line shows that the window quit by itself within its time and was not
    // forced.
    EXPECT_FALSE(harness.log.contains(u"登录窗口 5 秒内没自己退出，强制收掉。"_s));
    EXPECT_EQ(test::await(driver.finishLogin()), u"登录窗口已经关掉了。"_s);
    const BrowserSessionStatus closed = test::await(driver.status());
    EXPECT_FALSE(closed.running);
    EXPECT_TRUE(closed.hasCookies);

    test::await(driver.warmUp());
    ASSERT_TRUE(driver.available()) << harness.reason().toStdString();
    EXPECT_TRUE(driver.headless());
    EXPECT_TRUE(driver.profilePersistent());
    test::await(driver.open(server.url(u"/check"_s)));
    QByteArray cookie;
    // The proof is taken from what the server received: the second, headless browser sent the
    // cookie that the window was given.
    for (const auto &request : server.requests())
      if (request.path() == "/check") cookie = request.header("Cookie");
    EXPECT_EQ(cookie, "session=from-window");

    // A headless browser is closed the same way.
    EXPECT_EQ(test::await(driver.finishLogin()), u"登录窗口已关闭。之后会用同一份登录状态在后台（无头）访问。"_s);
    EXPECT_FALSE(driver.available());
    // Works now because the browser is closed; the same call was refused while the window was
    // open.
    EXPECT_EQ(test::await(driver.logout()), u"已清除登录状态。"_s);
    EXPECT_FALSE(test::await(driver.status()).hasCookies);
  }  // every browser ends before the X server
}

}  // namespace
}  // namespace q7
