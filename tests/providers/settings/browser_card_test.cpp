/*
 * Drives the browser settings card against a fake set of browser operations and a real preferences
 * file. The tests compare the card's lines and messages, the fake's call counters and the stored
 * values, to pin when the persistent profile's notice is asked and which actions reach the
 * browser. Notices are answered through queued calls, so an answer arrives from the event loop and
 * not from inside the card's signal. Two tests destroy the card in the middle of a mode switch and
 * check what still takes effect.
 */
#include "providers/settings/browser_card_state.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include "core/browser/browser_exception.h"
#include "core/util/async.h"
#include "settings_fixture.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::pumpUntil;

// Browser operations that count their calls; a login can be held open.
class FakeBrowser : public BrowserOperations {
 public:
  QCoro::Task<BrowserSessionStatus> status() override {
    ++statusReads;
    co_return current;
  }
  QCoro::Task<QString> login() override {
    ++logins;
    if (holdLogin) {
      // The copy shares its state with the member, so loginGate.set() in a test ends this wait.
      const OneShot<bool> gate = loginGate;
      co_await gate.wait();
    }
    // The status changes only once the gate is open, and before the task ends, so a read made
    // after the login already finds the window open.
    current.running = true;
    current.loginWindowOpen = true;
    current.headless = false;
    co_return u"打开了登录窗口。"_s;
  }
  QCoro::Task<QString> finishLogin() override {
    ++finishes;
    co_return u"登录窗口已关闭。"_s;
  }
  QCoro::Task<QString> logout() override {
    ++logouts;
    throw BrowserException(u"浏览器还开着，先关掉它。"_s);
    // This line is never reached, but it makes the function a coroutine: the exception then
    // travels in the task to whoever awaits it, instead of leaving the call itself.
    co_return QString();
  }
  QCoro::Task<> reload() override {
    ++reloads;
    co_return;
  }

  BrowserSessionStatus current;
  int statusReads = 0;
  int logins = 0;
  int finishes = 0;
  int logouts = 0;
  int reloads = 0;
  bool holdLogin = false;
  OneShot<bool> loginGate;
};

class BrowserCardTest : public test::SettingsCardTest {
 protected:
  std::unique_ptr<BrowserCardState> open() {
    auto card = std::make_unique<BrowserCardState>();
    card->setOperations(browser);
    card->setSettings(settings.get());
    return card;
  }
  // Reads the bytes of the file, so it shows what was really written and not what the provider
  // remembers. Bytes that are no JSON object give an empty object.
  QJsonObject stored() const { return QJsonDocument::fromJson(files.fileBytes()).object(); }
  BrowserProfileMode mode() const { return fromBrowserProfile(settings->browserProfileMode()); }

  // The fixture keeps its own reference, so the counters can still be read after a test has
  // destroyed the card.
  std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
};

// Answers the next notice the card asks for.
void answerNextNotice(BrowserCardState &card, bool acknowledged, int *asked) {
  // The connection lasts as long as the card and counts each later notice too, which is how the
  // tests show that no further one was asked.
  QObject::connect(&card, &BrowserCardState::noticeRequested, &card, [&card, acknowledged, asked] {
    ++*asked;
    QMetaObject::invokeMethod(&card, [&card, acknowledged] { card.answerNotice(acknowledged); }, Qt::QueuedConnection);
  });
}

