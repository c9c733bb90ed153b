/*
 * Builds a ready-to-warm driver whose seams and settings all lead back to one harness object. A
 * test changes the harness's fields or replaces its driver, calls warmUp itself, and then reads
 * the log, the start count and the stored modes. The callbacks hold a pointer to the harness, so
 * it must stay in place for as long as the driver lives. Destruction awaits dispose first, while
 * the folders and the log still exist.
 */
#pragma once
// A CdpBrowserDriver on Debian's Chromium with folders of the test's own,
// its starts counted and its settings held in the harness.

#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

#include "services/browser/cdp_browser_driver.h"
#include "support/chromium.h"
#include "support/wait.h"

namespace q7::test {

// Counts the starts that reach the platform's spawner.
class CountingSpawner final : public ProcessSpawner {
 public:
  int starts = 0;
  std::shared_ptr<ChildProcess> start(const SpawnRequest &request) override {
    // Counted before the real start, so an attempt that fails is counted too.
    ++starts;
    return defaultProcessSpawner()->start(request);
  }
};

inline QStringList quietChromiumFlags() {
  return {QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
          QStringLiteral("--disable-quic")};
}

class DriverHarness {
 public:
  struct Options {
    BrowserProfileMode mode = BrowserProfileMode::anonymous;
    Clock *clock = nullptr;
    QString display;  // the X display of a login window, set for the browser only
  };

  explicit DriverHarness(BrowserProfileMode mode = BrowserProfileMode::anonymous, Clock *clock = nullptr)
      : DriverHarness(Options{mode, clock, {}}) {}

  // The driver is made in the body, once the folders and the spawner it is given have been built
  // by their member initialisers.
  explicit DriverHarness(Options options) : mode(options.mode) {
    CdpBrowserDriver::Seams seams;
    const QString chromium = chromiumProgram();
    seams.findExecutable = [chromium]() -> QCoro::Task<std::optional<QString>> { co_return chromium; };
    seams.spawner = spawner;
    seams.tempDirectory = [path = temp.path()]() -> QCoro::Task<QString> { co_return path; };
    seams.log = [this](const QString &line) { log.append(line); };
    seams.clock = options.clock;
    seams.extraArguments = quietChromiumFlags();
    if (!options.display.isEmpty()) seams.extraEnvironment.insert(QStringLiteral("DISPLAY"), options.display);
    driver = std::make_unique<CdpBrowserDriver>(settings(), seams);
  }
  ~DriverHarness() {
    // The driver may be null here, since a test can drop it to imitate a crash.
    if (driver) await(driver->dispose());
  }

  // Mode and domains are read from the harness at each call, so a test can change them after the
  // driver was made.
  BrowserSettingsAccess settings() {
    BrowserSettingsAccess access;
    access.autoOperateDomains = [this] { return domains; };
    access.profileMode = [this] { return mode; };
    access.supportDirectory = [path = support.path()]() -> QCoro::Task<QString> { co_return path; };
    access.setProfileMode = [this](BrowserProfileMode next) -> QCoro::Task<> {
      // Records the request and then applies it, so the next profileMode call already returns the
      // new mode.
      storedModes.push_back(next);
      mode = next;
      co_return;
    };
    return access;
  }

  // Must name the same folder that the driver makes under the support directory; the persistent
  // tests compare the two.
  QString persistentFolder() const { return support.filePath(QStringLiteral("browser-profile")); }
  QString reason() const { return driver->unavailableReason().value_or(QString()); }

  QTemporaryDir temp;
  QTemporaryDir support;
  std::shared_ptr<CountingSpawner> spawner = std::make_shared<CountingSpawner>();
  QStringList log;
  BrowserProfileMode mode;
  std::vector<BrowserProfileMode> storedModes;  // what setProfileMode was given
  QStringList domains;
  // Declared last, so it is destroyed before the folders and the log its callbacks use.
  std::unique_ptr<CdpBrowserDriver> driver;
};

}  // namespace q7::test
