// The browser card over Debian's Chromium through the real driver: its
// status lines, the login window on an X server of the test's own, clearing
// the stored logins and a reload that fails after a mode switch.

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "core/browser/browser_exception.h"
#include "providers/settings/browser_card_state.h"
#include "services/browser/cdp_browser_driver.h"
#include "services/browser/driver_harness.h"
#include "settings_fixture.h"
#include "support/scripted_http_server.h"
#include "support/xvfb.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::pumpUntil;

// The runtime's forwards, over a driver of the test's own; its reload can
// be made to fail after the real one ran.
class DriverOperations : public BrowserOperations {
 public:
  // Each operation but reload hands back the driver's own task, so the card gets the driver's
  // texts and exceptions unchanged.
  explicit DriverOperations(std::shared_ptr<CdpBrowserDriver> driver) : driver_(std::move(driver)) {}
  QCoro::Task<BrowserSessionStatus> status() override { return driver_->status(); }
  QCoro::Task<QString> login() override { return driver_->login(std::nullopt); }
  QCoro::Task<QString> finishLogin() override { return driver_->finishLogin(); }
  QCoro::Task<QString> logout() override { return driver_->logout(); }
  QCoro::Task<> reload() override {
    // The local copy is part of the coroutine frame, so the driver stays referenced for as long as
    // the reload is suspended.
    std::shared_ptr<CdpBrowserDriver> driver = driver_;
    QCoro::Task<> reloading = driver->reload();
    co_await reloading;
    // The throw comes after the awaited reload, so the card sees a failure although the browser
    // has already been taken down.
    if (failReload) throw BrowserException(u"浏览器重启失败。"_s);
  }

  bool failReload = false;

 private:
  std::shared_ptr<CdpBrowserDriver> driver_;
};

class BrowserCardChromiumTest : public test::SettingsCardTest {
 protected:
  // The mode and domain functions read the store on each call. The card writes to that same store
  // through the settings provider, so a mode it switches reaches the driver without a new one
  // being built.
  std::shared_ptr<CdpBrowserDriver> makeDriver(const QString &display) {
    BrowserSettingsAccess access;
    std::shared_ptr<SettingsStore> store = files.settings;
    access.autoOperateDomains = [store] { return store->browserAutoOperateDomains(); };
    access.profileMode = [store] { return store->browserProfileMode(); };
    // The captured path lives in the closure, not in the coroutine frame. That holds here because
    // a QCoro task starts at once and this one never suspends: the path is copied into the result
    // before the call returns.
    access.supportDirectory = [path = support.path()]() -> QCoro::Task<QString> { co_return path; };
    access.setProfileMode = [store](BrowserProfileMode mode) { return store->setBrowserProfileMode(mode); };
    CdpBrowserDriver::Seams seams;
    const QString chromium = test::chromiumProgram();
    seams.findExecutable = [chromium]() -> QCoro::Task<std::optional<QString>> { co_return chromium; };
    seams.tempDirectory = [path = temp.path()]() -> QCoro::Task<QString> { co_return path; };
    seams.log = [](const QString &) {};
    seams.extraArguments = test::quietChromiumFlags() << u"--disable-gpu"_s;
    // The login window must open on the test's X server, not on whatever display the test process
    // inherited.
    seams.extraEnvironment.insert(u"DISPLAY"_s, display);
    return std::make_shared<CdpBrowserDriver>(access, seams);
  }
  QString profileFolder() const { return support.filePath(u"browser-profile"_s); }

  QTemporaryDir temp;
  QTemporaryDir support;
};