TEST_F(BrowserCardTest, PersistentNoticeIsAskedUntilAcknowledged) {
  auto card = open();
  ASSERT_TRUE(pumpUntil([&] { return card->hasStatus(); }));
  EXPECT_EQ(card->stateLine(), u"当前：没在跑"_s);
  EXPECT_EQ(card->modeLine(), u"临时：每次用完就删，不带登录状态。这是默认。"_s);
  QSignalSpy messages(card.get(), &BrowserCardState::message);

  int asked = 0;
  {
    BrowserCardState &c = *card;
    // Serves only as the connection's context: when it is destroyed at the end of the block the
    // declining handler is gone, and the next notice meets only the accepting one.
    auto declined = std::make_unique<QObject>();
    QObject::connect(&c, &BrowserCardState::noticeRequested, declined.get(), [&] {
      ++asked;
      QMetaObject::invokeMethod(&c, [&c] { c.answerNotice(false); }, Qt::QueuedConnection);
    });
    await(card->setModeAsync(BrowserProfile::Persistent));
  }
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(mode(), BrowserProfileMode::anonymous);
  // A refusal leaves no trace in the file, neither the acknowledgement nor the mode, so the next
  // attempt has to ask again.
  EXPECT_FALSE(stored().contains(u"q7.settings.browser_persistent_notice"_s));
  EXPECT_FALSE(stored().contains(u"q7.settings.browser_profile_mode"_s));
  EXPECT_EQ(browser->reloads, 0);
  EXPECT_TRUE(messages.isEmpty());

  answerNextNotice(*card, true, &asked);
  await(card->setModeAsync(BrowserProfile::Persistent));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(mode(), BrowserProfileMode::persistent);
  EXPECT_EQ(stored().value(u"q7.settings.browser_persistent_notice"_s).toBool(), true);
  EXPECT_EQ(card->modeLine(), u"持久：profile 留在 App 数据目录里，登录状态带到下次。"_s);
  EXPECT_EQ(browser->reloads, 1);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages.last()[0].toString(), u"已切到持久 profile。下次用浏览器时会保留登录状态。"_s);

  await(card->setModeAsync(BrowserProfile::Anonymous));
  EXPECT_EQ(messages.last()[0].toString(),
            u"已切回临时 profile。已保存的登录状态还在，要清掉就点「清除登录状态」。"_s);
  await(card->setModeAsync(BrowserProfile::Persistent));
  // The stored acknowledgement spares the third switch to persistent a question. The three reloads
  // are the accepted switch, the one back to anonymous and this last one; the declined attempt
  // caused none.
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(browser->reloads, 3);
}

TEST_F(BrowserCardTest, OpeningTheLoginWindowOnTheThrowAwayProfileAsksFirst) {
  auto card = open();
  int asked = 0;
  auto declined = std::make_unique<QObject>();
  QObject::connect(card.get(), &BrowserCardState::noticeRequested, declined.get(), [&] {
    ++asked;
    QMetaObject::invokeMethod(card.get(), [&] { card->answerNotice(false); }, Qt::QueuedConnection);
  });
  await(card->openLoginAsync());
  EXPECT_EQ(asked, 1);
  // The refusal stops the action before the login operation is called at all.
  EXPECT_EQ(browser->logins, 0);
  // Removes the declining handler, or it would answer the next notice along with the accepting
  // one.
  declined.reset();

  QSignalSpy messages(card.get(), &BrowserCardState::message);
  answerNextNotice(*card, true, &asked);
  await(card->openLoginAsync());
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(browser->logins, 1);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0][0].toString(), u"打开了登录窗口。"_s);
  EXPECT_TRUE(card->loginWindowOpen());
  EXPECT_EQ(card->stateLine(), u"当前：登录窗口开着（等你操作）"_s);
}

TEST_F(BrowserCardTest, ModeSwitchedElsewhereShowsTheNoticeOnceAndRefreshes) {
  auto card = open();
  ASSERT_TRUE(pumpUntil([&] { return card->hasStatus(); }));
  int asked = 0;
  answerNextNotice(*card, false, &asked);
  // Taken after the first status is in, so a higher count below comes from the mode change and not
  // from the card's opening.
  const int reads = browser->statusReads;

  // As the assistant's login tool does.
  await(settings->setBrowserProfileModeAsync(BrowserProfile::Persistent));
  // The count rises before the queued answer is delivered. Waiting for noticePending() to fall as
  // well makes sure the refusal has been handled.
  ASSERT_TRUE(pumpUntil([&] { return asked == 1 && !card->noticePending(); }));
  EXPECT_GT(browser->statusReads, reads);
  // These changes go through the same provider but leave the mode alone. The notice is still
  // unacknowledged, so a card that asked on any settings change would ask again here.
  await(settings->setThemeModeAsync(ThemeMode::Dark));
  await(settings->addBrowserAutoOperateDomainAsync(u"example.com"_s));
  // Gives a notice that is still queued the chance to show up before the count is checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(asked, 1);
  // Declining here changes nothing stored: the mode was not the card's.
  EXPECT_EQ(mode(), BrowserProfileMode::persistent);
}

