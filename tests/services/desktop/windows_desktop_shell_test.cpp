/*
 * Drives the desktop shell against a fake host that records calls and plays back scripted replies.
 * The tests check how each operation is sent, how a reply becomes a value, and which failures
 * become defaults instead of exceptions. A missing native module is remembered for the life of the
 * shell, while a platform error affects one call. Hotkey presses travel the other way, from the
 * host into streams that listeners read. The last tests cover the probes built on the shell and
 * the factories that join services to a channel.
 */
#include <stdexcept>

#include "core/agent/unattended_runner.h"
#include "core/desktop/desktop_errors.h"
#include "core/desktop/desktop_values.h"
#include "services/desktop/desktop_factories.h"
#include "services/desktop/windows_desktop_shell.h"
#include "support/fake_desktop_host.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using std::chrono::milliseconds;
using test::FakeDesktopHost;
using test::i64;
using test::nullValue;
using Reply = FakeDesktopHost::Reply;

// The test and the shell share one host, so replies can be scripted after the shell exists. Keep
// host declared before shell: members are initialised in declaration order, and the shell's
// initialiser reads host.
struct Fixture {
  std::shared_ptr<FakeDesktopHost> host = std::make_shared<FakeDesktopHost>();
  std::shared_ptr<WindowsDesktopShell> shell = std::make_shared<WindowsDesktopShell>(host);

  // Every operation once, in the interface's order.
  void callEveryOperation() {
    // CallsCarryTheirArguments compares the recorded method list and indexes calls by position, so
    // reordering these lines breaks it.
    test::await(shell->isLocked());
    test::await(shell->lastHumanInput());
    test::await(shell->registerHotkey());
    test::await(shell->unregisterHotkey());
    test::await(shell->showNotification(u"标题"_s, u"正文"_s));
    test::await(shell->keepAwake(true));
  }
};

TEST(WindowsDesktopShell, WithoutTheNativeModuleOneCallThenDefaults) {
  Fixture f;
  // With nothing scripted the fake acts as if the native module were absent. This first call
  // discovers that and sets missing().
  EXPECT_FALSE(test::await(f.shell->isLocked()));
  EXPECT_EQ(f.host->calls().size(), 1);
  EXPECT_TRUE(f.shell->missing());
  // Replies scripted now are never asked for.
  f.host->reply(u"isLocked"_s, QVariant(true));
  f.host->reply(u"registerHotkey"_s, QVariant(true));
  f.host->reply(u"notify"_s, QVariant(true));
  f.host->reply(u"lastHumanInputMs"_s, i64(5));
  EXPECT_FALSE(test::await(f.shell->isLocked()));
  EXPECT_EQ(test::await(f.shell->lastHumanInput()), std::nullopt);
  EXPECT_FALSE(test::await(f.shell->registerHotkey()));
  EXPECT_FALSE(test::await(f.shell->showNotification(u"t"_s, u"b"_s)));
  // Four operations above and these six leave the count at 1, so a shell that has found the module
  // missing does not go back to the host, even for methods that now have a reply.
  f.callEveryOperation();
  EXPECT_EQ(f.host->calls().size(), 1);
}

TEST(WindowsDesktopShell, APlatformErrorGivesTheDefaultForThatCallOnly) {
  Fixture f;
  // The one-time reply is used up before the standing one: the first registration gives false, the
  // second true. Both reach the host, hence the count of 2.
  f.host->replyOnce(u"registerHotkey"_s, Reply::platformError(u"E_HOTKEY"_s, u"热键被占用了。"_s));
  f.host->reply(u"registerHotkey"_s, QVariant(true));
  EXPECT_FALSE(test::await(f.shell->registerHotkey()));
  EXPECT_TRUE(test::await(f.shell->registerHotkey()));
  EXPECT_EQ(f.host->countOf(u"registerHotkey"_s), 2);
  EXPECT_FALSE(f.shell->missing());

  for (const QString &method : {u"isLocked"_s, u"lastHumanInputMs"_s, u"unregisterHotkey"_s, u"notify"_s, u"keepAwake"_s})
    f.host->reply(method, Reply::platformError(u"E"_s));
  f.callEveryOperation();  // nothing throws
  EXPECT_FALSE(test::await(f.shell->isLocked()));
  EXPECT_EQ(test::await(f.shell->lastHumanInput()), std::nullopt);
  // A platform error comes from a module that is there, so even a run of them must not switch the
  // shell to its permanent defaults.
  EXPECT_FALSE(f.shell->missing());
}