// The steps build on each other and cannot be reordered: the login creates the profile folder that
// the logout then removes, and the last reload needs a browser that was started again.
TEST_F(BrowserCardChromiumTest, StatusLinesLoginWindowLogoutAndAFailedReload) {
  test::ScriptedHttpServer server;
  server.onPath("/page", test::ScriptedResponse::text(200, "<title>page</title>hello", "text/html"));
  test::XvfbDisplay x;
  ASSERT_FALSE(x.display().isEmpty());
  {
    std::shared_ptr<CdpBrowserDriver> driver = makeDriver(x.display());
    auto operations = std::make_shared<DriverOperations>(driver);
    auto card = std::make_unique<BrowserCardState>();
    card->setOperations(operations);
    card->setSettings(settings.get());
    QSignalSpy messages(card.get(), &BrowserCardState::message);

    // The first status arrives without the test asking for it, so the lines are compared only
    // after the wait.
    ASSERT_TRUE(pumpUntil([&] { return card->hasStatus(); }));
    EXPECT_EQ(card->stateLine(), u"当前：没在跑"_s);
    EXPECT_EQ(card->cookiesLine(), u"登录痕迹：没有"_s);
    EXPECT_EQ(card->profilePath(), profileFolder());

    const QString page = server.url(u"/page"_s);
    await(driver->warmUp());
    ASSERT_TRUE(driver->available()) << driver->unavailableReason().value_or(QString()).toStdString();
    await(driver->open(page));
    // The page was opened on the driver, behind the card's back, so the card has to read the
    // status again before its line can name the page.
    await(card->refreshAsync());
    EXPECT_EQ(card->stateLine(), u"当前：后台无头 · "_s + page);

    // The notice was acknowledged before, so the window opens at once.
    await(settings->markBrowserPersistentNoticeSeenAsync());
    await(card->openLoginAsync());
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_TRUE(messages.last()[0].toString().contains(u"登录窗口"_s)) << messages.last()[0].toString().toStdString();
    EXPECT_TRUE(card->loginWindowOpen());
    // Only the start is compared, as more may follow it, just as the headless line above ends in
    // the page address.
    EXPECT_TRUE(card->stateLine().startsWith(u"当前：登录窗口开着（等你操作）"_s)) << card->stateLine().toStdString();
    // Nothing in this test chose a mode before, so it was opening the login window that stored the
    // persistent one.
    EXPECT_EQ(fromBrowserProfile(settings->browserProfileMode()), BrowserProfileMode::persistent);

    await(card->finishLoginAsync());
    EXPECT_EQ(messages.last()[0].toString(), u"登录窗口已关闭。之后会用同一份登录状态在后台（无头）访问。"_s);
    EXPECT_EQ(card->stateLine(), u"当前：没在跑"_s);
    // Closing the window keeps the profile folder, which holds the login for later headless use;
    // the logout below must remove the folder itself.
    EXPECT_TRUE(QFileInfo(profileFolder()).isDir());

    await(card->logoutAsync());
    EXPECT_EQ(messages.last()[0].toString(), u"已清除登录状态。"_s);
    EXPECT_FALSE(QFileInfo::exists(profileFolder()));
    EXPECT_EQ(card->cookiesLine(), u"登录痕迹：没有"_s);

    // The browser was down after the login window closed. Without a fresh start, the final check
    // that it is not running would prove nothing about the reload.
    await(driver->warmUp());
    await(driver->open(page));
    operations->failReload = true;
    const qsizetype before = messages.size();
    await(card->setModeAsync(BrowserProfile::Anonymous));
    // A failed reload does not undo the switch: the failure is told first, then the usual
    // confirmation. If before is 3, they sit at indexes 3 and 4.
    ASSERT_EQ(messages.size(), before + 2);
    EXPECT_EQ(messages[before][0].toString(), u"切换时出了点问题：浏览器重启失败。"_s);
    EXPECT_EQ(messages[before + 1][0].toString(),
              u"已切回临时 profile。已保存的登录状态还在，要清掉就点「清除登录状态」。"_s);
    EXPECT_EQ(fromBrowserProfile(settings->browserProfileMode()), BrowserProfileMode::anonymous);
    // The real reload ran: the browser is down.
    EXPECT_EQ(card->stateLine(), u"当前：没在跑"_s);

    // The card goes first, so it can no longer start an operation on the driver while that is
    // being disposed.
    card.reset();
    await(driver->dispose());
  }  // every browser ends before the X server
}

}  // namespace
}  // namespace q7