TEST_F(BrowserCardTest, WhileALoginActionRunsNothingElseStarts) {
  // The site gives the removal below something to remove. The acknowledged notice and the stored
  // mode let the login start without a question.
  await(settings->addBrowserAutoOperateDomainAsync(u"example.com"_s));
  await(settings->markBrowserPersistentNoticeSeenAsync());
  await(settings->setBrowserProfileModeAsync(BrowserProfile::Persistent));
  auto card = open();
  browser->holdLogin = true;
  // Started without awaiting, since its task cannot end before the gate is set further down.
  card->openLogin();
  ASSERT_TRUE(pumpUntil([&] { return browser->logins == 1; }));
  EXPECT_TRUE(card->busy());

  // Each of these must be dropped, not queued: the awaits return while the login is still held,
  // and the counters, the mode and the site list stay as they were.
  card->openLogin();
  await(card->finishLoginAsync());
  await(card->logoutAsync());
  await(card->setModeAsync(BrowserProfile::Anonymous));
  await(card->removeSiteAsync(u"example.com"_s));
  EXPECT_EQ(browser->logins, 1);
  EXPECT_EQ(browser->finishes, 0);
  EXPECT_EQ(browser->logouts, 0);
  EXPECT_EQ(browser->reloads, 0);
  EXPECT_EQ(mode(), BrowserProfileMode::persistent);
  EXPECT_EQ(card->sites(), QStringList{u"example.com"_s});

  QSignalSpy messages(card.get(), &BrowserCardState::message);
  browser->loginGate.set(true);
  // The fake reports the window as open only after the gate, so this waits for the end of the
  // action and for the status that follows it.
  ASSERT_TRUE(pumpUntil([&] { return !card->busy() && card->loginWindowOpen(); }));
  EXPECT_EQ(messages.size(), 1);

  // A failure gives the exception's own sentence and frees the card.
  await(card->logoutAsync());
  EXPECT_EQ(messages.last()[0].toString(), u"浏览器还开着，先关掉它。"_s);
  EXPECT_FALSE(card->busy());
}

TEST_F(BrowserCardTest, SiteFieldStoresTheHostAndClearsAlsoOnARefusal) {
  auto card = open();
  QSignalSpy cleared(card.get(), &BrowserCardState::siteFieldCleared);
  // The blanks, scheme, port, path and query are dropped and the host is put in lower case,
  // leaving docs.example.com.
  EXPECT_TRUE(await(card->addSiteAsync(u"  HTTPS://Docs.Example.COM:8443/path?q=1 "_s)));
  EXPECT_EQ(card->sites(), QStringList{u"docs.example.com"_s});
  EXPECT_EQ(cleared.size(), 1);

  // True does not mean that a site was added: a duplicate and a text that is no host both return
  // it and clear the field, taking the count from 1 to 3, while the list stays the same.
  EXPECT_TRUE(await(card->addSiteAsync(u"docs.example.com"_s)));
  EXPECT_TRUE(await(card->addSiteAsync(u"两个 词"_s)));
  EXPECT_EQ(card->sites(), QStringList{u"docs.example.com"_s});
  EXPECT_EQ(cleared.size(), 3);

  // Blank input is the one case here that returns false and leaves the field alone.
  EXPECT_FALSE(await(card->addSiteAsync(u"   "_s)));
  EXPECT_EQ(cleared.size(), 3);

  await(card->removeSiteAsync(u"docs.example.com"_s));
  EXPECT_TRUE(card->sites().isEmpty());
}

TEST_F(BrowserCardTest, ClosingTheCardAfterTheModeIsStoredStillReloadsTheBrowser) {
  await(settings->markBrowserPersistentNoticeSeenAsync());
  await(settings->setBrowserProfileModeAsync(BrowserProfile::Persistent));
  auto card = open();
  // The switch is only started, and the card is destroyed before the test pumps events again, so
  // the remaining steps must not depend on the card object.
  card->setMode(BrowserProfile::Anonymous);
  card.reset();
  ASSERT_TRUE(pumpUntil([&] { return browser->reloads == 1; }));
  EXPECT_EQ(mode(), BrowserProfileMode::anonymous);
}

TEST_F(BrowserCardTest, ClosingTheCardWhileTheNoticeIsUpDeclinesIt) {
  auto card = open();
  QSignalSpy asked(card.get(), &BrowserCardState::noticeRequested);
  // A QCoro task runs at once up to its first suspension, so the notice has been asked by the time
  // the call returns and needs no pumping.
  QCoro::Task<> switching = card->setModeAsync(BrowserProfile::Persistent);
  ASSERT_EQ(asked.size(), 1);
  EXPECT_TRUE(card->noticePending());
  card.reset();
  // Ends only because destroying the card settles the open question as a refusal; a notice left
  // unanswered would keep this waiting.
  await(std::move(switching));
  EXPECT_EQ(mode(), BrowserProfileMode::anonymous);
  EXPECT_EQ(browser->reloads, 0);
}

}  // namespace
}  // namespace q7
