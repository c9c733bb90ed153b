/*
 * Drives the browser driver through whole lifetimes: a start, pages opened against a local server,
 * then reload, dispose, an outside kill or an early exit. Two cases at the top check plain
 * functions, the switch list and the choice of a page target, and start no browser. The others
 * work through a driver, usually the harness's, and replace its seams where they need a fixed
 * clock, a fake program or a shared temp folder. A driver starts nothing until warmUp, and reload
 * leaves it down until warmUp is called again. Profile folders on disk, the SingletonLock link
 * inside them and the spawner's start count serve as evidence beside the driver's own state.
 */
#include "services/browser/cdp_browser_driver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>

#include <sys/time.h>
#include <unistd.h>

#include "core/browser/browser_exception.h"
#include "services/browser/browser_finder.h"
#include "services/platform/posix_tree_kill.h"
#include "services/browser/driver_harness.h"
#include "support/chromium.h"
#include "support/owner_only.h"
#include "support/processes.h"
#include "support/scripted_http_server.h"
#include "support/wait.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

// The lists are compared whole, so an added, dropped or moved switch fails here. With the second
// argument true the same list comes back with --no-sandbox added at its end.
TEST(BrowserArguments, FixedSwitchesInOrder) {
  const QStringList fixed{u"--remote-debugging-pipe"_s,
                          u"--user-data-dir=/p/tolvane-browser-1"_s,
                          u"--no-first-run"_s,
                          u"--no-default-browser-check"_s,
                          u"--disable-sync"_s,
                          u"--hide-crash-restore-bubble"_s,
                          u"--disable-session-crashed-bubble"_s,
                          u"--window-size=1280,900"_s};
  EXPECT_EQ(browserArguments(u"/p/tolvane-browser-1"_s, false), fixed);
  EXPECT_EQ(browserArguments(u"/p/tolvane-browser-1"_s, true), fixed + QStringList{u"--no-sandbox"_s});
}

// The choice goes by kind before position. In the first case B is last in the list and still beats
// the http page H, while in the second S wins over H because both are web pages and S stands
// first. Entries of another type are passed over even when their url is about:blank, and malformed
// entries or a non-list give no id.
TEST(PickPageTarget, BlankThenWebThenAnyPage) {
  const auto page = [](const char *id, const char *url, const char *type = "page") {
    return Json{{"targetId", id}, {"type", type}, {"url", url}};
  };
  const struct {
    const char *name;
    Json targets;
    std::optional<QString> id;
  } cases[] = {
      {"blank wins", Json::array({page("E", "chrome-extension://x/bg.html", "background_page"),
                                  page("H", "http://a/"), page("B", "about:blank")}),
       u"B"_s},
      {"then http(s)", Json::array({page("F", "file:///x"), page("S", "https://a/"), page("H", "http://a/")}), u"S"_s},
      {"then any page", Json::array({page("U", "chrome://omnibox", "browser_ui"), page("F", "file:///x")}), u"F"_s},
      {"pages only", Json::array({page("W", "about:blank", "service_worker"), page("U", "about:blank", "browser_ui")}),
       std::nullopt},
      {"no target id", Json::array({Json{{"type", "page"}, {"url", "about:blank"}}, 5, "x"}), std::nullopt},
      {"not a list", Json::object(), std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pickPageTarget(c.targets), c.id);
  }
}

using test::CountingSpawner;
using test::DriverHarness;

QStringList quietFlags() { return test::quietChromiumFlags(); }