TEST(WindowsDesktopShell, OtherErrorsReachTheCaller) {
  Fixture f;
  // Only platform errors are turned into defaults. Another exception raised by the host passes
  // through unchanged.
  f.host->reply(u"isLocked"_s, Reply::raise(std::make_exception_ptr(std::runtime_error("boom"))));
  EXPECT_THROW(test::await(f.shell->isLocked()), std::runtime_error);
  // Text where a number is expected is a malformed reply and throws, whereas a null reply simply
  // means no value.
  f.host->reply(u"lastHumanInputMs"_s, u"soon"_s);
  EXPECT_THROW(test::await(f.shell->lastHumanInput()), DesktopReplyError);
}

TEST(WindowsDesktopShell, RepliesAreRead) {
  // A negative count means unknown, but 0 is a real idle time. Fractions are cut, not rounded:
  // 12.9 becomes 12 ms. Null and an invalid QVariant both give no value.
  const struct {
    QVariant reply;
    std::optional<milliseconds> idle;
  } idles[] = {
      {i64(-1), std::nullopt}, {i64(0), milliseconds(0)},   {i64(1500), milliseconds(1500)},
      {nullValue(), std::nullopt}, {QVariant(), std::nullopt}, {QVariant(12.9), milliseconds(12)},
  };
  for (const auto &c : idles) {
    Fixture f;
    f.host->reply(u"lastHumanInputMs"_s, c.reply);
    EXPECT_EQ(test::await(f.shell->lastHumanInput()), c.idle) << c.reply.toString().toStdString();
  }

  // Only a boolean true counts as yes. The number 1 and the text "true" read as false and do not
  // throw, which is more lenient than the idle time above.
  const struct {
    QVariant reply;
    bool value;
  } flags[] = {{QVariant(true), true}, {QVariant(false), false}, {nullValue(), false}, {i64(1), false}, {u"true"_s, false}};
  for (const auto &c : flags) {
    Fixture f;
    for (const QString &method : {u"isLocked"_s, u"registerHotkey"_s, u"notify"_s}) f.host->reply(method, c.reply);
    EXPECT_EQ(test::await(f.shell->isLocked()), c.value);
    EXPECT_EQ(test::await(f.shell->registerHotkey()), c.value);
    EXPECT_EQ(test::await(f.shell->showNotification(u"t"_s, u"b"_s)), c.value);
  }
}

TEST(WindowsDesktopShell, CallsCarryTheirArguments) {
  Fixture f;
  // Each method needs a reply here. An unscripted one would mark the shell as missing, and the
  // calls after it would never be recorded.
  for (const QString &method : {u"isLocked"_s, u"registerHotkey"_s, u"unregisterHotkey"_s, u"notify"_s, u"keepAwake"_s})
    f.host->reply(method, QVariant(true));
  f.host->reply(u"lastHumanInputMs"_s, i64(10));
  f.callEveryOperation();
  test::await(f.shell->keepAwake(false));
  EXPECT_EQ(f.host->methods(), (QStringList{u"isLocked"_s, u"lastHumanInputMs"_s, u"registerHotkey"_s,
                                            u"unregisterHotkey"_s, u"notify"_s, u"keepAwake"_s, u"keepAwake"_s}));
  // Positions follow callEveryOperation: 0 is isLocked, 4 is notify, 5 is keepAwake(true), and 6
  // is the extra keepAwake(false). An operation without arguments sends null.
  const auto &calls = f.host->calls();
  EXPECT_TRUE(desktop_value::isNull(calls[0].argument));
  EXPECT_EQ(calls[4].argument.toMap(), (QVariantMap{{u"title"_s, u"标题"_s}, {u"body"_s, u"正文"_s}}));
  EXPECT_EQ(calls[5].argument.toMap(), (QVariantMap{{u"on"_s, true}}));
  EXPECT_EQ(calls[6].argument.toMap(), (QVariantMap{{u"on"_s, false}}));
}

// Takes its parameters by value so that the generator and the counter live in the coroutine frame,
// past the end of the calling expression. A QCoro task starts at once, so the listener is in place
// when this returns to the test; the loop ends when the generator does.
QCoro::Task<> countPresses(QCoro::AsyncGenerator<HotkeyPress> presses, std::shared_ptr<int> count) {
  auto it = co_await presses.begin();
  while (it != presses.end()) {
    ++*count;
    co_await ++it;
  }
}

