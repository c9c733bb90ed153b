#include "services/platform/linux_desktop/linux_desktop_host.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QPoint>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "services/platform/linux_desktop/xcb_xkb.h"
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include "core/desktop/desktop_errors.h"
#include "core/desktop/desktop_session.h"
#include "core/desktop/desktop_values.h"
#include "core/desktop/input_bytes.h"
#include "services/platform/linux_desktop/injection_ledger.h"
#include "services/platform/linux_desktop/input_plan.h"
#include "services/platform/linux_desktop/x11_operations.h"
#include "services/platform/linux_desktop/x11_typing.h"
#include "support/headless_desktop.h"
#include "support/map_change_counter.h"
#include "services/desktop/windows_desktop_driver.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::HeadlessDesktop;
using test::waitForLine;

qint64 nowMs() { return x11::InjectionLedger::nowMs(); }

struct FixtureWindow {
  QProcess *process = nullptr;
  qint64 id = 0;
  QPoint patch, button, edit, scroll;
};

QPoint pointOf(const QString &line, const QString &key) {
  const QRegularExpressionMatch m = QRegularExpression(key + u"=(-?\\d+),(-?\\d+)"_s).match(line);
  return m.hasMatch() ? QPoint(m.captured(1).toInt(), m.captured(2).toInt()) : QPoint(-1, -1);
}

class X11Host : public ::testing::Test {
 protected:
  void SetUp() override { startDesktop({}); }

  void startDesktop(HeadlessDesktop::Options options) {
    desktop_ = std::make_unique<HeadlessDesktop>(options);
    ASSERT_TRUE(desktop_->ok()) << desktop_->error().toStdString();
    host_ = std::make_shared<LinuxDesktopHost>(LinuxDesktopEnvironment{desktop_->display(), false});
    ASSERT_TRUE(host_->screenAvailable());
  }

  FixtureWindow startFixture(const QProcessEnvironment &changes = {}) {
    FixtureWindow fixture;
    fixture.process = desktop_->spawn(test::helperProgram(u"desktop_fixture"_s), {}, changes);
    EXPECT_NE(fixture.process, nullptr);
    if (!fixture.process) return fixture;
    // A Qt program under the sanitizers starts slowly on a loaded machine.
    const std::optional<QString> ready =
        desktop_->expectLine(*fixture.process, [](const QString &line) { return line.startsWith(u"ready "); });
    if (!ready) return fixture;
    fixture.id = QRegularExpression(u"id=(\\d+)"_s).match(*ready).captured(1).toLongLong();
    fixture.patch = pointOf(*ready, u"patch"_s);
    fixture.button = pointOf(*ready, u"button"_s);
    fixture.edit = pointOf(*ready, u"edit"_s);
    fixture.scroll = pointOf(*ready, u"scroll"_s);
    return fixture;
  }

  QVariant call(const QString &method, const QVariant &argument = {}) {
    return test::await(host_->invoke(method, argument));
  }

  qint64 idle() { return call(u"lastHumanInputMs"_s).toLongLong(); }

  // Whether the root window holds a record of spare keycodes in use.
  bool recordOnTheServer() {
    return !desktop_->run(u"xprop"_s, {u"-root"_s, u"_Q7_SPARE_KEYS"_s}).value_or("").contains("not found");
  }

  // Whether the host has taken an input for a person's since the moment
  // (a time of the steady clock it keeps its own time by): the idle time it
  // answers is shorter than what has passed since then. A yes is exact;
  // a no, for input the server had handed out before the question.
  bool personAfter(qint64 moment) {
    const qint64 asked = nowMs();
    return idle() <= asked - moment - 1;
  }

  // The keyboard map as xmodmap prints it.
  QByteArray keymap() { return desktop_->run(u"xmodmap"_s, {u"-pke"_s}).value_or(QByteArray()); }

  qint64 windowTitled(const QString &title) {
    for (const QVariant &entry : call(u"windowList"_s).toMap().value(u"windows"_s).toList())
      if (entry.toMap().value(u"title"_s) == title) return entry.toMap().value(u"id"_s).toLongLong();
    return 0;
  }

  QVariantMap windowEntry(qint64 id) {
    for (const QVariant &entry : call(u"windowList"_s).toMap().value(u"windows"_s).toList())
      if (entry.toMap().value(u"id"_s).toLongLong() == id) return entry.toMap();
    return {};
  }

  std::unique_ptr<HeadlessDesktop> desktop_;
  std::shared_ptr<LinuxDesktopHost> host_;
};

QImage frameOf(const QVariantMap &shot) {
  const QByteArray bytes = shot.value(u"bytes"_s).toByteArray();
  if (bytes.size() != 1600 * 900 * 4) return {};
  return QImage(reinterpret_cast<const uchar *>(bytes.constData()), 1600, 900, QImage::Format_ARGB32).copy();
}

TEST_F(X11Host, CaptureMatchesTheServersOwnPicture) {
  const FixtureWindow fixture = startFixture();
  EXPECT_EQ(call(u"screenRect"_s).toMap(),
            (QVariantMap{{u"left"_s, 0}, {u"top"_s, 0}, {u"width"_s, 1600}, {u"height"_s, 900}}));
  const QVariantMap shot = call(u"capture"_s).toMap();
  EXPECT_EQ(shot.value(u"left"_s).toLongLong(), 0);
  EXPECT_EQ(shot.value(u"width"_s).toLongLong(), 1600);
  EXPECT_EQ(shot.value(u"height"_s).toLongLong(), 900);
  EXPECT_EQ(shot.value(u"bytes"_s).toByteArray().size(), 1600 * 900 * 4);

  // The window manager and the fixture may still be painting: compare only
  // a picture of the server's taken while ours stayed the same around it.
  QImage ours, reference;
  for (int attempt = 0; attempt < 20; ++attempt) {
    const QImage before = frameOf(call(u"capture"_s).toMap());
    const std::optional<QByteArray> png = desktop_->run(u"import"_s, {u"-window"_s, u"root"_s, u"png:-"_s});
    ASSERT_TRUE(png.has_value());
    const QImage after = frameOf(call(u"capture"_s).toMap());
    ASSERT_FALSE(before.isNull());
    if (before == after) {
      ours = before.convertToFormat(QImage::Format_RGB32);
      reference = QImage::fromData(*png).convertToFormat(QImage::Format_RGB32);
      break;
    }
    test::pump(200);
  }
  ASSERT_FALSE(ours.isNull()) << "the screen never stood still";
  const struct {
    int dx;
    QRgb colour;
  } patches[] = {{5, qRgb(255, 0, 0)}, {45, qRgb(0, 255, 0)}, {85, qRgb(0, 0, 255)}};
  for (const auto &patch : patches)
    EXPECT_EQ(ours.pixel(fixture.patch + QPoint(patch.dx, 5)), patch.colour) << patch.dx;
  ASSERT_EQ(reference.size(), QSize(1600, 900));
  qint64 differing = 0;
  QPoint first(-1, -1);
  for (int y = 0; y < 900; ++y)
    for (int x = 0; x < 1600; ++x)
      if (ours.pixel(x, y) != reference.pixel(x, y) && differing++ == 0) first = QPoint(x, y);
  EXPECT_EQ(differing, 0) << "first at " << first.x() << "," << first.y() << ": " << std::hex << ours.pixel(first)
                          << " against " << reference.pixel(first);
}

TEST_F(X11Host, WindowListFollowsTheWindowManager) {
  const FixtureWindow fixture = startFixture();
  const QString hex = u"0x%1"_s.arg(fixture.id, 0, 16);
  QVariantMap entry = windowEntry(fixture.id);
  ASSERT_FALSE(entry.isEmpty());
  EXPECT_EQ(entry.value(u"title"_s).toString(), u"Q7 测试窗口"_s);
  const QByteArray wmClass = desktop_->run(u"xprop"_s, {u"-id"_s, hex, u"WM_CLASS"_s}).value_or("");
  EXPECT_TRUE(wmClass.contains('"' + entry.value(u"class"_s).toString().toUtf8() + "\"\n")) << wmClass.toStdString();
  EXPECT_EQ(entry.value(u"pid"_s).toLongLong(), fixture.process->processId());

  // The frame: xwininfo's client area grown by the window manager's extents.
  const QString info = QString::fromUtf8(desktop_->run(u"xwininfo"_s, {u"-id"_s, hex}).value_or(""));
  const auto field = [&](const QString &name) {
    return QRegularExpression(name + u":\\s+(-?\\d+)"_s).match(info).captured(1).toLongLong();
  };
  const QString extents =
      QString::fromUtf8(desktop_->run(u"xprop"_s, {u"-id"_s, hex, u"_NET_FRAME_EXTENTS"_s}).value_or(""));
  const QRegularExpressionMatch e = QRegularExpression(u"= (\\d+), (\\d+), (\\d+), (\\d+)"_s).match(extents);
  ASSERT_TRUE(e.hasMatch()) << extents.toStdString();
  EXPECT_EQ(entry.value(u"left"_s).toLongLong(), field(u"Absolute upper-left X"_s) - e.captured(1).toLongLong());
  EXPECT_EQ(entry.value(u"top"_s).toLongLong(), field(u"Absolute upper-left Y"_s) - e.captured(3).toLongLong());
  EXPECT_EQ(entry.value(u"width"_s).toLongLong(),
            field(u"Width"_s) + e.captured(1).toLongLong() + e.captured(2).toLongLong());
  EXPECT_EQ(entry.value(u"height"_s).toLongLong(),
            field(u"Height"_s) + e.captured(3).toLongLong() + e.captured(4).toLongLong());

  ASSERT_TRUE(desktop_->run(u"xdotool"_s, {u"windowminimize"_s, QString::number(fixture.id)}));
  EXPECT_TRUE(test::pumpUntil([&] {
    const QVariantMap now = windowEntry(fixture.id);
    return now.value(u"minimized"_s) == true && now.value(u"foreground"_s) == false;
  }));
  ASSERT_TRUE(desktop_->run(u"xdotool"_s, {u"windowactivate"_s, QString::number(fixture.id)}));
  EXPECT_TRUE(test::pumpUntil([&] {
    const QVariantMap now = windowEntry(fixture.id);
    return now.value(u"minimized"_s) == false && now.value(u"foreground"_s) == true;
  }));
}

TEST(X11HostWithoutWindowManager, ListsTheMappedTopLevels) {
  HeadlessDesktop desktop(HeadlessDesktop::Options{.windowManager = false});
  ASSERT_TRUE(desktop.ok()) << desktop.error().toStdString();
  LinuxDesktopHost host(LinuxDesktopEnvironment{desktop.display(), false});
  QProcess *fixture = desktop.spawn(test::helperProgram(u"desktop_fixture"_s), {});
  ASSERT_NE(fixture, nullptr);
  ASSERT_TRUE(desktop.expectLine(*fixture, [](const QString &line) { return line.startsWith(u"ready "); }));
  const QVariantList windows = test::await(host.invoke(u"windowList"_s)).toMap().value(u"windows"_s).toList();
  QStringList titles;
  for (const QVariant &w : windows) titles << w.toMap().value(u"title"_s).toString();
  EXPECT_TRUE(titles.contains(u"Q7 测试窗口"_s)) << titles.join(u", "_s).toStdString();
}

TEST_F(X11Host, SetCursorLandsWhereXdotoolSeesIt) {
  EXPECT_EQ(call(u"setCursor"_s, QVariantMap{{u"x"_s, qint64(321)}, {u"y"_s, 654.9}}), QVariant(true));
  EXPECT_EQ(desktop_->run(u"xdotool"_s, {u"getmouselocation"_s}).value_or("").left(13), "x:321 y:654 s");
  // Outside the screen the server clamps the pointer, so it is not there.
  EXPECT_EQ(call(u"setCursor"_s, QVariantMap{{u"x"_s, qint64(5000)}, {u"y"_s, qint64(10)}}), QVariant(false));
  EXPECT_THROW(call(u"setCursor"_s, QVariantMap{{u"x"_s, u"1"_s}}), ChannelPlatformError);
}

// How a batch ended: its platform error's code and message (empty when it
// succeeded), and N of its "已经打了前 N 个字" or "已经发出前 N 个字" (-1
// when it says none).
struct Ending {
  QString code, message;
  int typed = -1;
};

Ending endingOf(QCoro::Task<QVariant> &typing) {
  Ending ending;
  try {
    test::await(typing);
  } catch (const ChannelPlatformError &error) {
    ending.code = error.code();
    ending.message = error.message();
  }
  for (const QString &marker : {u"已经打了前 "_s, u"已经发出前 "_s})
    if (const qsizetype at = ending.message.indexOf(marker); at >= 0)
      ending.typed = ending.message.mid(at + marker.size()).section(u' ', 0, 0).toInt();
  return ending;
}

class X11Session : public X11Host {
 protected:
  void SetUp() override {
    X11Host::SetUp();
    session_ = std::make_shared<DesktopSession>(std::make_shared<WindowsDesktopDriver>(host_));
    fixture_ = startFixture();
    ASSERT_NE(fixture_.process, nullptr);
    // Keys go where the window manager has put the focus; on a busy machine
    // it may not have got to the new window yet. Once in a full parallel run
    // it never did: the test asks for it as a pager would, which the window
    // manager always honours, in time.
    const auto inFront = [&] { return windowEntry(fixture_.id).value(u"foreground"_s) == true; };
    ASSERT_TRUE(untilAsking(inFront, [&] { desktop_->run(u"wmctrl"_s, {u"-i"_s, u"-a"_s, QString::number(fixture_.id)}); }))
        << "fixture " << fixture_.id << " not in front; windows: "
        << QJsonDocument::fromVariant(call(u"windowList"_s)).toJson(QJsonDocument::Compact).toStdString()
        << "; wmctrl: " << desktop_->run(u"wmctrl"_s, {u"-l"_s}).value_or("none").toStdString();
  }

  // Clicks into the line edit (unless it has the focus already: a second
  // click soon after the first is a double click, which selects a word),
  // types, and reads what the fixture saw on Return.
  std::optional<QString> typeIntoEdit(const QString &text, bool click = true, int limitMs = 60'000) {
    if (click) {
      test::await(session_->click(fixture_.edit.x(), fixture_.edit.y()));
      // The window manager may replay the click after keys typed at once.
      if (!line(u"pressed:edit"_s, limitMs)) return std::nullopt;
    }
    test::await(session_->typeText(text));
    test::await(session_->press(u"enter"_s));
    return line(u"text:"_s, limitMs);
  }

  // The top-level window that has the server's keyboard focus; 0 for none.
  qint64 focusedWindow() {
    return desktop_->run(u"xdotool"_s, {u"getwindowfocus"_s}).value_or("0").trimmed().toLongLong();
  }

