/*
 * Checks what the driver base class answers when a platform's driver has no login window of its
 * own. A minimal driver implements just the page operations, and the test calls the inherited
 * session and login methods on it.
 */
#include "core/browser/browser_driver.h"

#include <gtest/gtest.h>

#include "core/browser/browser_exception.h"
#include "support/wait.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

// A driver without a login window: only the page operations of its own.
class PageOnlyDriver final : public BrowserDriver {
 public:
  // Returned by available(), which the inherited status() reports as running.
  bool up = false;
  bool available() const override { return up; }
  std::optional<QString> unavailableReason() const override { return std::nullopt; }
  QCoro::Task<> warmUp() override { co_return; }
  QCoro::Task<> open(QString) override { co_return; }
  QCoro::Task<BrowserSnapshot> snapshot() override { co_return BrowserSnapshot{}; }
  QCoro::Task<> click(QString) override { co_return; }
  QCoro::Task<> type(QString, QString) override { co_return; }
  QCoro::Task<> scroll(ScrollDirection) override { co_return; }
  QCoro::Task<QByteArray> screenshot() override { co_return QByteArray(); }
  QCoro::Task<> back() override { co_return; }
  QCoro::Task<> reload() override { co_return; }
  QCoro::Task<> dispose() override { co_return; }
};

// Turns a thrown BrowserException into its message, so that failures compare as text. Other
// exceptions pass through and fail the test, and a task that succeeds gives a marker text.
template <typename T>
QString failureOf(QCoro::Task<T> task) {
  try {
    test::await(std::move(task));
  } catch (const BrowserException &e) {
    return e.message();
  }
  return u"(no failure)"_s;
}

TEST(BrowserDriver, BaseAnswersForDriversWithoutALoginWindow) {
  PageOnlyDriver driver;
  driver.up = true;
  // Only running is set; the remaining fields keep their defaults, which are pinned below as
  // anonymous, headless and without an address.
  BrowserSessionStatus expected;
  expected.running = true;
  EXPECT_EQ(test::await(driver.status()), expected);
  driver.up = false;
  expected.running = false;
  EXPECT_EQ(test::await(driver.status()), expected);
  EXPECT_EQ(expected.mode, BrowserProfileMode::anonymous);
  EXPECT_TRUE(expected.headless);
  EXPECT_EQ(expected.currentUrl, std::nullopt);

  EXPECT_EQ(failureOf(driver.login()), u"这个平台上没有单独的登录窗口。"_s);
  EXPECT_EQ(failureOf(driver.login(u"https://example.com"_s)), u"这个平台上没有单独的登录窗口。"_s);
  // Unlike login and logout, this one does not throw: the sentence is its normal result.
  EXPECT_EQ(test::await(driver.finishLogin()), u"这个平台上没有登录窗口。"_s);
  EXPECT_EQ(failureOf(driver.logout()), u"这个平台上没有可清除的持久登录状态。"_s);
  EXPECT_TRUE(driver.autoOperateDomains().isEmpty());
}

}  // namespace
}  // namespace q7
