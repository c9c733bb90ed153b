#pragma once
// `CdpBrowserDriver` (`services/browser/`) finds the browser (PATH names here;
// the Windows registry, fixed paths and `where` stay as tested text), starts it
// headless on a throw-away profile made (for its user alone, 0700) in a private
// per-user folder, or on the persistent "browser-profile" of the support
// folder, whose "SingletonLock" link ("<host>-<pid>") it reads without
// following (a dead process here is a stale lock). A persistent browser is
// asked to close ("Browser.close") before the tree kill so its cookies are
// written, and given up to 10 s to exit (a loaded machine takes seconds to
// write them). Before a throw-away start, profiles of that form in the folder
// older than a minute that no browser holds (no "SingletonLock", or one naming
// a dead process of this host) are removed: a crash, a kill or a driver dropped
// without dispose leaves them. A browser's error output is kept as its last
// lines (`LineTail`, `core/util/line_tail`, shared with the MCP stdio
// transport); one that ends during its start fails with the last five lines
// that say anything. Teardown always kills the tree and logs a browser that had
// already exited. Disk work runs in workers; waits that pace the real process
// and disk (close, reap, deletion retries) are real time; load polls, settling
// and folder names use the driver's `Clock`, request time-outs the process
// clock (a test moving virtual time through a load never times out a request
// the browser is still answering).
//
// Operations (`CdpBrowserDriver`): page operations pass one guard (disposed,
// login window up, not ready) before anything is sent; loads are polled every
// 150 ms for at most 15 s and every action settles 250 ms, both on `Clock` (a
// page that never completes costs virtual time in tests). The start is memoised
// in `warmUpOnce`; a failed start stays until `reload`, `login` or
// `finishLogin`, except the two that forget themselves (login window open,
// persistent profile held).
//
// The login window is the same launch without "--headless=new" on the
// persistent profile; while it opens and while it is up it stands in for the
// start, so a warm-up waits for it instead of starting a headless browser
// beside it. `finishLogin` asks the browser to close ("Browser.close",
// browser-level) so its cookies are written, waits 5 s, then tears down.
// `logout` deletes the persistent profile only when no browser runs and no
// other instance holds it. `status` never starts anything. The window inherits
// DISPLAY/WAYLAND_DISPLAY; tests run it on their own `Xvfb -displayfd`
// (`tests/support/xvfb.h`) with DISPLAY set for the browser only
// (`Seams::extraEnvironment`).

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "core/browser/browser_driver.h"
#include "core/platform/process_lookup.h"
#include "core/platform/process_spawner.h"
#include "core/util/clock.h"
#include "core/util/json.h"

namespace q7 {

// The settings the driver reads whenever it needs them, and the one it
// writes: the runtime passes the settings store's getters and setter.
struct BrowserSettingsAccess {
  std::function<QStringList()> autoOperateDomains;
  std::function<BrowserProfileMode()> profileMode;
  // The application-support folder; the persistent profile lives in it.
  std::function<QCoro::Task<QString>()> supportDirectory;
  std::function<QCoro::Task<>(BrowserProfileMode)> setProfileMode;
};

// Drives an installed Edge, Chrome or Chromium as a child process over its
// remote debugging pipe. It starts lazily and headless on a throw-away
// profile, or on the persistent one that keeps the user's logins.
class CdpBrowserDriver final : public BrowserDriver {
 public:
  // Everything that touches the machine, replaceable in tests.
  struct Seams {
    // The browser to start; nothing when none is installed.
    std::function<QCoro::Task<std::optional<QString>>()> findExecutable;
    std::shared_ptr<ProcessSpawner> spawner;
    std::shared_ptr<ProcessLookup> processLookup;
    // The private folder that throw-away profiles are made in; throws
    // BrowserException when it is unfit.
    std::function<QCoro::Task<QString>()> tempDirectory;
    std::function<void(const QString &)> log;  // "[browser] …" debug lines when none
    // Names of throw-away profiles, load waits and settling; request
    // time-outs run on the process clock.
    Clock *clock = nullptr;
    QString hostName;        // this machine's, as Chromium writes it into its lock
    // Chromium refuses the super-user with its sandbox on; none: asks the
    // system.
    std::optional<bool> superUser;
    QStringList extraArguments;  // after the fixed switches (tests: quiet flags)
    // Set over the inherited environment of every start (tests: the
    // display of their own X server).
    QMap<QString, QString> extraEnvironment;
  };

  // Seams left empty get this platform's defaults.
  explicit CdpBrowserDriver(BrowserSettingsAccess settings);
  CdpBrowserDriver(BrowserSettingsAccess settings, Seams seams);
  ~CdpBrowserDriver() override;

  bool available() const override;
  std::optional<QString> unavailableReason() const override;
  QCoro::Task<> warmUp() override;
  QCoro::Task<> open(QString url) override;
  QCoro::Task<BrowserSnapshot> snapshot() override;
  QCoro::Task<> click(QString ref) override;
  QCoro::Task<> type(QString ref, QString text) override;
  QCoro::Task<> scroll(ScrollDirection direction) override;
  QCoro::Task<QByteArray> screenshot() override;
  QCoro::Task<> back() override;
  QCoro::Task<> reload() override;
  QCoro::Task<> dispose() override;
  QCoro::Task<BrowserSessionStatus> status() override;
  QCoro::Task<QString> login(std::optional<QString> url = std::nullopt) override;
  QCoro::Task<QString> finishLogin() override;
  QCoro::Task<QString> logout() override;

  QStringList autoOperateDomains() const override;
  bool hasLoginWindow() const override { return true; }
  bool profilePersistent() const override;
  std::optional<QString> lastUrl() const override;

  // For tests and the status: what runs now.
  std::optional<qint64> browserPid() const;
  std::optional<QString> profileDirectory() const;
  bool headless() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The command line of a start on folder, before the headless switch and
// the start page: the debugging pipe, the profile, quiet first runs, no
// crash bubbles, a 1280×900 window; "--no-sandbox" only for the super-user.
QStringList browserArguments(const QString &folder, bool superUser);

// The page to talk to among "Target.getTargets"' targetInfos: pages only;
// about:blank first, then the first http(s) page, then the first page at
// all. Its targetId, or nothing.
std::optional<QString> pickPageTarget(const Json &targets);

// The runtime's one driver.
std::shared_ptr<BrowserDriver> createBrowserDriver(BrowserSettingsAccess settings);

}  // namespace q7
