#pragma once
// `core/browser/` holds the browser side: the driver interface `BrowserDriver`
// (one per process, owned by the runtime, borrowed by the tool context) with
// the answers of drivers that have no login window, the snapshot records and
// their text for the model, element numbers, the checks of page-program results
// and `BrowserException`, whose text is the Chinese sentence alone
// (`browserErrorText`).
//
// `BrowserDriver` answers what the browser tools need beyond the operations:
// `hasLoginWindow` (the desktop browser), `profilePersistent`, `lastUrl` and
// `autoOperateDomains`, so the tools hold no platform code.
//
// Invariants: one driver per process, owned by the runtime and borrowed by the
// tools; the browser is reached only through its debugging pipe; every failure
// the model reads is a Chinese sentence (`BrowserException`); the tools hold no
// platform code.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

#include "core/browser/browser_model.h"

namespace q7 {

// Drives one browser for the whole process: the runtime owns it and every
// session's tool context borrows it. Every failure of an operation is a
// BrowserException.
class BrowserDriver {
 public:
  virtual ~BrowserDriver() = default;

  // The browser is up and may be used now.
  virtual bool available() const = 0;
  // None while available; otherwise why not.
  virtual std::optional<QString> unavailableReason() const = 0;

  // Starts the browser unless it is started; at most once until something
  // resets it. Never fails: a failure becomes the unavailable reason.
  virtual QCoro::Task<> warmUp() = 0;
  // Navigates and waits for the load.
  virtual QCoro::Task<> open(QString url) = 0;
  virtual QCoro::Task<BrowserSnapshot> snapshot() = 0;
  // ref is an element number of the last snapshot, as the model gave it.
  virtual QCoro::Task<> click(QString ref) = 0;
  virtual QCoro::Task<> type(QString ref, QString text) = 0;
  virtual QCoro::Task<> scroll(ScrollDirection direction) = 0;
  // A PNG of the visible page.
  virtual QCoro::Task<QByteArray> screenshot() = 0;
  virtual QCoro::Task<> back() = 0;
  // Shuts the browser down so that the next use starts it afresh.
  virtual QCoro::Task<> reload() = 0;
  // Stops the browser for good.
  virtual QCoro::Task<> dispose() = 0;

  // Drivers without a login window answer these four as below.
  virtual QCoro::Task<BrowserSessionStatus> status();
  virtual QCoro::Task<QString> login(std::optional<QString> url = std::nullopt);
  virtual QCoro::Task<QString> finishLogin();
  virtual QCoro::Task<QString> logout();

  // Site domains on which clicking and typing need no approval.
  virtual QStringList autoOperateDomains() const { return {}; }

  // The desktop browser's own: a visible login window, a profile that may
  // carry the user's logins, and the page address it last recorded. The
  // browser tools read them for their approval rule.
  virtual bool hasLoginWindow() const { return false; }
  virtual bool profilePersistent() const { return false; }
  virtual std::optional<QString> lastUrl() const { return std::nullopt; }
};

}  // namespace q7