  // Waits until the server has given the window the keyboard focus (a
  // batch types into whoever has it), asking the window manager for it as
  // a pager would when it is slow to.
  bool takeTheFocus(qint64 window) {
    return untilAsking([&] { return focusedWindow() == window; },
                       [&] { desktop_->run(u"xdotool"_s, {u"windowactivate"_s, QString::number(window)}); });
  }

  // Waits for what the window manager is to do, asking it every few
  // seconds while it has not: once in a full parallel run it never acted
  // unasked, and on a loaded machine it may act on a later ask only. False
  // once a minute has gone by: a bound for "never", not for "slow".
  static bool untilAsking(const std::function<bool()> &done, const std::function<void()> &ask) {
    QElapsedTimer waited;
    waited.start();
    while (!test::pumpUntil(done, 5'000)) {
      if (waited.elapsed() > 60'000) return false;
      ask();
    }
    return true;
  }

  // After a batch cut short the program still draws the characters it got
  // (hundreds of glyphs, slow under the sanitizers) before it answers.
  static constexpr int kAfterACutBatchMs = 90'000;

  // What the line edit holds, read on Return once its window has the
  // focus back; emptied again after.
  void expectFieldHolds(const QString &text) {
    ASSERT_TRUE(takeTheFocus(fixture_.id));
    test::await(session_->press(u"enter"_s));
    const std::optional<QString> held = line(u"text:"_s, kAfterACutBatchMs);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(*held, text) << held->size() << " held, " << text.size() << " said";
    test::await(session_->press(u"ctrl+a"_s));
    test::await(session_->press(u"backspace"_s));
  }

  // No key of a batch reached the other window.
  void expectNothingIn(const FixtureWindow &other) {
    ASSERT_TRUE(takeTheFocus(other.id));
    test::await(session_->press(u"enter"_s));
    const std::optional<QString> strayed =
        waitForLine(*other.process, [](const QString &l) { return l.startsWith(u"text:"_s); }, kAfterACutBatchMs);
    ASSERT_TRUE(strayed.has_value());
    EXPECT_EQ(*strayed, u"text:"_s);
  }

  std::optional<QString> line(const QString &prefix, int limitMs = 60'000) {
    const std::optional<QString> found =
        waitForLine(*fixture_.process, [&](const QString &l) { return l.startsWith(prefix); }, limitMs);
    return found ? std::optional(found->mid(prefix.size())) : std::nullopt;
  }

  // Types text through a host of its own (a budget of a minute unless
  // given, no state folder), does what the test does once every client has
  // been told of rounds map changes, and answers how the batch ended.
  Ending typeWhile(const QString &text, int rounds, const std::function<void()> &meanwhile, int budgetMs = 60'000) {
    LinuxDesktopEnvironment environment{desktop_->display(), false};
    environment.typingBudgetMs = budgetMs;
    LinuxDesktopHost typist(environment);
    test::MapChangeCounter changes(desktop_->display());
    QCoro::Task<QVariant> typing = typist.invoke(u"send"_s, InputBytes::text(text));
    if (!test::pumpUntil([&] { return changes.count() >= rounds; })) ADD_FAILURE() << "the batch never got going";
    meanwhile();
    return endingOf(typing);
  }

  std::shared_ptr<DesktopSession> session_;
  FixtureWindow fixture_;
};

// The code of the platform error a call ends with; empty when it succeeds.
QString failureCode(QCoro::Task<QVariant> &call) {
  try {
    test::await(call);
  } catch (const ChannelPlatformError &error) {
    return error.code();
  }
  return {};
}

// The lines of two keyboard maps (as xmodmap prints them) that differ.
std::string mapDifference(const QByteArray &actual, const QByteArray &expected) {
  const QList<QByteArray> a = actual.split('\n'), e = expected.split('\n');
  std::string difference;
  for (qsizetype i = 0; i < std::max(a.size(), e.size()); ++i)
    if (a.value(i) != e.value(i))
      difference += "got \"" + a.value(i).toStdString() + "\" for \"" + e.value(i).toStdString() + "\"\n";
  return difference;
}

QString randomCjk(int count) {
  QRandomGenerator random(7);
  QString text;
  for (int i = 0; i < count; ++i) text += QChar(char16_t(0x4e00 + random.bounded(0x5000)));
  return text;
}

TEST_F(X11Session, ClickAndTypeReachTheProgram) {
  test::await(session_->click(fixture_.button.x(), fixture_.button.y()));
  EXPECT_TRUE(waitForLine(*fixture_.process, u"clicked"_s));

  EXPECT_EQ(typeIntoEdit(u"Hi 你好😀é"_s), u"Hi 你好😀é"_s);
  test::await(session_->press(u"ctrl+a"_s));
  test::await(session_->press(u"backspace"_s));
  const QString cjk = randomCjk(158);
  EXPECT_EQ(typeIntoEdit(cjk, false), cjk);
}

TEST_F(X11Session, CapsLockDoesNotChangeTheLetters) {
  ASSERT_TRUE(desktop_->run(u"xdotool"_s, {u"key"_s, u"Caps_Lock"_s}));
  // Characters off the map too, on every group and level of the spares.
  const QString text = u"Hi abc XYZ! "_s + randomCjk(400) + u" éÉ"_s;
  EXPECT_EQ(typeIntoEdit(text, true, kAfterACutBatchMs), text);
  // The lock is still on afterwards: xdotool types through it.
  const QByteArray state = desktop_->run(u"xset"_s, {u"q"_s}).value_or("");
  EXPECT_TRUE(state.contains("Caps Lock:   on")) << state.toStdString();
}

TEST_F(X11Session, TheWheelScrolls) {
  test::await(session_->scroll(-3, fixture_.scroll.x(), fixture_.scroll.y()));
  const std::optional<QString> value = line(u"scrolled:"_s);
  ASSERT_TRUE(value);
  EXPECT_GT(value->toInt(), 0);
}

TEST_F(X11Session, AnOverlongBatchIsRefusedWithNothingTyped) {
  test::await(session_->click(fixture_.edit.x(), fixture_.edit.y()));
  ASSERT_TRUE(line(u"pressed:edit"_s));
  try {
    test::await(session_->typeText(randomCjk(2501)));
    ADD_FAILURE() << "typed";
  } catch (const DesktopOperationError &error) {
    EXPECT_TRUE(error.message().contains(u"2501"_s)) << error.message().toStdString();
  }
  EXPECT_EQ(typeIntoEdit(u"ok"_s, false), u"ok"_s);
}

// A batch cut short by a program that stopped leaves it the spares of the
// round it has not read (given back, the program would read its keys on
// an emptied map); the next batch gives them back once the program has
// gone on and read them, so the keyboard map is as it was and the next
// batch, of this run or the next, has its spares.
TEST_F(X11Session, AStoppedProgramsSparesAreGivenBackOnceItHasReadThem) {
  test::await(session_->click(fixture_.edit.x(), fixture_.edit.y()));
  ASSERT_TRUE(line(u"pressed:edit"_s));
  const QByteArray before = keymap();
  ASSERT_FALSE(before.isEmpty());
  LinuxDesktopEnvironment environment{desktop_->display(), false};
  environment.typingBudgetMs = 3'000;
  LinuxDesktopHost typist(environment);
  QCoro::Task<QVariant> typing = typist.invoke(u"send"_s, InputBytes::text(randomCjk(2500)));
  // Halfway: the first keycodes are remapped; then the program stops.
  ASSERT_TRUE(test::pumpUntil([&] { return keymap() != before; }));
  const pid_t program = pid_t(fixture_.process->processId());
  ::kill(program, SIGSTOP);
  EXPECT_EQ(failureCode(typing), u"program_lagging"_s);
  EXPECT_NE(keymap(), before);
  EXPECT_TRUE(recordOnTheServer());
  ::kill(program, SIGCONT);
  test::await(session_->press(u"ctrl+a"_s));
  EXPECT_EQ(keymap(), before);
  EXPECT_FALSE(recordOnTheServer());
  EXPECT_EQ(typeIntoEdit(u"你好"_s, false, kAfterACutBatchMs), u"你好"_s);
  EXPECT_EQ(keymap(), before);
}

TEST_F(X11Session, AHostThatGoesMidBatchGivesItsKeycodesBack) {
  const QByteArray before = keymap();
  auto typist = std::make_unique<LinuxDesktopHost>(LinuxDesktopEnvironment{desktop_->display(), false});
  QCoro::Task<QVariant> typing = typist->invoke(u"send"_s, InputBytes::text(randomCjk(2500)));
  ASSERT_TRUE(test::pumpUntil([&] { return keymap() != before; }));
  // A program that takes no more keys holds the batch in its wait.
  const pid_t program = pid_t(fixture_.process->processId());
  ::kill(program, SIGSTOP);
  typist.reset();
  EXPECT_EQ(keymap(), before);
  ::kill(program, SIGCONT);
  EXPECT_EQ(failureCode(typing), u"host_closing"_s);
}

TEST_F(X11Session, AHostKilledMidBatchHasItsKeycodesGivenBackAtTheNextStart) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const QString state = scratch.path() + u"/state/Q7"_s;
  const QByteArray before = keymap();
  QProcess *typist = desktop_->spawn(test::helperProgram(u"typing_host"_s),
                                     {QString::fromLatin1(desktop_->display()), state, u"2500"_s});
  ASSERT_NE(typist, nullptr);
  ASSERT_TRUE(test::pumpUntil([&] { return keymap() != before; }));
  ::kill(pid_t(typist->processId()), SIGKILL);
  ASSERT_TRUE(typist->waitForFinished(10'000));

  // What the crash left: keycodes still mapped, and the record on the
  // server naming them, which a host of any state folder finds.
  EXPECT_NE(keymap(), before);
  EXPECT_TRUE(recordOnTheServer());

  LinuxDesktopHost next(LinuxDesktopEnvironment{desktop_->display(), false, scratch.path() + u"/other/Q7"_s});
  EXPECT_TRUE(test::pumpUntil([&] { return keymap() == before; }));
  EXPECT_TRUE(test::pumpUntil([&] { return !recordOnTheServer(); }));
  // And the spares serve the next batch.
  test::await(session_->click(fixture_.edit.x(), fixture_.edit.y()));
  ASSERT_TRUE(line(u"pressed:edit"_s, kAfterACutBatchMs));
  test::await(session_->press(u"ctrl+a"_s));
  EXPECT_EQ(typeIntoEdit(u"你好"_s, false, kAfterACutBatchMs), u"你好"_s);
}

// The longest batch into a GTK entry under a window manager: every
// character arrives, every X client is told of a handful of map changes
// (one a round, not one a character), and the map ends as it began.
TEST_F(X11Session, ZenityTakesTheLongestBatchWithAFewMapChanges) {
  QProcess *zenity = desktop_->spawn(u"zenity"_s, {u"--entry"_s, u"--title=Q7 zenity"_s});
  ASSERT_NE(zenity, nullptr);
  ASSERT_TRUE(test::pumpUntil([&] { return windowEntry(windowTitled(u"Q7 zenity"_s)).value(u"foreground"_s) == true; }));
  test::pump(300);
  const QByteArray before = keymap();
  // A budget no loaded machine runs out of: the time is the benchmark's.
  LinuxDesktopEnvironment environment{desktop_->display(), false};
  environment.typingBudgetMs = 240'000;
  LinuxDesktopHost typist(environment);
  test::MapChangeCounter changes(desktop_->display());
  ASSERT_TRUE(changes.ok());
  const QString text = u"Hi 你好😀é"_s + randomCjk(2494);
  test::await(typist.invoke(u"send"_s, InputBytes::text(text)), environment.typingBudgetMs + 60'000);
  const int told = changes.count(), noticed = changes.xkbNotices();
  test::await(typist.invoke(u"send"_s, InputBytes::combo({13})));
  ASSERT_TRUE(zenity->waitForFinished(60'000));
  EXPECT_EQ(zenity->exitCode(), 0);
  EXPECT_EQ(QString::fromUtf8(zenity->readAllStandardOutput()).trimmed(), text);
  // Xvfb's 19 spares carry 76 characters a round in the keyboard's own
  // group, 304 in all four; the batch fills the others in the rounds it
  // must to stay within kMostRounds.
  EXPECT_LE(told, 25);
  EXPECT_GT(told, 0);
  // One a keyboard (Xvfb's master, its XTest keyboard and its own) and
  // change, no more: no keyboard is written twice a round. And one as the
  // master takes the XTest keyboard's map with the first key from it.
  EXPECT_LE(noticed, 3 * told + 1);
  EXPECT_EQ(keymap(), before);
}

// What a layout indicator sees of a batch on a one-layout keyboard, and
// the map changes every client reloads for: a batch that fits the
// keyboard's own group in kMostRounds rounds switches the group never;
// the longest batch switches only in the rounds it must fill a second
// group in (to it and back once: 13 such rounds of 20), and the indicator
// sees no group but those two.
TEST_F(X11Session, TheLayoutIndicatorStaysPutWhileABatchTypes) {
  struct Case {
    const char *what;
    int characters;
    int mostSwitches, mostMapChanges;
  };
  const Case cases[] = {
      {"1,400 characters", 1'400, 0, 20},
      {"2,500 characters", 2'500, 2 * 13, 25},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(takeTheFocus(fixture_.id));
    const QString text = randomCjk(c.characters);
    LinuxDesktopEnvironment environment{desktop_->display(), false};
    environment.typingBudgetMs = 120'000;
    LinuxDesktopHost typist(environment);
    test::GroupChangeCounter indicator(desktop_->display());
    ASSERT_TRUE(indicator.ok());
    test::MapChangeCounter changes(desktop_->display());
    test::await(typist.invoke(u"send"_s, InputBytes::text(text)), 180'000);
    const int switches = indicator.changes(), told = changes.count();
    std::cout << c.what << ": " << switches << " group changes, groups seen " << indicator.groups().size() << ", "
              << told << " map changes\n";
    EXPECT_LE(switches, c.mostSwitches);
    EXPECT_LE(indicator.groups().size(), 2u);
    EXPECT_LE(told, c.mostMapChanges);
    expectFieldHolds(text);
  }
}

// The core keyboard's locked group, or −1 when it cannot be asked; and a
// lock of another (as a layout switcher makes it).
int lockedGroup(const QByteArray &display, std::optional<int> lock = std::nullopt) {
  xcb_connection_t *c = xcb_connect(display.constData(), nullptr);
  std::free(xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
  if (lock) xcb_xkb_latch_lock_state(c, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, uint8_t(*lock), 0, 0, 0);
  xcb_xkb_get_state_reply_t *state = xcb_xkb_get_state_reply(c, xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD), nullptr);
  const int group = state ? state->lockedGroup : -1;
  std::free(state);
  xcb_disconnect(c);
  return group;
}

// Whether the core keyboard's Caps Lock is locked; and a lock or unlock of
// it first (as the key would, whichever key holds it).
bool capsLock(const QByteArray &display, std::optional<bool> lock = std::nullopt) {
  xcb_connection_t *c = xcb_connect(display.constData(), nullptr);
  std::free(xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
  if (lock)
    xcb_xkb_latch_lock_state(c, XCB_XKB_ID_USE_CORE_KBD, XCB_MOD_MASK_LOCK, *lock ? XCB_MOD_MASK_LOCK : 0, 0, 0, 0, 0, 0);
  xcb_xkb_get_state_reply_t *state = xcb_xkb_get_state_reply(c, xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD), nullptr);
  const bool on = state && (state->lockedMods & XCB_MOD_MASK_LOCK);
  std::free(state);
  xcb_disconnect(c);
  return on;
}

// Caps Lock on under layouts whose letters are the keyboard's own, are
// not Latin, or share their key with another function (jp's Eisu_toggle):
// every character comes out as written, letters of the keyboard's and
// characters off the map alike, and the lock is still on afterwards.
TEST_F(X11Session, CapsLockOnChangesNoCharacterUnderAnyLayout) {
  struct Case {
    const char *what;
    QString layout;
    int group;
    QString text;
  };
  const QString cjk = randomCjk(200);
  const Case cases[] = {
      {"us, accents off the map", u"us"_s, 0, u"éñ Hello ÉÑ world é"_s + cjk + u"ñ"_s},
      {"us,ru on its second layout", u"us,ru"_s, 1, u"abc Привет ПРИВЕТ ß XYZ é"_s + cjk + u"ёЁ"_s},
      {"jp", u"jp"_s, 0, u"Hello World abc XYZ 日本語 "_s + cjk},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(desktop_->run(u"setxkbmap"_s, {u"-layout"_s, c.layout}));
    ASSERT_EQ(lockedGroup(desktop_->display(), c.group), c.group);
    ASSERT_TRUE(capsLock(desktop_->display(), true));
    EXPECT_EQ(typeIntoEdit(c.text, true, kAfterACutBatchMs), c.text);
    EXPECT_TRUE(capsLock(desktop_->display()));
    EXPECT_EQ(lockedGroup(desktop_->display()), c.group);
    capsLock(desktop_->display(), false);
    test::await(session_->press(u"ctrl+a"_s));
    test::await(session_->press(u"backspace"_s));
    lockedGroup(desktop_->display(), 0);
  }
  ASSERT_TRUE(desktop_->run(u"setxkbmap"_s, {u"-layout"_s, u"us"_s}));
}

// Text with letters among characters off the map, past many rounds.
QString lettersAmongCjk(int cjk) {
  const QString han = randomCjk(cjk);
  const QString latin = u"aBcDéÉñÑxYz"_s;
  QString text;
  for (qsizetype i = 0; i < han.size(); ++i) text += han[i] + (i % 23 == 0 ? QString(latin[i / 23 % latin.size()]) : QString());
  return text;
}

// The user turns Caps Lock on or off while a batch types: no character
// comes out in the other case, the batch is exact or says exactly how far
// it got, and the lock stays as the user set it.
TEST_F(X11Session, CapsLockTurnedMidBatchChangesNoCharacter) {
  const QString text = lettersAmongCjk(2400);
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on);
    ASSERT_TRUE(takeTheFocus(fixture_.id));
    ASSERT_EQ(capsLock(desktop_->display(), !on), !on);
    const Ending ending = typeWhile(text, 3, [&] { capsLock(desktop_->display(), on); });
    if (ending.code.isEmpty()) {
      expectFieldHolds(text);
    } else {
      ASSERT_GE(ending.typed, 0) << ending.message.toStdString();
      expectFieldHolds(text.left(ending.typed));
    }
    EXPECT_EQ(capsLock(desktop_->display()), on) << ending.message.toStdString();
  }
  capsLock(desktop_->display(), false);
}

// Keyboards the spares must fit: one on its second layout (the batch
// types its characters in groups of the spares' own and the keyboard's
// keys in the keyboard's group), one whose third-level key lost its
// modifier (the spares carry two levels, not four). Text is exact, and the
// layout is left as it was, map and lock.
TEST_F(X11Session, TheSparesFitTheKeyboardAndLeaveItAsItWas) {
  const auto xkbDump = [&] { return desktop_->run(u"xkbcomp"_s, {u"-xkb"_s, QString::fromLatin1(desktop_->display()), u"-"_s}); };
  struct Case {
    const char *what;
    QStringList layout;
    QString modmap;
    int group;
  };
  const Case cases[] = {
      {"the second of two layouts", {u"-layout"_s, u"us,de"_s}, {}, 1},
      {"no modifier for the third level", {u"-layout"_s, u"us"_s}, u"clear mod5"_s, 0},
  };
  // Keys both layouts share between characters off the map, past a round.
  QString text;
  const QString cjk = randomCjk(700);
  for (qsizetype i = 0; i < cjk.size(); ++i) text += (i % 37 == 5 ? u"ab 12"_s : QString()) + cjk[i];
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(desktop_->run(u"setxkbmap"_s, c.layout));
    if (!c.modmap.isEmpty()) ASSERT_TRUE(desktop_->run(u"xmodmap"_s, {u"-e"_s, c.modmap}));
    ASSERT_EQ(lockedGroup(desktop_->display(), c.group), c.group);
    const std::optional<QByteArray> before = xkbDump();
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(typeIntoEdit(text, true, kAfterACutBatchMs), text);
    EXPECT_EQ(lockedGroup(desktop_->display()), c.group);
    EXPECT_EQ(xkbDump(), before);
    test::await(session_->press(u"ctrl+a"_s));
    test::await(session_->press(u"backspace"_s));
    lockedGroup(desktop_->display(), 0);
    ASSERT_TRUE(desktop_->run(u"setxkbmap"_s, {u"-layout"_s, u"us"_s}));
  }
}

// A batch whose window goes, or loses the focus to another window, ends
// then, with a sentence that says so and how far it got; it never waits
// out its budget (here a minute) nor reports text that went nowhere. Caps
// Lock, on, is on again afterwards, though its rounds lift it.
TEST_F(X11Session, ABatchEndsWhenItsWindowGoesOrLosesTheFocus) {
  QProcess *other = desktop_->spawn(u"zenity"_s, {u"--entry"_s, u"--title=Q7 other"_s});
  ASSERT_NE(other, nullptr);
  qint64 otherId = 0;
  ASSERT_TRUE(test::pumpUntil([&] { return (otherId = windowTitled(u"Q7 other"_s)) != 0; }));
  // Once the new window has had the focus the window manager is done with
  // it, and moves the focus no more unasked.
  ASSERT_TRUE(takeTheFocus(otherId));
  struct Case {
    const char *what;
    QString code;
    QString sentence;
  };
  const Case cases[] = {
      {"the focus moved to another window", u"focus_left"_s, u"打字途中焦点离开了要打字的窗口，已经打了前 "_s},
      {"the program killed", u"target_gone"_s, u"要打字的窗口中途没了，已经打了前 "_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case types into a window of its own, with nothing left of the
    // case before: neither its text nor its click, which the program
    // would take with the next one for a double click. The line edit has
    // the program's focus from the start; the keys reach it once the
    // server has given the window the keyboard focus.
    const FixtureWindow target = startFixture();
    ASSERT_NE(target.process, nullptr);
    ASSERT_TRUE(takeTheFocus(target.id));
    const QByteArray before = keymap();
    ASSERT_TRUE(capsLock(desktop_->display(), true));
    // A few rounds in.
    const Ending ending = typeWhile(lettersAmongCjk(2400), 3, [&] {
      if (c.code == u"target_gone"_s)
        ::kill(pid_t(target.process->processId()), SIGKILL);
      else  // as a click on the other window would
        desktop_->run(u"xdotool"_s, {u"windowfocus"_s, QString::number(otherId)});
    });
    EXPECT_EQ(ending.code, c.code) << ending.message.toStdString();
    ASSERT_TRUE(ending.message.startsWith(c.sentence)) << ending.message.toStdString();
    EXPECT_LT(ending.typed, 2500) << ending.message.toStdString();
    EXPECT_EQ(keymap(), before);
    EXPECT_TRUE(capsLock(desktop_->display()));
    capsLock(desktop_->display(), false);
  }
}

// The focus taken away mid-batch, at many moments: the two longest runs of
// the session's tests, a suite (and a CTest entry) of their own so neither
// entry comes near its time-out on a loaded two-core machine.
using X11SessionFocus = X11Session;

// The focus moves to another window at moments after a round's map change
// (inside the round's keys, around its wait, between rounds): no key
// reaches the other window, and the batch never counts a character its
// window does not hold.
TEST_F(X11SessionFocus, NoKeyFollowsTheFocusIntoAnotherWindow) {
  const FixtureWindow other = startFixture();
  ASSERT_NE(other.process, nullptr);
  const QString text = randomCjk(2500);
  const int delaysMs[] = {0, 4, 12, 30, 70};
  for (const int delay : delaysMs) {
    SCOPED_TRACE(delay);
    ASSERT_TRUE(takeTheFocus(fixture_.id));
    const Ending ending = typeWhile(text, 3, [&] {
      QThread::msleep(delay);
      desktop_->run(u"xdotool"_s, {u"windowfocus"_s, QString::number(other.id)});
    });
    ASSERT_EQ(ending.code, u"focus_left"_s) << ending.message.toStdString();
    ASSERT_TRUE(ending.message.startsWith(u"打字途中焦点离开了要打字的窗口，已经打了前 "_s)) << ending.message.toStdString();
    const int typed = ending.typed;

    expectFieldHolds(text.left(typed));
  }
  expectNothingIn(other);
}

// Another X client that moves the keyboard focus to a window at a moment
// of a batch it picks out from what the server tells every client: once it
// has been told of so many keyboard-map changes (each made under a round's
// grab, right before the round's keys go out: its request is carried out
// as the grab ends), or once the typed program has answered so many of the
// batch's pings (a round taken, the next not yet begun), and then after a
// delay of its own.
class FocusMover {
 public:
  enum class After { mapChange, pong };
  struct Moment {
    After after;
    int count;
    int delayUs;
  };

  FocusMover(const QByteArray &display, xcb_window_t to, Moment moment)
      : thread_([this, display, to, moment] { run(display, to, moment); }) {}
  ~FocusMover() {
    done_ = true;
    thread_.join();
  }
  FocusMover(const FocusMover &) = delete;
  FocusMover &operator=(const FocusMover &) = delete;

  bool moved() const { return moved_; }

 private:
  void run(const QByteArray &display, xcb_window_t to, Moment moment) {
    xcb_connection_t *c = xcb_connect(display.constData(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const std::uint32_t watched = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &watched);
    const char name[] = "_NET_WM_PING";
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    const xcb_atom_t ping = atom ? atom->atom : XCB_ATOM_NONE;
    std::free(atom);
    int seen = 0;
    while (!done_ && !moved_ && xcb_connection_has_error(c) == 0) {
      xcb_generic_event_t *event = xcb_poll_for_event(c);
      if (!event) {
        pollfd socket{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&socket, 1, 20);
        continue;
      }
      const std::uint8_t type = event->response_type & 0x7f;
      if (moment.after == After::mapChange && type == XCB_MAPPING_NOTIFY)
        seen += reinterpret_cast<xcb_mapping_notify_event_t *>(event)->request == XCB_MAPPING_KEYBOARD;
      else if (moment.after == After::pong && type == XCB_CLIENT_MESSAGE)
        seen += reinterpret_cast<xcb_client_message_event_t *>(event)->data.data32[0] == ping;
      std::free(event);
      if (seen < moment.count) continue;
      if (moment.delayUs > 0) ::usleep(useconds_t(moment.delayUs));
      // Said before the request goes: the batch may see the move end it
      // before the server's answer reaches this thread.
      moved_ = true;
      // As a click on the other window would, or xdotool's windowfocus.
      xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, to, XCB_CURRENT_TIME);
      std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    xcb_disconnect(c);
  }

  std::atomic<bool> done_{false}, moved_{false};
  std::thread thread_;
};

// The focus moves to another window at chosen moments of a batch: as a
// round's keys go out, inside the wait for the program to take them, as a
// round is taken and the next is about to begin, and at random moments
// after a map change; last into a window whose program answers no ping,
// which the batch gives a wait by the clock (the program has long taken
// the keys when the focus leaves). Whatever the moment, no key reaches the
// other window and the answer's count is exactly what the typed window
// holds: a round whose keys went out while the window held the focus is in
// its field.
TEST_F(X11SessionFocus, AFocusMovedAtAnyMomentLeavesTheCountExact) {
  const FixtureWindow other = startFixture();
  ASSERT_NE(other.process, nullptr);
  const QString text = randomCjk(2500);
  using After = FocusMover::After;
  struct Case {
    std::string what;
    FocusMover::Moment moment;
    bool pings = true;
  };
  std::vector<Case> cases = {
      {"as the third round's keys go out", {After::mapChange, 3, 0}},
      {"a millisecond after the third round's keys", {After::mapChange, 3, 1'000}},
      {"in the third round's wait", {After::mapChange, 3, 4'000}},
      {"late in the third round's wait", {After::mapChange, 3, 15'000}},
      {"as the second round is taken", {After::pong, 2, 0}},
      {"just after the second round is taken", {After::pong, 2, 300}},
  };
  QRandomGenerator random(QRandomGenerator::global()->generate());
  for (int i = 0; i < 4; ++i) {
    const FocusMover::Moment moment{After::mapChange, random.bounded(1, 6), random.bounded(40'000)};
    cases.push_back({"at random: " + std::to_string(moment.delayUs) + " us after map change " +
                         std::to_string(moment.count),
                     moment});
  }
  // A round's wait by the clock is 30 ms and 3 ms a key: some 200 ms.
  for (const int delayMs : {0, 40, 120})
    cases.push_back({"no pings, " + std::to_string(delayMs) + " ms after the third round's keys",
                     {After::mapChange, 3, delayMs * 1'000},
                     false});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.pings)  // the protocols the window manager and the batch read
      ASSERT_TRUE(desktop_->run(u"xprop"_s, {u"-id"_s, QString::number(fixture_.id), u"-f"_s, u"WM_PROTOCOLS"_s,
                                             u"32a"_s, u"-set"_s, u"WM_PROTOCOLS"_s, u"WM_DELETE_WINDOW,WM_TAKE_FOCUS"_s}));
    ASSERT_TRUE(takeTheFocus(fixture_.id));
    LinuxDesktopEnvironment environment{desktop_->display(), false};
    environment.typingBudgetMs = 60'000;
    LinuxDesktopHost typist(environment);
    Ending ending;
    {
      const FocusMover mover(desktop_->display(), xcb_window_t(other.id), c.moment);
      QCoro::Task<QVariant> typing = typist.invoke(u"send"_s, InputBytes::text(text));
      ending = endingOf(typing);
      EXPECT_TRUE(mover.moved());
    }
    ASSERT_EQ(ending.code, u"focus_left"_s) << ending.message.toStdString();
    EXPECT_EQ(ending.message, u"打字途中焦点离开了要打字的窗口，已经打了前 %1 个字，后面的没打。"_s.arg(ending.typed));

    expectFieldHolds(text.left(ending.typed));
  }
  expectNothingIn(other);
}

// Two typists of different state folders (two accounts on one display)
// started together: one batch goes in whole, then the other, and the
// spare keycodes end empty with no record left on the server.
TEST_F(X11Session, TypistsOfTwoStateFoldersTakeTurnsOnTheDisplay) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  test::await(session_->click(fixture_.edit.x(), fixture_.edit.y()));
  ASSERT_TRUE(line(u"pressed:edit"_s));
  const QByteArray before = keymap();
  const auto textOf = [](int offset) {
    QString text;
    for (int i = 0; i < 300; ++i) text += QChar(char16_t(0x4e00 + (offset + i * 7919) % 0x5000));
    return text;
  };
  const QString first = textOf(0), second = textOf(10'007);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    QProcess *one = desktop_->spawn(test::helperProgram(u"typing_host"_s),
                                    {QString::fromLatin1(desktop_->display()), scratch.path() + u"/one/Q7"_s, u"300"_s});
    QProcess *two = desktop_->spawn(
        test::helperProgram(u"typing_host"_s),
        {QString::fromLatin1(desktop_->display()), scratch.path() + u"/two/Q7"_s, u"300"_s, u"10007"_s});
    ASSERT_TRUE(one && two);
    for (QProcess *typist : {one, two}) {
      const std::optional<QString> outcome = waitForLine(
          *typist, [](const QString &l) { return l == u"typed"_s || l.startsWith(u"failed"_s); }, 120'000);
      EXPECT_EQ(outcome.value_or(u"nothing"_s), u"typed"_s);
      ASSERT_TRUE(typist->waitForFinished(20'000));
    }
    test::await(session_->press(u"enter"_s));
    const std::optional<QString> held = line(u"text:"_s, kAfterACutBatchMs);
    ASSERT_TRUE(held.has_value());
    EXPECT_TRUE(*held == first + second || *held == second + first) << held->size();
    EXPECT_EQ(keymap(), before);
    EXPECT_FALSE(recordOnTheServer());
    test::await(session_->press(u"ctrl+a"_s));
    test::await(session_->press(u"backspace"_s));
  }
}

// Another X client that rewrites one key while a batch runs and counts
// the changes of its that something undid: the key, read back before the
// next change, no longer has what it wrote. It writes either the core
// keyboard (the master and every keyboard attached to it, as xmodmap
// does) or one keyboard alone (an XKB request naming that device), every
// few milliseconds, or each time a round of the batch writes down on the
// server what it puts on its spares: then a round is about to write the
// rows, keyboard by keyboard, one request after another's answer.
class KeyRewriter {
 public:
  struct Way {
    // The keyboard's device name; empty for the core keyboard.
    QByteArray device;
    int gapMs = 2;
    int most = 1000;
    bool atEveryRecord = false;
  };

  KeyRewriter(const QByteArray &display, xcb_keycode_t key, Way way)
      : thread_([this, display, key, way] { run(display, key, way); }) {}
  ~KeyRewriter() { stop(); }
  KeyRewriter(const KeyRewriter &) = delete;
  KeyRewriter &operator=(const KeyRewriter &) = delete;

  // The last change too must outlive the batch.
  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int changes() const { return changes_; }
  int undone() const { return undone_; }
  bool ok() const { return ok_; }

 private:
  void run(const QByteArray &display, xcb_keycode_t key, const Way &way) {
    xcb_connection_t *c = xcb_connect(display.constData(), nullptr);
    std::free(xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
    const xcb_setup_t *setup = xcb_get_setup(c);
    std::optional<xcb_xkb_device_spec_t> device;
    if (!way.device.isEmpty()) {
      xcb_input_xi_query_device_reply_t *devices =
          xcb_input_xi_query_device_reply(c, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL), nullptr);
      for (auto it = xcb_input_xi_query_device_infos_iterator(devices); devices && it.rem;
           xcb_input_xi_device_info_next(&it))
        if (QByteArray(xcb_input_xi_device_info_name(it.data), xcb_input_xi_device_info_name_length(it.data)) ==
            way.device)
          device = it.data->deviceid;
      std::free(devices);
      if (!device) return xcb_disconnect(c);
    }
    // The key's first symbol, as the keyboard written has it: asked, and
    // answered later, so that a change can go out right behind the question.
    const auto askFirstSymbol = [&] {
      return device ? xcb_xkb_get_map(c, *device, 0, XCB_XKB_MAP_PART_KEY_SYMS, 0, 0, key, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      0, 0)
                                .sequence
                    : xcb_get_keyboard_mapping(c, key, 1).sequence;
    };
    const auto firstSymbol = [&](unsigned int asked) -> std::optional<xcb_keysym_t> {
      if (!device) {
        xcb_get_keyboard_mapping_reply_t *answer =
            xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping_cookie_t{asked}, nullptr);
        if (!answer) return std::nullopt;
        const xcb_keysym_t first = xcb_get_keyboard_mapping_keysyms(answer)[0];
        std::free(answer);
        return first;
      }
      xcb_xkb_get_map_reply_t *answer = xcb_xkb_get_map_reply(c, xcb_xkb_get_map_cookie_t{asked}, nullptr);
      if (!answer) return std::nullopt;
      // A row: four types, group info, width, the symbol count, symbols.
      const auto *row = reinterpret_cast<const std::uint8_t *>(xcb_xkb_get_map_map(answer));
      std::uint16_t count = 0;
      std::memcpy(&count, row + 6, 2);
      xcb_keysym_t first = 0;
      if (count > 0) std::memcpy(&first, row + 8, 4);
      std::free(answer);
      return first;
    };
    const xcb_get_keyboard_mapping_reply_t *core =
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, key, 1), nullptr);
    const std::size_t width = core ? core->keysyms_per_keycode : 0;
    std::free(const_cast<xcb_get_keyboard_mapping_reply_t *>(core));
    const auto write = [&](xcb_keysym_t symbol) {
      if (!device) {
        std::vector<xcb_keysym_t> row(width, 0);
        row[0] = symbol;
        xcb_change_keyboard_mapping(c, 1, key, uint8_t(row.size()), row.data());
        return;
      }
      std::uint8_t row[12] = {0, 0, 0, 0, 1, 1, 1, 0};  // ONE_LEVEL, one group, one symbol
      std::memcpy(row + 8, &symbol, 4);
      xcb_xkb_set_map(c, *device, XCB_XKB_MAP_PART_KEY_SYMS, 0, setup->min_keycode, setup->max_keycode, 0, 0, key, 1,
                      1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, row);
    };
    xcb_keysym_t written = 0;
    const auto change = [&] {
      const unsigned int asked = askFirstSymbol();
      const xcb_keysym_t before = written;
      written = 0xffbe + xcb_keysym_t(changes_ % 24);  // F1 ... F24
      write(written);
      xcb_flush(c);
      if (before != 0 && firstSymbol(asked) != before) ++undone_;
      ++changes_;
    };
    const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
    const std::uint32_t watched = XCB_EVENT_MASK_PROPERTY_CHANGE;
    if (way.atEveryRecord) xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &watched);
    const char name[] = "_Q7_SPARE_KEYS";
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    const xcb_atom_t record = atom ? atom->atom : XCB_ATOM_NONE;
    std::free(atom);
    ok_ = true;
    while (!done_ && changes_ < way.most && xcb_connection_has_error(c) == 0) {
      if (!way.atEveryRecord) {
        change();
        QThread::msleep(way.gapMs);
        continue;
      }
      xcb_generic_event_t *event = xcb_poll_for_event(c);
      if (!event) {
        pollfd socket{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&socket, 1, 20);
        continue;
      }
      const auto *property = reinterpret_cast<const xcb_property_notify_event_t *>(event);
      const bool written = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && property->atom == record &&
                           property->state == XCB_PROPERTY_NEW_VALUE;
      std::free(event);
      if (written) change();
    }
    while (!done_) QThread::msleep(5);
    if (written != 0 && firstSymbol(askFirstSymbol()) != written) ++undone_;
    xcb_disconnect(c);
  }

  std::atomic<bool> done_{false}, ok_{false};
  std::atomic<int> changes_{0}, undone_{0};
  std::thread thread_;
};

// Another X client rewrites a key the batch does not type with while a
// long batch runs, one that lies between the batch's spares: every few
// milliseconds on the core keyboard; on one keyboard alone (the round
// writes each keyboard's own rows, never another's), right as each round
// writes its rows (a change landing between a round's read and its write,
// were the round not under its grab, would be written back over). Every
// change is still there when it looks next, and the batch types exactly.
TEST_F(X11Session, AnotherClientsChangeToAnOrdinaryKeySurvivesTheBatch) {
  test::await(session_->click(fixture_.edit.x(), fixture_.edit.y()));
  ASSERT_TRUE(line(u"pressed:edit"_s));
  // The key of F12, between the spare keycodes 93 and 97: nothing in the
  // batch presses it. Every X client reloads its map for each change to
  // the core keyboard: a thousand, a few milliseconds apart, keep the
  // program typed into busy enough.
  constexpr xcb_keycode_t kRewritten = 96;
  struct Case {
    const char *what;
    KeyRewriter::Way way;
    int fewest;
  };
  const Case cases[] = {
      {"every few milliseconds", {}, 300},
      {"on one keyboard alone as each round writes", {.device = "Xvfb keyboard", .atEveryRecord = true}, 60},
  };
  // A fast machine may end a batch before the other client has made
  // enough changes to prove anything: the batches go on until it has.
  constexpr int kMostBatches = 8;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KeyRewriter rewriter(desktop_->display(), kRewritten, c.way);
    LinuxDesktopEnvironment environment{desktop_->display(), false};
    environment.typingBudgetMs = 120'000;
    LinuxDesktopHost typist(environment);
    for (int batch = 0; batch < kMostBatches && rewriter.changes() < c.fewest; ++batch) {
      const QString text = randomCjk(2500);
      QString failure;
      try {
        test::await(typist.invoke(u"send"_s, InputBytes::text(text)), 180'000);
      } catch (const ChannelPlatformError &error) {
        failure = error.message();
      }
      EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
      test::await(session_->press(u"enter"_s));
      EXPECT_EQ(line(u"text:"_s, kAfterACutBatchMs), text);
      test::await(session_->press(u"ctrl+a"_s));
      test::await(session_->press(u"backspace"_s));
      if (!failure.isEmpty()) break;
    }
    rewriter.stop();
    EXPECT_TRUE(rewriter.ok());
    EXPECT_GE(rewriter.changes(), c.fewest);
    EXPECT_EQ(rewriter.undone(), 0) << "of " << rewriter.changes();
  }
}

// Another program takes a spare keycode the batch types on, or loads a
// whole new layout, while the batch runs: the batch never answers "ok"
// for characters the program may have read on a map that was not ours,
// says how far it got, and leaves the other program's map exactly as it
// made it (no spare of ours left mapped, no key of the old layout back).
TEST_F(X11Session, AnotherProgramsMapChangeEndsTheBatchAndStays) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const QByteArray us = keymap();
  // The spare the batch takes first: the highest keycode without symbols.
  int spare = 0;
  for (const QByteArray &row : us.split('\n'))
    if (const QList<QByteArray> fields = row.simplified().split(' '); fields.size() == 3 && fields[0] == "keycode")
      spare = std::max(spare, fields[1].toInt());
  ASSERT_GT(spare, 0);
  const auto xkbDump = [&] { return desktop_->run(u"xkbcomp"_s, {u"-xkb"_s, QString::fromLatin1(desktop_->display()), u"-"_s}); };
  ASSERT_TRUE(desktop_->run(u"setxkbmap"_s, {u"-layout"_s, u"de"_s}));
  const std::optional<QByteArray> german = xkbDump();
  ASSERT_TRUE(german.has_value());
  struct Case {
    const char *what;
    QString program;
    QStringList arguments;
  };
  const Case cases[] = {
      {"xmodmap takes a spare", u"xmodmap"_s, {u"-e"_s, u"keycode %1 = F13"_s.arg(spare)}},
      {"setxkbmap loads another layout", u"setxkbmap"_s, {u"-layout"_s, u"de"_s}},
  };
  const QString text = randomCjk(2500);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(desktop_->run(u"setxkbmap"_s, {u"-layout"_s, u"us"_s}));
    const QByteArray before = keymap();
    ASSERT_TRUE(before.contains("keycode " + QByteArray::number(spare) + " =\n"));
    ASSERT_TRUE(takeTheFocus(fixture_.id));
    const Ending ending = typeWhile(text, 2, [&] { EXPECT_TRUE(desktop_->run(c.program, c.arguments)); });
    ASSERT_EQ(ending.code, u"keyboard_map_changed"_s) << ending.message.toStdString();
    EXPECT_EQ(ending.message, u"打字途中别的程序改了键盘映射，已经打了前 %1 个字，后面的没打。"_s.arg(ending.typed));
    const int typed = ending.typed;
    EXPECT_FALSE(recordOnTheServer());
    if (c.program == u"xmodmap"_s) {
      QByteArray expected = before;
      expected.replace("keycode " + QByteArray::number(spare) + " =\n",
                       "keycode " + QByteArray::number(spare) + " = F13 NoSymbol F13\n");
      EXPECT_EQ(mapDifference(keymap(), expected), "");
    } else {
      EXPECT_EQ(xkbDump(), german);
    }
    test::await(session_->press(u"enter"_s));
    const std::optional<QString> held = line(u"text:"_s, kAfterACutBatchMs);
    ASSERT_TRUE(held.has_value());
    EXPECT_TRUE(held->startsWith(text.left(typed))) << typed << " of " << held->size();
    test::await(session_->press(u"ctrl+a"_s));
    test::await(session_->press(u"backspace"_s));
  }
}

// The keyboard as a person at it finds it: the locked group, the
// modifiers down, latched or locked, and the keys down.
struct KeyboardSeen {
  int lockedGroup = -1;
  int modifiers = -1;
  std::vector<int> down;
  bool operator==(const KeyboardSeen &) const = default;
};

std::ostream &operator<<(std::ostream &out, const KeyboardSeen &seen) {
  out << "group " << seen.lockedGroup << ", modifiers 0x" << std::hex << seen.modifiers << std::dec << ", keys down";
  for (const int keycode : seen.down) out << ' ' << keycode;
  return out;
}

KeyboardSeen keyboardSeen(const QByteArray &display) {
  KeyboardSeen seen;
  xcb_connection_t *c = xcb_connect(display.constData(), nullptr);
  std::free(xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
  if (xcb_xkb_get_state_reply_t *state =
          xcb_xkb_get_state_reply(c, xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD), nullptr)) {
    seen.lockedGroup = state->lockedGroup;
    seen.modifiers = state->baseMods | state->latchedMods | state->lockedMods;
    std::free(state);
  }
  if (xcb_query_keymap_reply_t *keys = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr)) {
    for (int keycode = 8; keycode < 256; ++keycode)
      if (keys->keys[keycode / 8] & (1 << (keycode % 8))) seen.down.push_back(keycode);
    std::free(keys);
  }
  xcb_disconnect(c);
  return seen;
}

// Kills a process the moment the server tells every client of so many
// keyboard-map changes (a round's remap, made under the round's grab
// right before its keys), after a delay of its own: the notice is read
// straight off the socket, with no request that would wait for the grab.
class KillAtMapChange {
 public:
  KillAtMapChange(const QByteArray &display, pid_t pid, int count, int delayUs)
      : thread_([this, display, pid, count, delayUs] { run(display, pid, count, delayUs); }) {}
  ~KillAtMapChange() {
    done_ = true;
    thread_.join();
  }
  KillAtMapChange(const KillAtMapChange &) = delete;
  KillAtMapChange &operator=(const KillAtMapChange &) = delete;

  bool killed() const { return killed_; }

 private:
  void run(const QByteArray &display, pid_t pid, int count, int delayUs) {
    xcb_connection_t *c = xcb_connect(display.constData(), nullptr);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    int seen = 0;
    while (!done_ && !killed_ && xcb_connection_has_error(c) == 0) {
      xcb_generic_event_t *event = xcb_poll_for_event(c);
      if (!event) {
        pollfd socket{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&socket, 1, 20);
        continue;
      }
      if ((event->response_type & 0x7f) == XCB_MAPPING_NOTIFY)
        seen += reinterpret_cast<xcb_mapping_notify_event_t *>(event)->request == XCB_MAPPING_KEYBOARD;
      std::free(event);
      if (seen < count) continue;
      if (delayUs > 0) ::usleep(useconds_t(delayUs));
      ::kill(pid, SIGKILL);
      killed_ = true;
    }
    xcb_disconnect(c);
  }

  std::atomic<bool> done_{false}, killed_{false};
  std::thread thread_;
};

// The text typing_host types from an offset.
QString typistText(int count, int offset) {
  QString text;
  for (int i = 0; i < count; ++i) text += QChar(char16_t(0x4e00 + (offset + i * 7919) % 0x5000));
  return text;
}

// Text typed with no program's window holding the focus goes nowhere (or,
// on the pointer's root, to whatever window the pointer is over): the
// batch says so before it sends a key, and changes no key, Caps Lock's
// state included.
TEST_F(X11Session, TextWithNoProgramsWindowInFocusIsRefusedUnsent) {
  xcb_connection_t *c = xcb_connect(desktop_->display().constData(), nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const char name[] = "_NET_SUPPORTING_WM_CHECK";
  xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
  ASSERT_NE(atom, nullptr);
  xcb_get_property_reply_t *check =
      xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
  std::free(atom);
  ASSERT_TRUE(check && xcb_get_property_value_length(check) == 4);
  const xcb_window_t manager = *static_cast<const xcb_window_t *>(xcb_get_property_value(check));
  std::free(check);
  // On the pointer's root the keys would reach the line edit.
  ASSERT_TRUE(desktop_->run(u"xdotool"_s, {u"mousemove"_s, QString::number(fixture_.edit.x()),
                                           QString::number(fixture_.edit.y())}));
  const QByteArray before = keymap();
  struct Case {
    const char *what;
    xcb_window_t focus;
  };
  const Case cases[] = {{"none", XCB_WINDOW_NONE},
                        {"the pointer's root", XCB_INPUT_FOCUS_POINTER_ROOT},
                        {"the window manager's own window", manager}};
  const pid_t windowManager = pid_t(desktop_->windowManagerPid());
  ASSERT_GT(windowManager, 0);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    // The window manager gives a focus that went to none or the pointer's
    // root to a window again; stopped, it leaves the focus there.
    const bool stop = k.focus != manager;
    if (stop) ::kill(windowManager, SIGSTOP);
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_NONE, k.focus, XCB_CURRENT_TIME);
    xcb_get_input_focus_reply_t *focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->focus, k.focus);
    std::free(focus);
    test::MapChangeCounter changes(desktop_->display());
    ASSERT_TRUE(capsLock(desktop_->display(), true));
    QCoro::Task<QVariant> typing = host_->invoke(u"send"_s, InputBytes::text(u"ok 你好😀"_s + randomCjk(300)));
    const Ending ending = endingOf(typing);
    EXPECT_EQ(ending.code, u"no_target_window"_s) << ending.message.toStdString();
    EXPECT_TRUE(ending.message.contains(u"一个字也没发"_s)) << ending.message.toStdString();
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(capsLock(desktop_->display()));
    capsLock(desktop_->display(), false);
    if (stop) ::kill(windowManager, SIGCONT);
    EXPECT_EQ(keymap(), before);
    expectFieldHolds(QString());
  }
  xcb_disconnect(c);
}

// A second layout locked: every character comes out as written, those
// its keys type from their own keys, the rest (the first layout's, dead
// keys' characters) off the map. A modifier another client holds down
// for the whole batch: nothing is typed; pressed between rounds: the
// batch stops there, saying how far it got, exactly; and so where the
// user switches the layout between rounds.
TEST_F(X11Session, TextUnderALockedSecondLayoutOrAHeldShiftIsExactOrRefused) {
  ASSERT_TRUE(desktop_->run(u"setxkbmap"_s, {u"-layout"_s, u"us,de"_s}));
  ASSERT_EQ(lockedGroup(desktop_->display(), 1), 1);
  const QString latin = u"yzYZ@/\"'^`~{}[]|\\<>?!;:-_=+*#$%&()0123456789 qwertz azerty ßäöüÄÖÜé°§´"_s;
  QString text;
  const QString cjk = randomCjk(500);
  for (int i = 0; text.size() < 1000; ++i) text += QString(latin[i % latin.size()]) + cjk[i % cjk.size()];
  text.truncate(1000);
  EXPECT_EQ(typeIntoEdit(text, true, kAfterACutBatchMs), text);
  EXPECT_EQ(lockedGroup(desktop_->display()), 1);
  test::await(session_->press(u"ctrl+a"_s));
  test::await(session_->press(u"backspace"_s));

  // Caps Lock, on, is on again after each early end.
  ASSERT_TRUE(capsLock(desktop_->display(), true));
  ASSERT_TRUE(desktop_->run(u"xdotool"_s, {u"keydown"_s, u"Shift_L"_s}));
  QCoro::Task<QVariant> typing = host_->invoke(u"send"_s, InputBytes::text(text));
  const Ending held = endingOf(typing);
  EXPECT_EQ(held.code, u"key_held"_s) << held.message.toStdString();
  EXPECT_TRUE(held.message.contains(u"一个字也没发"_s)) << held.message.toStdString();
  ASSERT_TRUE(desktop_->run(u"xdotool"_s, {u"keyup"_s, u"Shift_L"_s}));
  EXPECT_TRUE(capsLock(desktop_->display()));
  expectFieldHolds(QString());

  const QString longText = lettersAmongCjk(2400);
  const Ending cut = typeWhile(longText, 2, [&] { desktop_->run(u"xdotool"_s, {u"keydown"_s, u"Shift_L"_s}); });
  ASSERT_TRUE(desktop_->run(u"xdotool"_s, {u"keyup"_s, u"Shift_L"_s}));
  ASSERT_EQ(cut.code, u"key_held"_s) << cut.message.toStdString();
  EXPECT_GT(cut.typed, 0) << cut.message.toStdString();
  EXPECT_TRUE(capsLock(desktop_->display()));
  capsLock(desktop_->display(), false);
  expectFieldHolds(longText.left(cut.typed));

  // The user switches the layout between rounds: the keys the batch
  // planned would type other text, and it stops there.
  ASSERT_EQ(lockedGroup(desktop_->display(), 1), 1);
  const Ending switched = typeWhile(longText, 2, [&] { lockedGroup(desktop_->display(), 0); });
  ASSERT_EQ(switched.code, u"keyboard_layout_changed"_s) << switched.message.toStdString();
  EXPECT_GT(switched.typed, 0) << switched.message.toStdString();
  EXPECT_EQ(lockedGroup(desktop_->display()), 0);
  expectFieldHolds(longText.left(switched.typed));
  ASSERT_TRUE(desktop_->run(u"setxkbmap"_s, {u"-layout"_s, u"us"_s}));
}

// A typist killed at a round's map change, with the group it types the
// spares in locked and a level key or a spare down: the next start puts
// back the user's group (the second of three layouts here), modifiers and
// keys, and the spares. Where the user switched the layout (to the third)
// and turned Caps Lock on after the kill, that is the user's doing, and
// the next start leaves it as it is.
TEST_F(X11Session, AKillAtARoundsMapChangeLeavesTheNextStartTheUsersKeyboard) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  ASSERT_TRUE(desktop_->run(u"setxkbmap"_s, {u"-layout"_s, u"us,de,fr"_s}));
  ASSERT_TRUE(takeTheFocus(fixture_.id));
  const QByteArray before = keymap();
  const auto stateOnTheServer = [&] {
    return !desktop_->run(u"xprop"_s, {u"-root"_s, u"_Q7_TYPING_STATE"_s}).value_or("").contains("not found");
  };
  struct Case {
    const char *what;
    int delayUs;
    bool userChanges;
  };
  const Case cases[] = {{"at the change", 0, false},
                        {"2 ms after it", 2'000, false},
                        {"at the change, then the user's own change", 0, true},
                        {"2 ms after it, then the user's own change", 2'000, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(lockedGroup(desktop_->display(), 1), 1);
    ASSERT_FALSE(capsLock(desktop_->display(), false));
    KeyboardSeen user = keyboardSeen(desktop_->display());
    ASSERT_EQ(user.lockedGroup, 1);
    ASSERT_TRUE(user.down.empty());
    QProcess *typist = desktop_->spawn(test::helperProgram(u"typing_host"_s),
                                       {QString::fromLatin1(desktop_->display()), scratch.path() + u"/dead/Q7"_s,
                                        u"2500"_s, QString::number(c.delayUs)});
    ASSERT_NE(typist, nullptr);
    {
      const KillAtMapChange killer(desktop_->display(), pid_t(typist->processId()), 2, c.delayUs);
      ASSERT_TRUE(typist->waitForFinished(120'000));
      EXPECT_TRUE(killer.killed());
    }
    if (c.userChanges) {
      user.lockedGroup = lockedGroup(desktop_->display(), 2);
      ASSERT_TRUE(capsLock(desktop_->display(), true));
      user.modifiers |= XCB_MOD_MASK_LOCK;
    }
    LinuxDesktopHost next(LinuxDesktopEnvironment{desktop_->display(), false, scratch.path() + u"/next/Q7"_s});
    EXPECT_TRUE(test::pumpUntil([&] {
      return !recordOnTheServer() && !stateOnTheServer() && keymap() == before &&
             keyboardSeen(desktop_->display()) == user;
    })) << keyboardSeen(desktop_->display()) << " for " << user << "\n"
        << mapDifference(keymap(), before);
    capsLock(desktop_->display(), false);
    ASSERT_TRUE(takeTheFocus(fixture_.id));
    test::await(session_->press(u"ctrl+a"_s));
    test::await(session_->press(u"backspace"_s));
  }
  lockedGroup(desktop_->display(), 0);
  ASSERT_TRUE(desktop_->run(u"setxkbmap"_s, {u"-layout"_s, u"us"_s}));
}

// A typist killed right after it pressed a key off the map, before its
// release: the key stays down until the next start lets go of it, and
// types its character once, not again and again as a key held down
// repeats.
TEST_F(X11Session, ASpareADeadTypistLeftDownDoesNotRepeat) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  ASSERT_TRUE(takeTheFocus(fixture_.id));
  const auto repeating = [&] {
    const QByteArray control = desktop_->run(u"xset"_s, {u"q"_s}).value_or("");
    return control.mid(control.indexOf("auto repeating keys"), 200);
  };
  const QByteArray repeatingBefore = repeating();
  ASSERT_FALSE(repeatingBefore.isEmpty());
  // One character: its check and its spare's remap, a step for each of
  // the spare's two groups (moment 3), then its press (4).
  QProcess *typist = desktop_->spawn(test::helperProgram(u"typing_host"_s),
                                     {QString::fromLatin1(desktop_->display()), scratch.path() + u"/dead/Q7"_s, u"1"_s,
                                      u"0"_s, u"4"_s});
  ASSERT_NE(typist, nullptr);
  ASSERT_TRUE(typist->waitForFinished(120'000));
  ASSERT_EQ(typist->exitStatus(), QProcess::CrashExit);
  ASSERT_EQ(keyboardSeen(desktop_->display()).down.size(), 1u);
  // Past the keyboard's repeat delay, and many repeats.
  test::pump(2'000);
  LinuxDesktopHost next(LinuxDesktopEnvironment{desktop_->display(), false, scratch.path() + u"/next/Q7"_s});
  EXPECT_TRUE(test::pumpUntil([&] { return !recordOnTheServer() && keyboardSeen(desktop_->display()).down.empty(); }));
  expectFieldHolds(typistText(1, 0));
  // Its keycode repeats again once given back, as it did before.
  EXPECT_EQ(repeating(), repeatingBefore);
}

// The program typed into stops (SIGSTOP) a few rounds into a batch whose
// budget is short: the batch answers that the program lags, and the count
// it gives is what the field holds once the program goes on, whether it
// goes on within the last round's grace or long after the answer.
TEST_F(X11Session, ALaggingProgramHoldsWhatTheCountSays) {
  const QString text = randomCjk(2500);
  const pid_t program = pid_t(fixture_.process->processId());
  struct Case {
    const char *what;
    int stoppedMs;
  };
  const Case cases[] = {{"going on within the grace", 4'000}, {"going on after the answer", -1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(takeTheFocus(fixture_.id));
    const Ending ending = typeWhile(text, 2, [&] {
      ::kill(program, SIGSTOP);
      if (c.stoppedMs > 0) QTimer::singleShot(c.stoppedMs, [program] { ::kill(program, SIGCONT); });
    }, 3'000);
    ::kill(program, SIGCONT);
    ASSERT_EQ(ending.code, u"program_lagging"_s) << ending.message.toStdString();
    ASSERT_GT(ending.typed, 0) << ending.message.toStdString();
    expectFieldHolds(text.left(ending.typed));
  }
}

// Batches of keys alone, one after another as the model presses them:
// each leaves no record behind on the server once it has answered.
TEST_F(X11Session, NoRecordOutlivesAKeyBatch) {
  ASSERT_TRUE(takeTheFocus(fixture_.id));
  xcb_connection_t *c = xcb_connect(desktop_->display().constData(), nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const char name[] = "_Q7_TYPING_STATE";
  xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
  ASSERT_NE(atom, nullptr);
  const xcb_atom_t state = atom->atom;
  std::free(atom);
  int left = 0;
  for (int batch = 0; batch < 200; ++batch) {
    test::await(session_->press(batch % 2 == 0 ? u"enter"_s : u"ctrl+a"_s));
    xcb_get_property_reply_t *found =
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, state, XCB_ATOM_ANY, 0, 64), nullptr);
    left += found && found->type != XCB_ATOM_NONE;
    std::free(found);
  }
  xcb_disconnect(c);
  EXPECT_EQ(left, 0);
}

// A typist killed amid a round while its program is busy (stopped), then
// another that takes the turn at once: the program reads the dead one's
// keys on the keys they were typed on, no key of the dead one's repeats,
// and the field holds a prefix of the dead one's text and then exactly the
// live one's.
TEST_F(X11Session, ATypistTakingOverAfterADeadOneAddsNoCharacter) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  ASSERT_TRUE(takeTheFocus(fixture_.id));
  const QString dead = typistText(2500, 0), live = typistText(600, 10'007);
  const pid_t program = pid_t(fixture_.process->processId());
  ::kill(program, SIGSTOP);
  QProcess *typist = desktop_->spawn(test::helperProgram(u"typing_host"_s),
                                     {QString::fromLatin1(desktop_->display()), scratch.path() + u"/dead/Q7"_s, u"2500"_s});
  ASSERT_NE(typist, nullptr);
  {
    const KillAtMapChange killer(desktop_->display(), pid_t(typist->processId()), 1, 1'000);
    const bool ended = typist->waitForFinished(120'000);
    if (!ended) ::kill(program, SIGCONT);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(killer.killed());
  }
  // The program wakes a while after the next batch has begun.
  QTimer::singleShot(1'000, [program] { ::kill(program, SIGCONT); });
  LinuxDesktopEnvironment environment{desktop_->display(), false, scratch.path() + u"/live/Q7"_s};
  environment.typingBudgetMs = 120'000;
  LinuxDesktopHost next(environment);
  QCoro::Task<QVariant> typing = next.invoke(u"send"_s, InputBytes::text(live));
  const Ending ending = endingOf(typing);
  EXPECT_EQ(ending.code, QString()) << ending.message.toStdString();
  test::await(session_->press(u"enter"_s));
  const std::optional<QString> held = line(u"text:"_s, kAfterACutBatchMs);
  ASSERT_TRUE(held.has_value());
  ASSERT_GE(held->size(), live.size());
  const qsizetype prefix = held->size() - live.size();
  EXPECT_EQ(held->left(prefix), dead.left(prefix)) << prefix << " before the live text";
  EXPECT_EQ(held->mid(prefix), live) << prefix << " before the live text";
}

// What a typist killed between a key's press and its release leaves: the
// spare mapped and down, repeating, and both written down on the server.
// The next batch lets go of the key before anything else (the repeats
// stop), gives the spare back and types its own text exactly after what
// the dead one sent.
TEST_F(X11Session, AKeyADeadTypistLeftDownIsLetGoOfFirst) {
  const QByteArray before = keymap();
  int spare = 0;
  for (const QByteArray &row : before.split('\n'))
    if (const QList<QByteArray> fields = row.simplified().split(' '); fields.size() == 3 && fields[0] == "keycode")
      spare = std::max(spare, fields[1].toInt());
  ASSERT_GT(spare, 0);
  ASSERT_TRUE(takeTheFocus(fixture_.id));
  ASSERT_TRUE(desktop_->run(u"xmodmap"_s, {u"-e"_s, u"keycode %1 = U4E00"_s.arg(spare)}));
  ASSERT_TRUE(desktop_->run(u"xprop"_s, {u"-root"_s, u"-f"_s, u"_Q7_SPARE_KEYS"_s, u"8s"_s, u"-set"_s,
                                         u"_Q7_SPARE_KEYS"_s, u"%1 %2\n"_s.arg(spare).arg(0x01004e00)}));
  ASSERT_TRUE(desktop_->run(u"xprop"_s, {u"-root"_s, u"-f"_s, u"_Q7_TYPING_STATE"_s, u"8s"_s, u"-set"_s,
                                         u"_Q7_TYPING_STATE"_s,
                                         u"target %1\ngroup 0 0\nmods 0 0\nkeys %2\nnorepeat\n"_s.arg(fixture_.id).arg(spare)}));
  xcb_connection_t *c = xcb_connect(desktop_->display().constData(), nullptr);
  xcb_test_fake_input(c, XCB_KEY_PRESS, xcb_keycode_t(spare), XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
  ASSERT_EQ(keyboardSeen(desktop_->display()).down, std::vector<int>{spare});

  const QString live = typistText(300, 10'007);
  LinuxDesktopEnvironment environment{desktop_->display(), false};
  environment.typingBudgetMs = 60'000;
  LinuxDesktopHost next(environment);
  QCoro::Task<QVariant> typing = next.invoke(u"send"_s, InputBytes::text(live));
  const Ending ending = endingOf(typing);
  EXPECT_EQ(ending.code, QString()) << ending.message.toStdString();
  EXPECT_TRUE(keyboardSeen(desktop_->display()).down.empty());
  test::await(session_->press(u"enter"_s));
  const std::optional<QString> held = line(u"text:"_s, kAfterACutBatchMs);
  ASSERT_TRUE(held.has_value());
  ASSERT_GT(held->size(), live.size());
  const qsizetype sent = held->size() - live.size();
  EXPECT_EQ(held->left(sent), QString(sent, QChar(0x4e00)));
  EXPECT_EQ(held->mid(sent), live) << sent << " of the dead typist's before";
  EXPECT_EQ(mapDifference(keymap(), before), "");
  EXPECT_FALSE(recordOnTheServer());
}

// A batch of keys alone, killed at each of its moments: once it has
// written down what it may leave changed, then after each key it sent.
// Under two layouts with the second locked and Alt+Shift switching them,
// it holds Ctrl over keys, switches the layout with Alt+Shift and
// toggles Caps Lock. After every kill, the next start gives the user's
// keyboard back: no key down, no modifier held or locked that was not,
// the user's group, the map as it was, no record left. Run whole, the
// batch leaves what it was asked for, and nothing held.
TEST_F(X11Session, AKeyBatchKilledAtAnyMomentLeavesTheNextStartTheUsersKeyboard) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  ASSERT_TRUE(desktop_->run(u"setxkbmap"_s, {u"-layout"_s, u"us,de"_s, u"-option"_s, u"grp:alt_shift_toggle"_s}));
  const QByteArray before = keymap();
  const QString keys = u"+ctrl +alt shift -alt a c -ctrl capslock"_s;
  const auto stateOnTheServer = [&] {
    return !desktop_->run(u"xprop"_s, {u"-root"_s, u"_Q7_TYPING_STATE"_s}).value_or("").contains("not found");
  };
  int moments = -1;
  for (int moment = 0; moment <= 40 && moments < 0; ++moment) {
    SCOPED_TRACE(moment);
    ASSERT_EQ(lockedGroup(desktop_->display(), 1), 1);
    ASSERT_TRUE(takeTheFocus(fixture_.id));
    const KeyboardSeen user = keyboardSeen(desktop_->display());
    ASSERT_EQ(user, (KeyboardSeen{1, 0, {}}));
    QProcess *typist = desktop_->spawn(
        test::helperProgram(u"typing_host"_s),
        {QString::fromLatin1(desktop_->display()), scratch.path() + u"/dead/Q7"_s, u"keys"_s, keys, QString::number(moment)});
    ASSERT_NE(typist, nullptr);
    ASSERT_TRUE(typist->waitForFinished(120'000));
    if (typist->exitStatus() == QProcess::NormalExit) {
      // Past its last moment: the batch ran whole.
      const QString said = QString::fromUtf8(typist->readAllStandardOutput());
      ASSERT_TRUE(said.contains(u"typed"_s)) << said.toStdString();
      moments = QRegularExpression(u"moments (\\d+)"_s).match(said).captured(1).toInt();
      const KeyboardSeen done = keyboardSeen(desktop_->display());
      EXPECT_EQ(done, (KeyboardSeen{0, XCB_MOD_MASK_LOCK, {}}));
      EXPECT_FALSE(stateOnTheServer());
      EXPECT_EQ(mapDifference(keymap(), before), "");
      ASSERT_TRUE(desktop_->run(u"xdotool"_s, {u"key"_s, u"Caps_Lock"_s}));
      break;
    }
    EXPECT_TRUE(stateOnTheServer());
    LinuxDesktopHost next(LinuxDesktopEnvironment{desktop_->display(), false, scratch.path() + u"/next/Q7"_s});
    EXPECT_TRUE(test::pumpUntil([&] {
      return !stateOnTheServer() && keyboardSeen(desktop_->display()) == user && keymap() == before;
    })) << keyboardSeen(desktop_->display()) << " for " << user << "\n"
        << mapDifference(keymap(), before);
  }
  // Every moment was met: the record, then each of the batch's 12 key events.
  EXPECT_EQ(moments, 12);
  lockedGroup(desktop_->display(), 0);
  ASSERT_TRUE(desktop_->run(u"setxkbmap"_s, {u"-layout"_s, u"us"_s, u"-option"_s, u""_s}));
}

// A key a batch presses and never lets go of would repeat in the program
// for ever (XTest's keys repeat like a keyboard's): the batch ends with
// it up, and the program got it once. A key named twice in a combination
// goes in once, and is up after too.
TEST_F(X11Session, AKeyHeldOrNamedTwiceInABatchIsUpWhenItEnds) {
  ASSERT_TRUE(takeTheFocus(fixture_.id));
  test::await(session_->click(fixture_.edit.x(), fixture_.edit.y()));
  ASSERT_TRUE(line(u"pressed:edit"_s));
  QCoro::Task<QVariant> pressing = host_->invoke(u"send"_s, InputBytes::combo({'A'}).left(InputBytes::kRecordSize));
  EXPECT_EQ(endingOf(pressing).code, QString());
  EXPECT_EQ(keyboardSeen(desktop_->display()).down, std::vector<int>{});
  // Past the keyboard's repeat delay: a key still down would have repeated.
  test::pump(1'500);
  expectFieldHolds(u"a"_s);

  test::await(session_->press(u"b+b"_s));
  EXPECT_EQ(keyboardSeen(desktop_->display()).down, std::vector<int>{});
  test::pump(1'500);
  expectFieldHolds(u"b"_s);
}

// Holds the server from a connection of its own once asked (from any
// thread), as a client that grabbed it and stopped would: no other
// client's request is answered meanwhile. Lets go when told, or after a
// minute, so that a test that fails does not hang.
class ServerHolder {
 public:
  explicit ServerHolder(const QByteArray &display) : c_(xcb_connect(display.constData(), nullptr)) {}
  ~ServerHolder() {
    release();
    if (safety_.joinable()) safety_.join();
    xcb_disconnect(c_);
  }
  ServerHolder(const ServerHolder &) = delete;
  ServerHolder &operator=(const ServerHolder &) = delete;

  void grab() {
    xcb_grab_server(c_);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    held_ = true;
    safety_ = std::thread([this] {
      for (int waited = 0; waited < 60'000 && held_; waited += 20) ::usleep(20'000);
      release();
    });
  }
  void release() {
    if (!held_.exchange(false)) return;
    xcb_ungrab_server(c_);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  bool held() const { return held_; }

 private:
  xcb_connection_t *c_;
  std::atomic<bool> held_{false};
  std::thread safety_;
};

ServerHolder *holderAtTheRecord = nullptr;

// The threads of this process now.
int threadsNow() {
  return int(QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// The server stops answering (another client grabbed it and stopped):
// right after the batch has written down what it may leave changed,
// before its keys, or before the batch could even connect. A batch waits
// on a reply, or on its connection being taken, that never comes. It
// ends once its budget and grace are over, saying so, and a host that
// goes does not wait for it at all; a batch asked for meanwhile gives up
// at once rather than leave one more thread waiting; what a batch left
// is written down, and the next start gives the user's keyboard back.
TEST_F(X11Session, ABatchWhoseServerNeverAnswersEndsAndTheNextStartMendsIt) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const auto stateOnTheServer = [&] {
    return !desktop_->run(u"xprop"_s, {u"-root"_s, u"_Q7_TYPING_STATE"_s}).value_or("").contains("not found");
  };
  ASSERT_TRUE(takeTheFocus(fixture_.id));
  const KeyboardSeen user = keyboardSeen(desktop_->display());
  x11::setTypingMomentHook([](int moment) {
    if (moment == 0 && holderAtTheRecord) holderAtTheRecord->grab();
  });
  const std::shared_ptr<void> unhook(nullptr, [](void *) {
    x11::setTypingMomentHook(nullptr);
    holderAtTheRecord = nullptr;
  });
  const QByteArray keys = InputBytes::combo(VirtualKeys::parseCombo(u"ctrl+shift+a"_s));
  struct Case {
    const char *what;
    bool beforeTheBatch, hostGoes;
  };
  const Case cases[] = {{"held at the record, the budget ends", false, false},
                        {"held at the record, the host goes", false, true},
                        {"held before the batch, the budget ends", true, false},
                        {"held before the batch, the host goes", true, true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ServerHolder holder(desktop_->display());
    LinuxDesktopEnvironment environment{desktop_->display(), false, scratch.path() + u"/stuck/Q7"_s};
    environment.typingBudgetMs = k.hostGoes ? 600'000 : 1'000;
    auto typist = std::make_unique<LinuxDesktopHost>(environment);
    if (k.beforeTheBatch) {
      // The host's own start has looked for a dead typist's records.
      test::pump(500);
      holder.grab();
    } else {
      holderAtTheRecord = &holder;
    }
    QCoro::Task<QVariant> pressing = typist->invoke(u"send"_s, keys);
    ASSERT_TRUE(test::pumpUntil([&] { return holder.held(); }, 60'000));
    if (k.hostGoes) typist.reset();
    const Ending ending = endingOf(pressing);
    // Nothing but the batch's own bound ended the wait: the server was
    // still held.
    EXPECT_TRUE(holder.held());
    EXPECT_EQ(ending.code, u"x11_unresponsive"_s) << ending.message.toStdString();
    if (k.beforeTheBatch && !k.hostGoes) {
      // The first batch's connect still waits, on a thread of its own.
      const int threads = threadsNow();
      QCoro::Task<QVariant> again = typist->invoke(u"send"_s, keys);
      EXPECT_EQ(endingOf(again).code, u"x11_unresponsive"_s);
      EXPECT_TRUE(holder.held());
      EXPECT_LE(threadsNow(), threads);
    }
    holder.release();
    holderAtTheRecord = nullptr;
    typist.reset();
    EXPECT_EQ(stateOnTheServer(), !k.beforeTheBatch);
    LinuxDesktopHost next(LinuxDesktopEnvironment{desktop_->display(), false, scratch.path() + u"/next/Q7"_s});
    EXPECT_TRUE(test::pumpUntil([&] { return !stateOnTheServer() && keyboardSeen(desktop_->display()) == user; }))
        << keyboardSeen(desktop_->display()) << " for " << user;
  }
}

// Another client that acts (takes a spare keycode for a key of its own, as
// xmodmap would, or runs setxkbmap) on a thread of its own the moment the
// typed program has answered so many of a batch's pings: a round taken, the
// next about to begin, read straight off the server with no request a grab
// would hold.
class AtPong {
 public:
  // Returns false when what it did failed.
  using Act = std::function<bool(xcb_connection_t *)>;
  AtPong(const QByteArray &display, int pongs, Act act)
      : thread_([this, display, pongs, act = std::move(act)] { run(display, pongs, act); }) {}
  ~AtPong() {
    done_ = true;
    thread_.join();
  }
  AtPong(const AtPong &) = delete;
  AtPong &operator=(const AtPong &) = delete;

  bool acted() const { return acted_; }
  bool failed() const { return failed_; }

  static Act takeSpare(int keycode) {
    return [keycode](xcb_connection_t *c) {
      const xcb_keysym_t f13 = 0xffca;
      xcb_change_keyboard_mapping(c, 1, xcb_keycode_t(keycode), 1, &f13);
      std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
      return true;
    };
  }
  static Act runWith(const QByteArray &display, const std::string &command) {
    const std::string line = "DISPLAY='" + display.toStdString() + "' " + command;
    return [line](xcb_connection_t *) { return std::system(line.c_str()) == 0; };
  }

 private:
  void run(const QByteArray &display, int pongs, const Act &act) {
    xcb_connection_t *c = xcb_connect(display.constData(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const std::uint32_t watched = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &watched);
    const char name[] = "_NET_WM_PING";
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    const xcb_atom_t ping = atom ? atom->atom : XCB_ATOM_NONE;
    std::free(atom);
    int seen = 0;
    while (!done_ && !acted_ && xcb_connection_has_error(c) == 0) {
      xcb_generic_event_t *event = xcb_poll_for_event(c);
      if (!event) {
        pollfd socket{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&socket, 1, 20);
        continue;
      }
      if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE)
        seen += reinterpret_cast<xcb_client_message_event_t *>(event)->data.data32[0] == ping;
      std::free(event);
      if (seen < pongs) continue;
      if (!act(c)) failed_ = true;
      acted_ = true;
    }
    xcb_disconnect(c);
  }

  std::atomic<bool> done_{false}, acted_{false}, failed_{false};
  std::thread thread_;
};

// A spare taken by another program right after the typed program took a
// round: that round is in the field, read on the keys it was typed on,
// and counted. The count never says more than the field holds, nor a
// round less: Xvfb's spares carry 304 characters a round.
TEST_F(X11Session, ASpareTakenRightAfterARoundCountsThatRound) {
  const QByteArray before = keymap();
  int spare = 0;
  for (const QByteArray &row : before.split('\n'))
    if (const QList<QByteArray> fields = row.simplified().split(' '); fields.size() == 3 && fields[0] == "keycode")
      spare = std::max(spare, fields[1].toInt());
  ASSERT_GT(spare, 0);
  ASSERT_TRUE(takeTheFocus(fixture_.id));
  const QString text = randomCjk(2500);
  LinuxDesktopEnvironment environment{desktop_->display(), false};
  environment.typingBudgetMs = 60'000;
  LinuxDesktopHost typist(environment);
  Ending ending;
  {
    const AtPong taker(desktop_->display(), 2, AtPong::takeSpare(spare));
    QCoro::Task<QVariant> typing = typist.invoke(u"send"_s, InputBytes::text(text));
    ending = endingOf(typing);
    EXPECT_TRUE(taker.acted());
  }
  ASSERT_EQ(ending.code, u"keyboard_map_changed"_s) << ending.message.toStdString();
  test::await(session_->press(u"enter"_s));
  const std::optional<QString> held = line(u"text:"_s, kAfterACutBatchMs);
  ASSERT_TRUE(held.has_value());
  qsizetype right = 0;
  while (right < held->size() && right < text.size() && (*held)[right] == text[right]) ++right;
  EXPECT_TRUE(held->startsWith(text.left(ending.typed))) << ending.typed << " said, " << right << " right";
  EXPECT_LT(right - ending.typed, 304) << ending.typed << " said, " << right << " right";
  ASSERT_TRUE(desktop_->run(u"xmodmap"_s, {u"-e"_s, u"keycode %1 ="_s.arg(spare)}));
  EXPECT_EQ(mapDifference(keymap(), before), "");
}

// Characters on every spare keycode with no record naming them (a typist
// of old, or another program): nothing proves them ours, so a batch leaves
// them and says so when it has no spare left.
TEST_F(X11Session, CharactersNoRecordNamesStayAndAreSaidToStay) {
  QStringList empties;
  for (const QByteArray &row : keymap().split('\n'))
    if (const QList<QByteArray> fields = row.simplified().split(' '); fields.size() == 3 && fields[0] == "keycode")
      empties << QString::fromLatin1(fields[1]);
  ASSERT_FALSE(empties.isEmpty());
  QStringList expressions;
  for (const QString &keycode : empties) expressions << u"-e"_s << u"keycode %1 = U4E00 U4E01"_s.arg(keycode);
  ASSERT_TRUE(desktop_->run(u"xmodmap"_s, expressions));
  const QByteArray taken = keymap();
  ASSERT_FALSE(taken.contains(" =\n"));
  QCoro::Task<QVariant> typing = host_->invoke(u"send"_s, InputBytes::text(u"你好"_s));
  const Ending ending = endingOf(typing);
  EXPECT_EQ(ending.code, u"no_spare_keycode"_s);
  EXPECT_EQ(ending.message, u"键盘映射里没有空闲的键位，打不出这个字符。有 %1 个键位上留着没有记录的字符（也许是早先出了事的 Q7 留下的），"
                            u"证明不了是 Q7 放的，就没有动它们。"_s.arg(empties.size()));
  EXPECT_EQ(keymap(), taken);
}

// Another Q7 that holds the display's turn and is stuck (stopped while it
// types): a batch here waits for it only within its budget and says why it
// typed nothing, and a host that goes does not wait for it at all.
TEST_F(X11Session, TheDisplaysTurnIsWaitedForOnlyWithinTheBudget) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const QString state = scratch.path() + u"/state/Q7"_s;
  test::await(session_->click(fixture_.edit.x(), fixture_.edit.y()));
  ASSERT_TRUE(line(u"pressed:edit"_s));
  test::MapChangeCounter changes(desktop_->display());
  QProcess *holder = desktop_->spawn(test::helperProgram(u"typing_host"_s),
                                     {QString::fromLatin1(desktop_->display()), state, u"2500"_s});
  ASSERT_NE(holder, nullptr);
  ASSERT_TRUE(test::pumpUntil([&] { return changes.count() >= 2; }));
  ::kill(pid_t(holder->processId()), SIGSTOP);

  LinuxDesktopEnvironment environment{desktop_->display(), false, state};
  environment.typingBudgetMs = 1'500;
  LinuxDesktopHost waiting(environment);
  QCoro::Task<QVariant> refused = waiting.invoke(u"send"_s, InputBytes::text(u"你好"_s));
  QString code, message;
  try {
    test::await(refused);
  } catch (const ChannelPlatformError &error) {
    code = error.code();
    message = error.message();
  }
  EXPECT_EQ(code, u"display_busy"_s);
  EXPECT_EQ(message, u"另一个 Q7 正在这块屏幕上打字，这批等到时限也没轮到，一个字也没发。"_s);
  // Keys alone wait for the same turn: the record they write is the one
  // the typist holding it keeps.
  QCoro::Task<QVariant> keysRefused =
      waiting.invoke(u"send"_s, InputBytes::combo(VirtualKeys::parseCombo(u"ctrl+a"_s)));
  const Ending keysEnding = endingOf(keysRefused);
  EXPECT_EQ(keysEnding.code, u"display_busy"_s);
  EXPECT_EQ(keysEnding.message, u"另一个 Q7 正在这块屏幕上打字，这批等到时限也没轮到，一个键也没按。"_s);

  environment.typingBudgetMs = 600'000;
  auto leaving = std::make_unique<LinuxDesktopHost>(environment);
  QCoro::Task<QVariant> cut = leaving->invoke(u"send"_s, InputBytes::text(u"你好"_s));
  test::pump(300);
  leaving.reset();
  EXPECT_EQ(failureCode(cut), u"host_closing"_s);

  ::kill(pid_t(holder->processId()), SIGKILL);
  ::kill(pid_t(holder->processId()), SIGCONT);
  ASSERT_TRUE(holder->waitForFinished(10'000));
}

TEST_F(X11Host, TheHotKeyReportsEachPressAndCannotBeTakenTwice) {
  int presses = 0;
  host_->setHandler([&](const QString &method, const QVariant &) { presses += method == u"hotkeyPressed"; });
  EXPECT_EQ(call(u"registerHotkey"_s), QVariant(true));
  EXPECT_EQ(call(u"registerHotkey"_s), QVariant(true));

  ASSERT_TRUE(desktop_->run(u"xdotool"_s, {u"key"_s, u"ctrl+alt+Escape"_s}));
  EXPECT_TRUE(test::pumpUntil([&] { return presses >= 1; }));
  test::pump(300);
  EXPECT_EQ(presses, 1);

  // Another client holds the grab.
  LinuxDesktopHost other(LinuxDesktopEnvironment{desktop_->display(), false});
  EXPECT_EQ(test::await(other.invoke(u"registerHotkey"_s)), QVariant(false));
  EXPECT_EQ(call(u"unregisterHotkey"_s), QVariant());
  EXPECT_EQ(test::await(other.invoke(u"registerHotkey"_s)), QVariant(true));
  ASSERT_TRUE(desktop_->run(u"xdotool"_s, {u"key"_s, u"ctrl+alt+Escape"_s}));
  test::pump(300);
  EXPECT_EQ(presses, 1);
}

TEST_F(X11Session, OurOwnInputIsNotAPersons) {
  // Ours: a click, a second one where the pointer already stands, a key.
  const qint64 start = nowMs();
  for (int click = 0; click < 2; ++click) {
    test::await(session_->click(fixture_.button.x(), fixture_.button.y()));
    ASSERT_TRUE(waitForLine(*fixture_.process, u"clicked"_s)) << click;
  }
  test::await(session_->typeText(u"好"_s));
  // The server hands the raw events of what it has done to every client
  // at once, before it answers the batch's last request: the host has them.
  EXPECT_FALSE(personAfter(start)) << idle();

  // A key from a device of its own, the way a keyboard's input arrives.
  const qint64 beforeKey = nowMs();
  ASSERT_TRUE(desktop_->run(test::helperProgram(u"x_device_key"_s), {u"Xvfb keyboard"_s, u"50"_s}));
  EXPECT_TRUE(test::pumpUntil([&] { return personAfter(beforeKey); })) << idle();
}

// XTest from another client (a remote desktop) is a person too, right
// after our own input as well as long after it.
TEST_F(X11Session, AnotherClientsXTestIsAPersons) {
  const qint64 start = nowMs();
  ASSERT_TRUE(desktop_->run(u"xdotool"_s, {u"key"_s, u"shift"_s}));
  EXPECT_TRUE(test::pumpUntil([&] { return personAfter(start); })) << idle();

  const qint64 ours = nowMs();
  test::await(session_->press(u"shift"_s));
  EXPECT_FALSE(personAfter(ours)) << idle();
  const qint64 theirs = nowMs();
  ASSERT_TRUE(desktop_->run(u"xdotool"_s, {u"key"_s, u"shift"_s}));
  EXPECT_TRUE(test::pumpUntil([&] { return personAfter(theirs); })) << idle();
}

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// How restless the event loop of this thread is over a span the test sets
// by its own timer: how often it woke, and the CPU time the thread used.
// Batches that end early, their counts held against what the program
// holds: a suite of its own, as each case starts programs and kills them.
using X11TypingEnds = X11Session;

// The keyboard's letters with a Chinese character every fourth: each
// round (at most kMostRoundCharacters) remaps spares, one map change.
QString mixedText(int count, quint32 seed) {
  static const char16_t letters[] = u"abcdefghijklmnopqrstuvwxyz";
  QRandomGenerator random(seed);
  QString text;
  for (int i = 0; i < count; ++i)
    text += i % 4 == 3 ? QChar(char16_t(0x4e00 + random.bounded(0x5000))) : QChar(letters[random.bounded(26)]);
  return text;
}

// An xterm whose every key goes into a file (raw, no echo), with the focus.
struct Terminal {
  QProcess *process = nullptr;
  qint64 id = 0;
  QString file;

  QString held() const {
    QFile typed(file);
    return typed.open(QIODevice::ReadOnly) ? QString::fromUtf8(typed.readAll()) : QString();
  }
};

// A copy of a terminal's pty master, taken from the running terminal: held
// here, the terminal's death hangs nothing up (a hang-up throws away what
// the child had not read yet), so its child reads all the terminal wrote.
// -1 where it cannot be had.
int holdPtyMaster(pid_t terminal) {
  const int process = int(::syscall(SYS_pidfd_open, terminal, 0));
  if (process < 0) return -1;
  int held = -1;
  const QString folder = u"/proc/%1/fd"_s.arg(terminal);
  for (const QString &entry : QDir(folder).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
    if (QFile::symLinkTarget(folder + u'/' + entry).endsWith(u"/dev/ptmx"_s)) {
      held = int(::syscall(SYS_pidfd_getfd, process, entry.toInt(), 0));
      break;
    }
  ::close(process);
  return held;
}


// What the traced fixture's line edit held last, from its output once it
// has ended.
QString lastHeld(QProcess &process) {
  process.waitForFinished(30'000);
  QString last;
  for (const QByteArray &line : process.readAllStandardOutput().split('\n'))
    if (line.startsWith("changed:")) last = QString::fromUtf8(line.mid(8));
  return last;
}

// The program typed into is killed (SIGKILL) at moments of a batch of
// letters and Chinese characters: in a round's keys, in its wait, a
// while after. A Qt program answers a ping before it hands the keys it
// read to its line edit, so an answer is no proof they are there; an
// xterm answers none. The batch never answers "ok", and its count is at
// most what the field held when the program died (a retry types nothing
// twice) and short of it by one round at most.
TEST_F(X11TypingEnds, AProgramKilledMidBatchIsNeverOkAndHoldsAtLeastTheCount) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const QString text = mixedText(1'273, 5);
  QProcessEnvironment traced;
  traced.insert(u"Q7_FIXTURE_TRACE"_s, u"1"_s);
  struct Kill {
    int mapChanges, delayUs;
  };
  const Kill kills[] = {{1, 0}, {2, 30'000}, {4, 120'000}};
  int run = 0;
  for (const bool terminal : {false, true})
    for (const Kill &kill : kills) {
      SCOPED_TRACE((terminal ? "xterm, " : "Qt, ") + std::to_string(kill.delayUs) + " us after map change " +
                   std::to_string(kill.mapChanges));
      QProcess *program = nullptr;
      Terminal xterm;
      int master = -1;
      qint64 id = 0;
      if (terminal) {
        xterm.file = scratch.path() + u"/typed%1"_s.arg(++run);
        const QString title = u"Q7 terminal %1"_s.arg(run);
        program = xterm.process = desktop_->spawn(
            u"xterm"_s, {u"-u8"_s, u"-T"_s, title, u"-e"_s, u"sh"_s, u"-c"_s,
                         u"stty raw -echo; exec cat > \"$0\""_s, xterm.file});
        ASSERT_NE(program, nullptr);
        ASSERT_TRUE(test::pumpUntil([&] { return (id = windowTitled(title)) != 0; }));
        ASSERT_TRUE(test::pumpUntil([&] { return QFileInfo::exists(xterm.file); }));
        master = holdPtyMaster(pid_t(program->processId()));
        ASSERT_GE(master, 0) << std::strerror(errno);
      } else {
        const FixtureWindow fixture = startFixture(traced);
        program = fixture.process;
        id = fixture.id;
        ASSERT_NE(program, nullptr);
      }
      ASSERT_TRUE(takeTheFocus(id));
      const pid_t pid = pid_t(program->processId());
      const Ending ending = typeWhile(text, kill.mapChanges, [&] {
        if (kill.delayUs > 0) ::usleep(useconds_t(kill.delayUs));
        ::kill(pid, SIGKILL);
      });
      QString held;
      if (terminal) {
        program->waitForFinished(30'000);
        // Its child reads on from the master held here.
        QString before;
        do {
          before = held;
          test::pump(300);
          held = xterm.held();
        } while (held != before);
        ::close(master);
      } else {
        held = lastHeld(*program);
      }
      ASSERT_EQ(ending.code, u"target_gone"_s) << ending.message.toStdString();
      ASSERT_GE(ending.typed, 0) << ending.message.toStdString();
      EXPECT_EQ(held, text.left(held.size()));
      EXPECT_LE(ending.typed, held.size()) << ending.message.toStdString();
      EXPECT_LE(held.size() - ending.typed, x11input::kMostRoundCharacters) << ending.message.toStdString();
    }
}

// A terminal that answers no ping falls behind: stopped outright, or
// stopped and let go on again and again as a machine under load lets it
// run. No round counts before the terminal is done with its keys, so the
// count is exactly what it holds once it goes on, whatever mix of the
// keyboard's keys and spares typed the text.
TEST_F(X11TypingEnds, ALaggingTerminalHoldsWhatTheCountSays) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  struct Case {
    const char *what;
    QString text;
    bool lagging;
  };
  const Case cases[] = {{"stopped, Chinese", randomCjk(2500), false},
                        {"lagging, letters and Chinese", mixedText(2'400, 9), true}};
  int run = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Terminal xterm;
    xterm.file = scratch.path() + u"/typed%1"_s.arg(++run);
    const QString title = u"Q7 terminal %1"_s.arg(run);
    xterm.process = desktop_->spawn(u"xterm"_s, {u"-u8"_s, u"-T"_s, title, u"-e"_s, u"sh"_s, u"-c"_s,
                                                 u"stty raw -echo; exec cat > \"$0\""_s, xterm.file});
    ASSERT_NE(xterm.process, nullptr);
    ASSERT_TRUE(test::pumpUntil([&] { return (xterm.id = windowTitled(title)) != 0; }));
    ASSERT_TRUE(takeTheFocus(xterm.id));
    ASSERT_TRUE(test::pumpUntil([&] { return QFileInfo::exists(xterm.file); }));
    const pid_t program = pid_t(xterm.process->processId());
    std::atomic<bool> lagEnds{false};
    std::thread lag;
    const Ending ending = typeWhile(c.text, 2, [&] {
      if (!c.lagging) {
        ::kill(program, SIGSTOP);
        return;
      }
      lag = std::thread([&] {
        while (!lagEnds) {
          ::kill(program, SIGSTOP);
          ::usleep(60'000);
          ::kill(program, SIGCONT);
          ::usleep(8'000);
        }
      });
    }, 3'000);
    lagEnds = true;
    if (lag.joinable()) lag.join();
    ::kill(program, SIGCONT);
    const int typed = ending.code.isEmpty() ? int(c.text.size()) : ending.typed;
    if (!ending.code.isEmpty()) ASSERT_EQ(ending.code, u"program_lagging"_s) << ending.message.toStdString();
    if (!c.lagging) ASSERT_GT(typed, 0) << ending.message.toStdString();
    const QString expected = c.text.left(typed);
    // The terminal reads what it was sent at its own pace once it goes on.
    test::pumpUntil([&] { return xterm.held().size() >= expected.size(); }, 30'000);
    test::pump(500);
    const QString held = xterm.held();
    EXPECT_EQ(held, expected) << held.size() << " held, " << expected.size() << " said";
  }
}

// A typist killed right after it pressed a key of the keyboard's own,
// before its release, at moments through a round of letters: the key
// stays down until the next start lets go of it, and types its letter
// once, not again and again as a key held down repeats, in the window
// typed into or any other. The next start turns repeat back on.
TEST_F(X11TypingEnds, AKeyADeadTypistLeftDownDoesNotRepeat) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  ASSERT_TRUE(takeTheFocus(fixture_.id));
  const auto repeating = [&] {
    const QByteArray control = desktop_->run(u"xset"_s, {u"q"_s}).value_or("");
    return control.mid(control.indexOf("auto repeating keys"), 200);
  };
  const QByteArray repeatingBefore = repeating();
  ASSERT_FALSE(repeatingBefore.isEmpty());
  QString text;
  for (int i = 0; i < 199; ++i) text += QChar(u"abcdefghijklmnopqrstuvwxyz"[(i * 7) % 26]);
  // Moment 0 is the record written, then the round's check; a press of
  // the n-th letter is moment 2n.
  for (const int pressed : {1, 8, 61, 150, 199}) {
    SCOPED_TRACE(pressed);
    QProcess *typist = desktop_->spawn(test::helperProgram(u"typing_host"_s),
                                       {QString::fromLatin1(desktop_->display()),
                                        scratch.path() + u"/dead%1/Q7"_s.arg(pressed), u"text"_s, text,
                                        QString::number(2 * pressed)});
    ASSERT_NE(typist, nullptr);
    ASSERT_TRUE(typist->waitForFinished(120'000));
    ASSERT_EQ(typist->exitStatus(), QProcess::CrashExit);
    ASSERT_EQ(keyboardSeen(desktop_->display()).down.size(), 1u);
    // Past the keyboard's repeat delay, and many repeats.
    test::pump(1'500);
    expectFieldHolds(text.left(pressed));
    EXPECT_TRUE(keyboardSeen(desktop_->display()).down.empty());
    EXPECT_EQ(repeating(), repeatingBefore);
  }
}

// Another program changes the keyboard under a batch of letters (a
// layout whose letters sit elsewhere): the batch ends with a count one
// round short at most, and the field holds the text's next characters
// past it, none missing or changed (the program read each key on the
// map it was typed on).
TEST_F(X11TypingEnds, ALayoutChangedMidBatchLeavesTheCountWithinARound) {
  QString text;
  for (int i = 0; i < 1'500; ++i) text += QChar(u"abcdefghijklmnopqrstuvwxyz"[(i * 11) % 26]);
  for (const int pongs : {1, 3}) {
    SCOPED_TRACE(pongs);
    ASSERT_TRUE(takeTheFocus(fixture_.id));
    LinuxDesktopEnvironment environment{desktop_->display(), false};
    environment.typingBudgetMs = 60'000;
    LinuxDesktopHost typist(environment);
    Ending ending;
    {
      const AtPong changer(desktop_->display(), pongs, AtPong::runWith(desktop_->display(), "setxkbmap -layout de"));
      QCoro::Task<QVariant> typing = typist.invoke(u"send"_s, InputBytes::text(text));
      ending = endingOf(typing);
      ASSERT_TRUE(test::pumpUntil([&] { return changer.acted(); }));
      EXPECT_FALSE(changer.failed());
    }
    ASSERT_TRUE(takeTheFocus(fixture_.id));
    test::await(session_->press(u"enter"_s));
    const std::optional<QString> held = line(u"text:"_s, kAfterACutBatchMs);
    test::await(session_->press(u"ctrl+a"_s));
    test::await(session_->press(u"backspace"_s));
    ASSERT_TRUE(desktop_->run(u"setxkbmap"_s, {u"-layout"_s, u"us"_s}));
    ASSERT_TRUE(held.has_value());
    ASSERT_EQ(ending.code, u"keyboard_map_changed"_s) << ending.message.toStdString();
    EXPECT_EQ(*held, text.left(held->size()));
    EXPECT_LE(ending.typed, held->size()) << ending.message.toStdString();
    EXPECT_LE(held->size() - ending.typed, x11input::kMostRoundCharacters) << ending.message.toStdString();
  }
}

struct Restlessness {
  int wakeUps = 0;
  double cpuSeconds = 0;
};

Restlessness overTicks(int ticks) {
  Restlessness seen;
  QEventLoop loop;
  QTimer timer;
  timer.setInterval(10);
  int ticked = 0;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (++ticked == ticks) loop.quit();
  });
  const QMetaObject::Connection counting = QObject::connect(
      QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, [&] { ++seen.wakeUps; });
  const double before = threadCpuSeconds();
  timer.start();
  loop.exec();
  seen.cpuSeconds = threadCpuSeconds() - before;
  QObject::disconnect(counting);
  return seen;
}

// The event watch's connection breaks with the server; the host must then
// rest like any idle program, not wake on the closed socket for good. The
// measure is the loop's own: wake-ups per tick of a timer, and this
// thread's CPU time against a span of the same ticks with the server there,
// which load on the machine changes neither.
TEST(X11HostAfterTheServer, RestsOnceTheServerIsGone) {
  QProcess server;
  server.start(u"Xvfb"_s, {u"-displayfd"_s, u"1"_s, u"-nolisten"_s, u"tcp"_s, u"-screen"_s, u"0"_s, u"640x480x24"_s});
  ASSERT_TRUE(server.waitForStarted(10'000));
  const std::optional<QString> number = waitForLine(server, [](const QString &line) { return !line.isEmpty(); });
  ASSERT_TRUE(number.has_value());
  LinuxDesktopHost host(LinuxDesktopEnvironment{":" + number->toLatin1(), false});
  ASSERT_TRUE(host.screenAvailable());
  EXPECT_EQ(test::await(host.invoke(u"registerHotkey"_s)), QVariant(true));
  constexpr int kTicks = 50;
  const Restlessness alive = overTicks(kTicks);

  ::kill(pid_t(server.processId()), SIGKILL);
  ASSERT_TRUE(server.waitForFinished(10'000));
  // The host has seen the server go once it cannot tell the idle time.
  ASSERT_TRUE(test::pumpUntil([&] { return test::await(host.invoke(u"lastHumanInputMs"_s)) == QVariant(qint64(-1)); }));
  const Restlessness gone = overTicks(kTicks);
  EXPECT_LE(gone.wakeUps, 3 * kTicks) << "with the server there: " << alive.wakeUps;
  EXPECT_LE(gone.cpuSeconds, 2 * alive.cpuSeconds + 0.05) << "with the server there: " << alive.cpuSeconds;
}

TEST(LinuxDesktopHostWithoutX11, DriverMethodsAreMissingAndShellMethodsAnswerDefaults) {
  struct Case {
    const char *what;
    LinuxDesktopEnvironment environment;
  };
  const Case cases[] = {{"no display", {QByteArray(), false}},
                        {"a Wayland session", {QByteArrayLiteral(":0"), true}},
                        {"a display that does not answer", {QByteArrayLiteral(":65000"), false}}};
  for (const Case &c : cases) {
    LinuxDesktopHost host(c.environment);
    EXPECT_FALSE(host.screenAvailable()) << c.what;
    for (const char *method : {"screenRect", "capture", "windowList", "setCursor", "send", "noSuchMethod"})
      EXPECT_THROW(test::await(host.invoke(QString::fromLatin1(method))), ChannelNotImplementedError)
          << c.what << " " << method;
    EXPECT_EQ(test::await(host.invoke(u"registerHotkey"_s)), QVariant(false)) << c.what;
    EXPECT_EQ(test::await(host.invoke(u"unregisterHotkey"_s)), QVariant()) << c.what;
    EXPECT_EQ(test::await(host.invoke(u"lastHumanInputMs"_s)), QVariant(qint64(-1))) << c.what;
  }
}

}  // namespace
}  // namespace q7
