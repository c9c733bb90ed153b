/*
 * Default answers for drivers without a login window: status reports only whether the browser
 * runs.
 */
#include "core/browser/browser_driver.h"

#include "core/browser/browser_exception.h"

using namespace Qt::StringLiterals;

namespace q7 {

QCoro::Task<BrowserSessionStatus> BrowserDriver::status() {
  BrowserSessionStatus status;
  status.running = available();
  co_return status;
}

QCoro::Task<QString> BrowserDriver::login(std::optional<QString>) {
  // Thrown inside a coroutine, so the exception reaches whoever awaits the task.
  throw BrowserException(u"这个平台上没有单独的登录窗口。"_s);
  co_return QString();
}

QCoro::Task<QString> BrowserDriver::finishLogin() { co_return u"这个平台上没有登录窗口。"_s; }

QCoro::Task<QString> BrowserDriver::logout() {
  throw BrowserException(u"这个平台上没有可清除的持久登录状态。"_s);
  co_return QString();
}

}  // namespace q7