TEST(CdpBrowserDriver, TwoThrowAwayStartsUseTwoFoldersNeverAPlantedOne) {
  // The clock counts microseconds: 1700000000123000 divided by 1000 is the 1700000000123 in the
  // folder names below.
  ManualClock clock(1'700'000'000'123'000LL);  // both starts see the same millisecond
  DriverHarness first(BrowserProfileMode::anonymous, &clock);
  QDir base(first.temp.path());
  // Takes the unnumbered name, so the first start has to move on to -1 and the second to -2. A
  // start that accepted an existing folder would adopt contents it did not make, and later delete
  // them.
  ASSERT_TRUE(base.mkdir(u"tolvane-browser-1700000000123"_s));  // planted before the start
  QFile mine(base.filePath(u"tolvane-browser-1700000000123/mine"_s));
  ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
  mine.close();

  test::await(first.driver->warmUp());
  ASSERT_TRUE(first.driver->available()) << first.driver->unavailableReason().value_or(QString()).toStdString();
  const QString firstFolder = *first.driver->profileDirectory();
  EXPECT_EQ(firstFolder, base.filePath(u"tolvane-browser-1700000000123-1"_s));

  // The second driver shares the first one's temp folder, clock and spawner. That makes the folder
  // names collide and puts both starts on one counter.
  CdpBrowserDriver::Seams seams;
  seams.spawner = first.spawner;
  seams.tempDirectory = [path = first.temp.path()]() -> QCoro::Task<QString> { co_return path; };
  seams.clock = &clock;
  seams.extraArguments = quietFlags();
  const QString chromium = test::chromiumProgram();
  seams.findExecutable = [chromium]() -> QCoro::Task<std::optional<QString>> { co_return chromium; };
  CdpBrowserDriver second(BrowserSettingsAccess{}, seams);
  test::await(second.warmUp());
  ASSERT_TRUE(second.available()) << second.unavailableReason().value_or(QString()).toStdString();
  const QString secondFolder = *second.profileDirectory();
  EXPECT_EQ(secondFolder, base.filePath(u"tolvane-browser-1700000000123-2"_s));
  EXPECT_NE(*first.driver->browserPid(), *second.browserPid());

  // Read while the browser is still up, because the check that the process is gone comes after
  // dispose.
  const qint64 pid = *second.browserPid();
  test::await(second.dispose());
  // Reload ends the first browser and removes its throw-away folder just as dispose does for the
  // second. The planted folder and its file must outlive both.
  test::await(first.driver->reload());
  EXPECT_FALSE(QFileInfo::exists(firstFolder));
  EXPECT_FALSE(QFileInfo::exists(secondFolder));
  EXPECT_TRUE(QFile::exists(base.filePath(u"tolvane-browser-1700000000123/mine"_s)));
  EXPECT_TRUE(test::pumpUntil([&] { return test::processGone(pid); }));
  EXPECT_FALSE(first.driver->available());
  EXPECT_EQ(first.driver->unavailableReason(), u"浏览器现在用不了。"_s);
  // One start for each driver; the reload added none.
  EXPECT_EQ(first.spawner->starts, 2);
}

TEST(CdpBrowserDriver, PersistentProfileKeepsItsCookiesAndSurvivesAKill) {
  test::ScriptedHttpServer server;
  // Max-Age makes this a cookie that Chromium writes to disk. A cookie without a lifetime ends
  // with the browser session and would not show whether the profile was kept.
  server.onPath("/set", test::ScriptedResponse::text(200, "<title>set</title>set")
                            .header("Set-Cookie", "session=kept; Max-Age=3600; Path=/"));
  server.onPath("/check", test::ScriptedResponse::text(200, "<title>check</title>check"));
  DriverHarness harness(BrowserProfileMode::persistent);

  {
    // The profile keeps the user's logins: theirs alone, whatever the umask.
    test::ScopedUmask loosest(0);
    test::await(harness.driver->warmUp());
  }
  ASSERT_TRUE(harness.driver->available()) << harness.driver->unavailableReason().value_or(QString()).toStdString();
  EXPECT_EQ(harness.driver->profileDirectory(), harness.persistentFolder());
  EXPECT_EQ(test::othersRights(harness.persistentFolder()), 0);
  test::await(harness.driver->open(server.url(u"/set"_s)));
  // Ends the browser but leaves the persistent folder, so the cookie must be read back from disk
  // by the next start.
  test::await(harness.driver->reload());
  EXPECT_TRUE(QFileInfo(harness.persistentFolder()).isDir());
  EXPECT_TRUE(harness.log.contains(u"持久 profile 保留："_s + harness.persistentFolder()));

  test::await(harness.driver->warmUp());
  ASSERT_TRUE(harness.driver->available()) << harness.driver->unavailableReason().value_or(QString()).toStdString();
  test::await(harness.driver->open(server.url(u"/check"_s)));
  QByteArray cookie;
  // The last matching request wins, which is the one sent by the browser started after the reload.
  for (const auto &request : server.requests())
    if (request.path() == "/check") cookie = request.header("Cookie");
  EXPECT_EQ(cookie, "session=kept");

  // Killed from outside: the lock it leaves names a dead process here, and
  // the next start takes the profile over.
  const qint64 pid = *harness.driver->browserPid();
  EXPECT_TRUE(posixKillTree(pid).isEmpty());
  // The driver learns of the death through the event loop, so the test pumps until available()
  // turns false instead of checking straight after the kill.
  ASSERT_TRUE(test::pumpUntil([&] { return !harness.driver->available(); }));
  EXPECT_EQ(harness.driver->unavailableReason(), u"浏览器被关掉了。"_s);
  auto lost = harness.driver->open(server.url(u"/check"_s));
  try {
    // The failure surfaces when the task is awaited, so the await is what has to stand inside the
    // try.
    test::await(lost);
    ADD_FAILURE() << "a lost browser still opened a page";
  } catch (const BrowserException &e) {
    EXPECT_EQ(e.message(), u"浏览器被关掉了。"_s);
  }
  // Checks the link itself. Its target is a host and pid text, not a file, so an exists() check
  // would follow it and answer false.
  EXPECT_TRUE(QFileInfo(QDir(harness.persistentFolder()).filePath(u"SingletonLock"_s)).isSymLink());
  test::await(harness.driver->reload());
  test::await(harness.driver->warmUp());
  EXPECT_TRUE(harness.driver->available()) << harness.driver->unavailableReason().value_or(QString()).toStdString();
  // Three starts: the first, the one after the reload and the one after the kill. Opening a page
  // on the lost browser did not start another.
  EXPECT_EQ(harness.spawner->starts, 3);
}

TEST(CdpBrowserDriver, AHeldPersistentProfileStartsNothingAndIsTriedAgain) {
  DriverHarness harness(BrowserProfileMode::persistent);
  ASSERT_TRUE(QDir().mkpath(harness.persistentFolder()));
  const QString lock = QDir(harness.persistentFolder()).filePath(u"SingletonLock"_s);
  // The link's target is plain text of the form host-pid and need not exist. Since the host is not
  // this one, the pid cannot be looked up here, and the profile counts as held.
  ASSERT_TRUE(QFile::link(u"otherhost-4242"_s, lock));
  test::await(harness.driver->warmUp());
  EXPECT_EQ(harness.driver->unavailableReason(),
            u"已有实例占用这个持久 profile（SingletonLock 还在）。先把它关掉，再试。"_s);
  // The lock is checked before anything is spawned, so a held profile costs no process.
  EXPECT_EQ(harness.spawner->starts, 0);

  // The start forgot itself: once the other browser is gone, the next use starts.
  ASSERT_TRUE(QFile::remove(lock));
  test::await(harness.driver->warmUp());
  EXPECT_TRUE(harness.driver->available()) << harness.driver->unavailableReason().value_or(QString()).toStdString();
  EXPECT_EQ(harness.spawner->starts, 1);
}

TEST(CdpBrowserDriver, NoBrowserOrOneThatDiesAtOnce) {
  {
    DriverHarness harness;
    QTemporaryDir emptyPath;
    // Replaces the harness's driver before it was ever warmed up. The harness's spawner is passed
    // on so that its count still shows whether a start was tried.
    harness.driver = std::make_unique<CdpBrowserDriver>(
        BrowserSettingsAccess{}, CdpBrowserDriver::Seams{
                                     .findExecutable = [path = emptyPath.path()]() -> QCoro::Task<std::optional<QString>> {
                                       // Searches a freshly made, empty folder, so the outcome
                                       // does not depend on the browsers installed on the machine.
                                       co_return findBrowserOnPath(path);
                                     },
                                     .spawner = harness.spawner,
                                 });
    test::await(harness.driver->warmUp());
    test::await(harness.driver->warmUp());  // remembered: not searched again
    EXPECT_EQ(harness.driver->unavailableReason(), u"这台机器上没找到 Edge 或 Chrome，浏览器功能用不了。"_s);
    EXPECT_EQ(harness.spawner->starts, 0);
  }
  // A browser that ends at once: the reason carries the last lines of its
  // error output that say anything, and the teardown logs that there was
  // nothing left to kill.
  const struct {
    // The second script prints nine lines, two of them blank. Seven say something, and the last
    // five of those, from "three" to "last words", make up the reason; "one" and "two" fall off.
    QByteArray script;
    QString reason;
  } dying[] = {
      {"exit 3", u"浏览器起不来：浏览器被关掉了。"_s},
      {"printf 'one\\ntwo\\n\\nthree\\nfour\\n   \\nfive\\nsix: profile broken\\nlast words' >&2; exit 3",
       u"浏览器起不来：浏览器被关掉了。它最后的错误输出：\nthree\nfour\nfive\nsix: profile broken\nlast words"_s},
  };
  for (const auto &c : dying) {
    SCOPED_TRACE(c.script.toStdString());
    // A new harness for each script, so the log and the temp folder checked below hold the traces
    // of one start.
    DriverHarness harness;
    QFile fake(harness.support.filePath(u"fake-browser"_s));
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    fake.write("#!/bin/sh\n" + c.script + "\n");
    // Closed before the start: that flushes the script to disk, and Linux refuses to execute a
    // file that is still open for writing.
    fake.close();
    fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    CdpBrowserDriver::Seams seams;
    seams.findExecutable = [path = fake.fileName()]() -> QCoro::Task<std::optional<QString>> { co_return path; };
    seams.spawner = harness.spawner;
    seams.tempDirectory = [path = harness.temp.path()]() -> QCoro::Task<QString> { co_return path; };
    seams.log = [&harness](const QString &line) { harness.log.append(line); };
    harness.driver = std::make_unique<CdpBrowserDriver>(BrowserSettingsAccess{}, seams);
    test::await(harness.driver->warmUp());
    // At once, not after the 20-second start wait.
    EXPECT_EQ(harness.driver->unavailableReason(), c.reason);
    const QString log = harness.log.join(u'\n');
    EXPECT_TRUE(harness.log.contains(u"浏览器进程提前退出了（退出码 3）"_s)) << log.toStdString();
    EXPECT_TRUE(harness.log.contains(u"杀浏览器进程时出岔子（多半是它已经退了）：进程已经退出了（退出码 3）"_s))
        << log.toStdString();
    // A failed start cleans up after itself: the folder made for it is removed and
    // profileDirectory() goes back to empty.
    EXPECT_TRUE(QDir(harness.temp.path()).isEmpty());  // its throw-away folder is gone
    EXPECT_EQ(harness.driver->profileDirectory(), std::nullopt);
  }
}

// Throw-away profiles left by a browser that died with its driver go at the
// next start; what a live browser holds, what is too young to judge and
// what is not ours stay.
TEST(CdpBrowserDriver, LeftProfilesGoAtTheNextStartUnlessABrowserHoldsThem) {
  DriverHarness first;
  test::await(first.driver->warmUp());
  ASSERT_TRUE(first.driver->available()) << first.reason().toStdString();
  const QString dropped = *first.driver->profileDirectory();
  const qint64 pid = *first.driver->browserPid();
  // The harness's destructor checks for a null driver, so leaving it empty here is allowed.
  first.driver.reset();  // dropped without dispose, as a crash would
  ASSERT_TRUE(test::pumpUntil([&] { return test::processGone(pid); }));
  // The killed browser left its lock behind, so the sweep has to judge this folder by whether the
  // lock's owner is alive, not by whether a lock exists.
  ASSERT_TRUE(QFileInfo(dropped + u"/SingletonLock"_s).isSymLink());

  QDir base(first.temp.path());
  const QString host = QSysInfo::machineHostName();
  // Makes a folder with a Default subfolder, which later shows that a kept profile still has its
  // contents. The optional lock is a link whose target is the text host-pid, as in a real profile.
  const auto plant = [&](const QString &name, const std::optional<QString> &lock) {
    EXPECT_TRUE(base.mkpath(name + u"/Default"_s));
    if (lock) EXPECT_TRUE(QFile::link(*lock, base.filePath(name + u"/SingletonLock"_s)));
    return base.filePath(name);
  };
  const QString noLock = plant(u"tolvane-browser-1000"_s, std::nullopt);
  // This pid is above the highest that Linux hands out, so no process can own the lock. The name
  // also covers the form with a counter at its end.
  const QString deadOwner = plant(u"tolvane-browser-1001-2"_s, host + u"-99999999"_s);
  // The test's own pid stands in for a live browser on this host.
  const QString liveOwner = plant(u"tolvane-browser-1002"_s, host + u'-' + QString::number(::getpid()));
  // The owner's host differs, so whether it still runs cannot be told from here and the folder
  // stays.
  const QString otherHost = plant(u"tolvane-browser-1003"_s, u"elsewhere-1"_s);
  // No number follows the prefix, so the name does not match the driver's own pattern. Age and a
  // missing lock are not enough to have it removed.
  const QString notOurs = plant(u"tolvane-browser-x"_s, std::nullopt);
  const QString elsewhere = plant(u"linked-target"_s, std::nullopt);
  // A matching name that is a link, not a folder. Neither the link nor the folder it points to may
  // go.
  ASSERT_TRUE(QFile::link(elsewhere, base.filePath(u"tolvane-browser-1004"_s)));
  const QString old = plant(u"tolvane-browser-1005"_s, std::nullopt);
  const QString young = plant(u"tolvane-browser-1006"_s, std::nullopt);
  // Ages each folder except young, which differs from old in nothing else. This has to come after
  // the planting, because creating an entry inside a folder renews its modification time.
  for (const QString &folder : {dropped, noLock, deadOwner, liveOwner, otherHost, notOurs, elsewhere, old}) {
    // An hour ago.
    const struct timeval times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(folder).constData(), times), 0);
  }

  DriverHarness next;
  CdpBrowserDriver::Seams seams;
  const QString chromium = test::chromiumProgram();
  seams.findExecutable = [chromium]() -> QCoro::Task<std::optional<QString>> { co_return chromium; };
  // Points the new driver at the first harness's temp folder, where the leftovers are. The
  // harness's own temp folder stays unused.
  seams.tempDirectory = [path = first.temp.path()]() -> QCoro::Task<QString> { co_return path; };
  seams.log = [&next](const QString &line) { next.log.append(line); };
  seams.extraArguments = quietFlags();
  next.driver = std::make_unique<CdpBrowserDriver>(BrowserSettingsAccess{}, seams);
  test::await(next.driver->warmUp());
  ASSERT_TRUE(next.driver->available()) << next.reason().toStdString();
  for (const QString &gone : {dropped, noLock, deadOwner, old}) {
    EXPECT_FALSE(QFileInfo::exists(gone)) << gone.toStdString();
    EXPECT_TRUE(next.log.contains(u"删掉了上次留下的临时 profile："_s + gone)) << gone.toStdString();
  }
  for (const QString &kept : {liveOwner, otherHost, notOurs, elsewhere, young}) {
    EXPECT_TRUE(QFileInfo::exists(kept + u"/Default"_s)) << kept.toStdString();
  }
  EXPECT_TRUE(QFileInfo(base.filePath(u"tolvane-browser-1004"_s)).isSymLink());
  // The sweep must spare the folder of the very start that runs it.
  EXPECT_TRUE(QFileInfo::exists(*next.driver->profileDirectory()));
}

}  // namespace
}  // namespace q7