TEST(WindowsDesktopShell, HotkeyPressesReachOnlyListenersThatWereThere) {
  Fixture f;
  // Building the shell is enough to install the handler through which the host calls the
  // application.
  ASSERT_TRUE(f.host->hasHandler());
  EXPECT_TRUE(desktop_value::isNull(f.host->callApplication(u"hotkeyPressed"_s)));  // nobody listens: lost

  StopSource stop;
  auto first = std::make_shared<int>(0);
  auto second = std::make_shared<int>(0);
  auto firstTask = countPresses(f.shell->hotkeyPressed(stop.token()), first);
  // Sent between the two subscriptions, so only the first listener gets it. The next press reaches
  // both, giving 2 and 1; the unknown method in between returns null and counts for nobody.
  f.host->callApplication(u"hotkeyPressed"_s);
  auto secondTask = countPresses(f.shell->hotkeyPressed(stop.token()), second);
  EXPECT_TRUE(desktop_value::isNull(f.host->callApplication(u"somethingElse"_s)));
  f.host->callApplication(u"hotkeyPressed"_s);
  ASSERT_TRUE(test::pumpUntil([&] { return *first == 2 && *second == 1; }));
  // The stop request ends both generators, which lets the counting loops finish. Without it the
  // two awaits below would wait for further presses.
  stop.requestStop();
  test::await(std::move(firstTask));
  test::await(std::move(secondTask));
  EXPECT_EQ(*first, 2);
  EXPECT_EQ(*second, 1);
}

TEST(WindowsDesktopShell, TheUnattendedProbesAskThroughTheShell) {
  Fixture f;
  const DesktopProbe locked = screenLockedProbe(f.shell);
  const DesktopProbe busy = humanBusyProbe(f.shell);
  f.host->reply(u"isLocked"_s, QVariant(true));
  // The busy limit is inclusive: input 3000 ms ago still counts as a busy human, 3001 ms does not.
  // An unknown idle time (-1) counts as not busy, and a null lock reply as not locked.
  f.host->reply(u"lastHumanInputMs"_s, i64(3000));
  EXPECT_TRUE(test::await(locked()));
  EXPECT_TRUE(test::await(busy()));
  f.host->reply(u"isLocked"_s, nullValue());
  f.host->reply(u"lastHumanInputMs"_s, i64(3001));
  EXPECT_FALSE(test::await(locked()));
  EXPECT_FALSE(test::await(busy()));
  f.host->reply(u"lastHumanInputMs"_s, i64(-1));
  EXPECT_FALSE(test::await(busy()));
}

TEST(DesktopFactories, MakeTheServicesOverTheChannel) {
  auto host = std::make_shared<FakeDesktopHost>();
  const auto session = createDesktopSession(host);
  EXPECT_TRUE(session->available());
  EXPECT_EQ(session->lastShot(), std::nullopt);
  EXPECT_EQ(session->lastSnapshot(), nullptr);

  // Must run between the two factories: creating the session leaves the host without a handler,
  // creating the shell installs one.
  EXPECT_FALSE(host->hasHandler());
  const auto shell = createDesktopShell(host);
  EXPECT_TRUE(host->hasHandler());

  // A test binary has no GUI application, so no system clipboard.
  EXPECT_EQ(createClipboard(host), nullptr);
  const struct {
    const char *platform;
    bool has;
  } platforms[] = {{"xcb", true}, {"wayland", true}, {"offscreen", false}, {"minimal", false}, {"", false}};
  for (const auto &c : platforms) EXPECT_EQ(platformHasSystemClipboard(QString::fromLatin1(c.platform)), c.has) << c.platform;

  // The process's own channel is the Linux host; a test process has no
  // display, no logind and no session bus, so the shell answers defaults
  // and the driver finds no screen.
  const auto fallback = createDesktopShell();
  EXPECT_FALSE(test::await(fallback->isLocked()));
  const auto fallbackSession = createDesktopSession();
  // Unlike the shell's queries, a screenshot has no default to fall back on, so it throws.
  // Availability is read after that failed shot.
  EXPECT_THROW(test::await(fallbackSession->shoot()), DesktopOperationError);
  EXPECT_FALSE(fallbackSession->available());
}

}  // namespace
}  // namespace q7
