/*
 * Runs a LinuxDesktopHost against real programs on a headless desktop and checks its replies to
 * subtree, elementAt, invokeAt, typeAt and ocr. A test starts a program, polls until the host can
 * see it, then acts at points that come from the program's own ready line or from the rectangles
 * in a reply. Effects are confirmed outside the host where possible: in the program's output or
 * exit code, in what xdotool and xprop report, or in what a Python script reads. The order
 * matters, because a window appears before its tree does and an early call would find too little.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <signal.h>

#include "core/desktop/desktop_errors.h"
#include "core/desktop/desktop_geometry.h"
#include "core/desktop/desktop_session.h"
#include "services/desktop/windows_desktop_driver.h"
#include "services/platform/linux_desktop/atspi_model.h"
#include "services/platform/linux_desktop/control_tree.h"
#include "services/platform/linux_desktop/linux_desktop_host.h"
#include "support/headless_desktop.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::HeadlessDesktop;
using test::waitForLine;

// Compared whole with the reply's windowTitle and with the name of the outermost element, so it
// has to equal the title the fixture program gives its window.
const QString kFixtureTitle = u"Q7 测试窗口"_s;

// Picks one "key=x,y" pair out of a longer line: with the key button, "patch=40,60 button=120,-8"
// gives (120, -8). The key goes into the pattern unescaped, so it must be a plain word. A line
// without the pair gives (-1, -1).
QPoint pointOf(const QString &line, const QString &key) {
  const QRegularExpressionMatch m = QRegularExpression(key + u"=(-?\\d+),(-?\\d+)"_s).match(line);
  return m.hasMatch() ? QPoint(m.captured(1).toInt(), m.captured(2).toInt()) : QPoint(-1, -1);
}

// Builds the argument of a call at a point. The map is taken by value, so the caller's extra
// entries are kept and only x and y are added or replaced.
QVariantMap at(QPoint point, QVariantMap more = {}) {
  more.insert(u"x"_s, qint64(point.x()));
  more.insert(u"y"_s, qint64(point.y()));
  return more;
}

// Halves are cut to whole pixels: left 10 and width 31 give 10 + 15 = 25, which is still inside
// the element.
QPoint centreOf(const QVariantMap &element) {
  return QPoint(int(element.value(u"left"_s).toLongLong() + element.value(u"width"_s).toLongLong() / 2),
                int(element.value(u"top"_s).toLongLong() + element.value(u"height"_s).toLongLong() / 2));
}

// A reply without an elements list gives an empty list here, not a failure, so polls can use it
// before a tree exists; tests that care why it is empty read the status as well. The order of the
// reply is kept: window first for subtree, innermost control first for elementAt.
QList<QVariantMap> elementsOf(const QVariant &reply) {
  QList<QVariantMap> elements;
  for (const QVariant &entry : reply.toMap().value(u"elements"_s).toList()) elements << entry.toMap();
  return elements;
}

// Returns a copy of the first match in tree order; an empty name accepts every name. The type
// numbers are those of atspi::controlTypeOf, for example 50000 for a button, 50004 for an editable
// field and 50032 for a window.
std::optional<QVariantMap> findElement(const QList<QVariantMap> &elements, qint64 type, const QString &name = {}) {
  for (const QVariantMap &element : elements)
    if (element.value(u"type"_s).toLongLong() == type && (name.isEmpty() || element.value(u"name"_s) == name))
      return element;
  return std::nullopt;
}

// A running fixture program and the points it announced. If the program did not start, process
// stays null and the points stay at (0, 0).
struct Fixture {
  QProcess *process = nullptr;
  QPoint patch, button, edit;
};

// Stops a process for the length of a scope; it always runs on again.
struct Stopped {
  // SIGSTOP cannot be caught or ignored. The process stays alive with its window on the screen but
  // answers nothing, which is how a hung program looks from outside. The destructor also runs when
  // an ASSERT leaves the scope early.
  explicit Stopped(qint64 pid) : pid(pid) { ::kill(pid_t(pid), SIGSTOP); }
  ~Stopped() { ::kill(pid_t(pid), SIGCONT); }
  qint64 pid;
};

// Each test gets a fresh object from gtest, and so its own desktop and its own host; programs
// started in one test are not shared with another.
class ControlTreeHost : public ::testing::Test {
 protected:
  void SetUp() override { start(true); }

  // The desktop must be up and exported before the host is made, since the host takes its bus from
  // the environment of this process. The ASSERTs need a void function and leave only this one, but
  // a fatal failure during SetUp makes gtest skip the test body.
  void start(bool accessibility) {
    HeadlessDesktop::Options options;
    options.accessibility = accessibility;
    desktop_ = std::make_unique<HeadlessDesktop>(options);
    ASSERT_TRUE(desktop_->ok()) << desktop_->error().toStdString();
    // The host reaches the session bus of the process.
    desktop_->exportToProcess();
    host_ = std::make_shared<LinuxDesktopHost>(LinuxDesktopEnvironment{desktop_->display(), false});
    ASSERT_TRUE(host_->screenAvailable());
    if (accessibility) {
      // Qt programs look at the flag once, when they start.
      ASSERT_TRUE(test::pumpUntil([&] {
        const std::optional<QByteArray> answer = desktop_->run(
            u"dbus-send"_s, {u"--session"_s, u"--print-reply"_s, u"--dest=org.a11y.Bus"_s, u"/org/a11y/bus"_s,
                             u"org.freedesktop.DBus.Properties.Get"_s, u"string:org.a11y.Status"_s,
                             u"string:IsEnabled"_s});
        // dbus-send prints the property as a variant holding "boolean true". A failed run gives no
        // answer and counts as not yet, so the poll goes on.
        return answer && answer->contains("boolean true");
      }));
    }
  }

  // Returns once the ready line has been read, so the caller can use the points at once. The
  // checks are EXPECTs because gtest's ASSERT cannot be used in a function that returns a value.
  Fixture startFixture(const QProcessEnvironment &changes = QProcessEnvironment()) {
    Fixture fixture;
    QProcessEnvironment traced = changes;
    traced.insert(u"Q7_FIXTURE_TRACE"_s, u"1"_s);
    fixture.process = desktop_->spawn(test::helperProgram(u"desktop_fixture"_s), {}, traced);
    EXPECT_NE(fixture.process, nullptr);
    if (!fixture.process) return fixture;
    const std::optional<QString> ready =
        desktop_->expectLine(*fixture.process, [](const QString &line) { return line.startsWith(u"ready "); });
    if (!ready) return fixture;
    fixture.patch = pointOf(*ready, u"patch"_s);
    fixture.button = pointOf(*ready, u"button"_s);
    fixture.edit = pointOf(*ready, u"edit"_s);
    return fixture;
  }

  // Waits for the host's answer before returning, so the calls of a test run strictly one after
  // the other.
  QVariant call(const QString &method, const QVariant &argument = {}) {
    return test::await(host_->invoke(method, argument));
  }

  // The foreground window's tree once its program has shown it on the
  // bus (a new program registers a moment after its window appears).
  QList<QVariantMap> treeOnceShown(const QString &title, qsizetype atLeast = 2) {
    QList<QVariantMap> elements;
    QString shown;
    const bool found = test::pumpUntil(
        [&] {
          const QVariantMap reply = call(u"subtree"_s).toMap();
          elements = elementsOf(reply);
          shown = reply.value(u"windowTitle"_s).toString();
          // Both halves are needed: the title shows that the reply is about the wanted window and
          // not one that was in front before it, and the count shows that the controls have
          // arrived as well as the window itself.
          return shown == title && elements.size() >= atLeast;
        },
        30'000);
    // Not fatal: the last list seen is still returned, and the message tells a wrong foreground
    // window from a tree that stayed too small.
    EXPECT_TRUE(found) << "the tree of \"" << title.toStdString() << "\" never had " << atLeast
                       << " elements; last seen: \"" << shown.toStdString() << "\" with " << elements.size();
    return elements;
  }

  // Joins what xdotool says of the pointer and what xprop says of the active window. Two equal
  // results mean that neither changed in between. A tool that fails adds "?" in its place.
  QByteArray pointerAndForeground() {
    return desktop_->run(u"xdotool"_s, {u"getmouselocation"_s}).value_or("?") +
           desktop_->run(u"xprop"_s, {u"-root"_s, u"_NET_ACTIVE_WINDOW"_s}).value_or("?");
  }

  // Gives the rest of the first matching line after the prefix: "changed:abc" with the prefix
  // "changed:" gives "abc". No such line gives nullopt, which differs from a line that ends right
  // after the prefix.
  std::optional<QString> line(QProcess &process, const QString &prefix) {
    const std::optional<QString> found =
        waitForLine(process, [&](const QString &l) { return l.startsWith(prefix); });
    return found ? std::optional(found->mid(prefix.size())) : std::nullopt;
  }

  // Declared before host_ so that it is destroyed after it: the host goes while its display and
  // bus are still there.
  std::unique_ptr<HeadlessDesktop> desktop_;
  std::shared_ptr<LinuxDesktopHost> host_;
};

TEST_F(ControlTreeHost, TheFixturesTreeIsWhatLibatspiSees) {
  const Fixture fixture = startFixture();
  const QList<QVariantMap> ours = treeOnceShown(kFixtureTitle, 5);
  const QVariantMap reply = call(u"subtree"_s).toMap();
  EXPECT_EQ(reply.value(u"status"_s).toString(), u"ok"_s);
  EXPECT_EQ(reply.value(u"truncated"_s), false);
  // In a complete walk each visited node becomes one element, so the two counts agree.
  EXPECT_EQ(reply.value(u"visited"_s).toLongLong(), ours.size());

  const std::optional<QByteArray> dump =
      desktop_->run(u"/usr/bin/python3"_s, {test::fixturePath(u"desktop/atspi_tree.py"_s),
                                            QString::number(fixture.process->processId()), kFixtureTitle});
  ASSERT_TRUE(dump.has_value());
  QList<QJsonObject> reference;
  // The script prints one JSON object per line; the newline at the end leaves an empty last row,
  // which is skipped.
  for (const QByteArray &row : dump->split('\n'))
    if (!row.trimmed().isEmpty()) reference << QJsonDocument::fromJson(row).object();
  // Fatal, because the loop below uses one index for both lists. Comparing by index also makes the
  // order of the walk part of what is checked.
  ASSERT_EQ(ours.size(), reference.size());
  for (qsizetype i = 0; i < ours.size(); ++i) {
    const QVariantMap &element = ours[i];
    const QJsonObject &expected = reference[i];
    const QJsonArray rect = expected.value(u"rect"_s).toArray();
    SCOPED_TRACE(u"element %1 %2"_s.arg(i).arg(expected.value(u"name"_s).toString()).toStdString());
    EXPECT_EQ(element.value(u"name"_s).toString(), expected.value(u"name"_s).toString());
    // The script gives the raw role, so the expected type comes from the same mapping the tree
    // uses; the AtspiRoles tests check that mapping by itself. Only element 0 is the top-level,
    // which is a window whatever its role.
    EXPECT_EQ(element.value(u"type"_s).toLongLong(),
              atspi::controlTypeOf(std::uint32_t(expected.value(u"role"_s).toInt()),
                                   expected.value(u"editable"_s).toBool(), i == 0));
    EXPECT_EQ(element.value(u"enabled"_s).toBool(), expected.value(u"enabled"_s).toBool());
    EXPECT_EQ(element.value(u"offscreen"_s).toBool(), !expected.value(u"showing"_s).toBool());
    EXPECT_EQ((QList<qint64>{element.value(u"left"_s).toLongLong(), element.value(u"top"_s).toLongLong(),
                             element.value(u"width"_s).toLongLong(), element.value(u"height"_s).toLongLong()}),
              (QList<qint64>{rect[0].toInt(), rect[1].toInt(), rect[2].toInt(), rect[3].toInt()}));
  }

  // From here on the values are written out, so an error shared by the script and the tree would
  // still show.
  EXPECT_EQ(ours.first().value(u"type"_s).toLongLong(), 50032);
  const std::optional<QVariantMap> button = findElement(ours, 50000, u"点我"_s);
  ASSERT_TRUE(button.has_value());
  EXPECT_TRUE(button->value(u"interactive"_s).toBool());
  EXPECT_TRUE(button->value(u"enabled"_s).toBool());
  const std::optional<QVariantMap> disabled = findElement(ours, 50000, u"禁用"_s);
  ASSERT_TRUE(disabled.has_value());
  EXPECT_FALSE(disabled->value(u"enabled"_s).toBool());
  const std::optional<QVariantMap> edit = findElement(ours, 50004, u"输入框"_s);
  ASSERT_TRUE(edit.has_value());
  EXPECT_TRUE(edit->value(u"interactive"_s).toBool());
}

TEST_F(ControlTreeHost, ElementAtGivesTheControlThenItsAncestors) {
  const Fixture fixture = startFixture();
  treeOnceShown(kFixtureTitle);
  // The path starts at the innermost control and goes outwards. A depth of 20 leaves room for it
  // to reach the window, which the checks on the last element rely on.
  const QList<QVariantMap> path = elementsOf(call(u"elementAt"_s, at(fixture.button, {{u"depth"_s, 20}})));
  ASSERT_GE(path.size(), 2);
  EXPECT_EQ(path.first().value(u"name"_s).toString(), u"点我"_s);
  EXPECT_EQ(path.first().value(u"type"_s).toLongLong(), 50000);
  EXPECT_EQ(path.last().value(u"name"_s).toString(), kFixtureTitle);
  EXPECT_EQ(path.last().value(u"type"_s).toLongLong(), 50032);
  // Each one holds the one before it.
  for (qsizetype i = 1; i < path.size(); ++i) {
    const QRect inner(int(path[i - 1].value(u"left"_s).toLongLong()), int(path[i - 1].value(u"top"_s).toLongLong()),
                      int(path[i - 1].value(u"width"_s).toLongLong()), int(path[i - 1].value(u"height"_s).toLongLong()));
    const QRect outer(int(path[i].value(u"left"_s).toLongLong()), int(path[i].value(u"top"_s).toLongLong()),
                      int(path[i].value(u"width"_s).toLongLong()), int(path[i].value(u"height"_s).toLongLong()));
    // QRect::contains counts shared edges as inside, so a child that fills its parent exactly
    // passes.
    EXPECT_TRUE(outer.contains(inner)) << i;
  }

  // The depth counts the control itself, so 1 gives the button and no ancestor.
  const QList<QVariantMap> one = elementsOf(call(u"elementAt"_s, at(fixture.button, {{u"depth"_s, 1}})));
  ASSERT_EQ(one.size(), 1);
  EXPECT_EQ(one.first().value(u"name"_s).toString(), u"点我"_s);
  // The bare root: no window there.
  const QVariantMap nothing = call(u"elementAt"_s, at(QPoint(1590, 890), {{u"depth"_s, 5}})).toMap();
  // Finding no window is a valid answer: the status is ok and the list is empty.
  EXPECT_EQ(nothing.value(u"status"_s).toString(), u"ok"_s);
  EXPECT_TRUE(elementsOf(nothing).isEmpty());
}

TEST_F(ControlTreeHost, InvokeAndTypeUseTheControlsOwnActions) {
  const Fixture fixture = startFixture();
  treeOnceShown(kFixtureTitle);
  // Parks the pointer away from both controls. If an action moved it there, the comparison with
  // before would show it.
  desktop_->run(u"xdotool"_s, {u"mousemove"_s, u"1500"_s, u"820"_s});
  const QByteArray before = pointerAndForeground();

  // With fallback off only the control's own interface may be used, which the reply calls route
  // "uia". The emoji takes two UTF-16 units, so the text has 6 characters but 7 units, and a
  // length counted in the wrong one would cut or spoil it.
  const QVariantMap typed =
      call(u"typeAt"_s, at(fixture.edit, {{u"text"_s, u"你好 Q7😀"_s}, {u"fallback"_s, false}})).toMap();
  EXPECT_EQ(typed.value(u"status"_s).toString(), u"ok"_s) << typed.value(u"detail"_s).toString().toStdString();
  EXPECT_EQ(typed.value(u"route"_s).toString(), u"uia"_s);
  EXPECT_EQ(typed.value(u"name"_s).toString(), u"输入框"_s);
  EXPECT_EQ(line(*fixture.process, u"changed:"_s), u"你好 Q7😀"_s);

  const QVariantMap clicked = call(u"invokeAt"_s, at(fixture.button, {{u"fallback"_s, false}})).toMap();
  EXPECT_EQ(clicked.value(u"status"_s).toString(), u"ok"_s) << clicked.value(u"detail"_s).toString().toStdString();
  EXPECT_EQ(clicked.value(u"route"_s).toString(), u"uia"_s);
  EXPECT_EQ(clicked.value(u"name"_s).toString(), u"点我"_s);
  EXPECT_TRUE(waitForLine(*fixture.process, u"clicked"_s));
  EXPECT_EQ(pointerAndForeground(), before);

  // Through the driver: what the model reads.
  WindowsDesktopDriver driver(host_);
  // The ready line has no point for the disabled button, so its place comes from its rectangle in
  // the tree.
  const QList<QVariantMap> tree = elementsOf(call(u"subtree"_s));
  const std::optional<QVariantMap> disabled = findElement(tree, 50000, u"禁用"_s);
  ASSERT_TRUE(disabled.has_value());
  const QPoint off = centreOf(*disabled);
  const DesktopActionResult refused = test::await(driver.invokeAt(off.x(), off.y(), false));
  EXPECT_FALSE(refused.ok);
  // Route none says that no input was sent by any way, and the text must give the model something
  // to read about the refusal.
  EXPECT_EQ(refused.route, DesktopInputRoute::none);
  EXPECT_FALSE(refused.text.isEmpty());
  // Painted text has no action of its own; without the fallback nothing
  // is sent, and the fixture sees no click.
  const QPoint painted = fixture.patch + QPoint(200, 100);
  // The point is 200 right of and 100 below the patch's corner, inside the 520 by 160 area that
  // the recognition test reads.
  const DesktopActionResult none = test::await(driver.invokeAt(painted.x(), painted.y(), false));
  EXPECT_FALSE(none.ok);
  const DesktopActionResult notTyped = test::await(driver.typeAt(painted.x(), painted.y(), u"x"_s, false));
  EXPECT_FALSE(notTyped.ok);
  EXPECT_EQ(pointerAndForeground(), before);
}

TEST_F(ControlTreeHost, ZenityTakesTheTextAndTheOk) {
  QProcess *zenity = desktop_->spawn(u"zenity"_s, {u"--entry"_s, u"--title=Q7 问"_s, u"--text=名字"_s},
                                     QProcessEnvironment());
  ASSERT_NE(zenity, nullptr);
  const QList<QVariantMap> tree = treeOnceShown(u"Q7 问"_s, 3);
  const std::optional<QVariantMap> entry = findElement(tree, 50004);
  ASSERT_TRUE(entry.has_value());
  // findElement compares whole names, while this button only has to contain "OK", so it is looked
  // up by hand.
  std::optional<QVariantMap> ok;
  for (const QVariantMap &element : tree)
    if (element.value(u"type"_s).toLongLong() == 50000 && element.value(u"name"_s).toString().contains(u"OK"_s))
      ok = element;
  ASSERT_TRUE(ok.has_value());
  desktop_->run(u"xdotool"_s, {u"mousemove"_s, u"5"_s, u"5"_s});
  const QByteArray before = pointerAndForeground();

  // The fallback is allowed here, yet the route must still be "uia": key events and clicks are for
  // controls that offer nothing better.
  const QVariantMap typed =
      call(u"typeAt"_s, at(centreOf(*entry), {{u"text"_s, u"Hello 世界"_s}, {u"fallback"_s, true}})).toMap();
  EXPECT_EQ(typed.value(u"route"_s).toString(), u"uia"_s) << typed.value(u"detail"_s).toString().toStdString();
  const QVariantMap pressed = call(u"invokeAt"_s, at(centreOf(*ok), {{u"fallback"_s, true}})).toMap();
  EXPECT_EQ(pressed.value(u"route"_s).toString(), u"uia"_s) << pressed.value(u"detail"_s).toString().toStdString();
  // Pressing OK ends zenity, which then prints the entry's text and exits with 0. That proves both
  // the typing and the press.
  ASSERT_TRUE(zenity->waitForFinished(30'000));
  EXPECT_EQ(zenity->exitCode(), 0);
  EXPECT_EQ(QString::fromUtf8(zenity->readAllStandardOutput()).trimmed(), u"Hello 世界"_s);
  // Only the part before "_NET", the pointer, is compared. The active window has to differ,
  // because zenity's window is gone by now.
  EXPECT_EQ(pointerAndForeground().left(pointerAndForeground().indexOf("_NET")),
            before.left(before.indexOf("_NET")));
}

TEST_F(ControlTreeHost, TheTopmostWindowAtThePointIsTheOneActedOn) {
  const Fixture fixture = startFixture();
  treeOnceShown(kFixtureTitle);
  QProcess *zenity = desktop_->spawn(u"zenity"_s, {u"--entry"_s, u"--title=Q7 问"_s, u"--text=名字"_s},
                                     QProcessEnvironment());
  ASSERT_NE(zenity, nullptr);
  treeOnceShown(u"Q7 问"_s, 3);
  // Over the fixture's button.
  ASSERT_TRUE(desktop_->run(u"xdotool"_s, {u"search"_s, u"--name"_s, u"^Q7 问$"_s, u"windowmove"_s, u"--sync"_s,
                                          QString::number(fixture.button.x() - 60),
                                          QString::number(fixture.button.y() - 40)})
                  .has_value());
  // The move puts the dialog's corner 60 left of and 40 above the button's point, so the point
  // lies inside the dialog. The poll waits until the path ends at the dialog instead of the
  // fixture's window.
  QList<QVariantMap> path;
  ASSERT_TRUE(test::pumpUntil([&] {
    path = elementsOf(call(u"elementAt"_s, at(fixture.button, {{u"depth"_s, 30}})));
    return !path.isEmpty() && path.last().value(u"name"_s).toString() == u"Q7 问"_s;
  }));
  const QVariantMap acted = call(u"invokeAt"_s, at(fixture.button, {{u"fallback"_s, false}})).toMap();
  // What the dialog has at this point is left open; it matters only that the covered button is not
  // the one acted on.
  EXPECT_NE(acted.value(u"name"_s).toString(), u"点我"_s);
  zenity->kill();
}

TEST_F(ControlTreeHost, AProgramWithoutATreeGetsEventsWhenAllowed) {
  // A bus the program cannot reach: it shows no accessible tree at all.
  QProcessEnvironment unreachable;
  unreachable.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path=/nonexistent/bus"_s);
  const Fixture fixture = startFixture(unreachable);
  // treeOnceShown cannot be used, as it waits for elements that never come here. The window's
  // title is known even without a tree.
  ASSERT_TRUE(test::pumpUntil([&] {
    return call(u"subtree"_s).toMap().value(u"windowTitle"_s) == kFixtureTitle;
  }));
  EXPECT_TRUE(elementsOf(call(u"subtree"_s)).isEmpty());
  desktop_->run(u"xdotool"_s, {u"mousemove"_s, u"1500"_s, u"820"_s});
  const QByteArray pointer = desktop_->run(u"xdotool"_s, {u"getmouselocation"_s}).value_or("?");

  const QVariantMap refused = call(u"invokeAt"_s, at(fixture.button, {{u"fallback"_s, false}})).toMap();
  EXPECT_NE(refused.value(u"status"_s).toString(), u"ok"_s);
  EXPECT_FALSE(refused.value(u"detail"_s).toString().isEmpty());

  // Characters the keyboard map lacks cannot go as key events: nothing is
  // sent rather than part of the text.
  const QVariantMap untypable =
      call(u"typeAt"_s, at(fixture.edit, {{u"text"_s, u"ab你好"_s}, {u"fallback"_s, true}})).toMap();
  EXPECT_NE(untypable.value(u"status"_s).toString(), u"ok"_s);
  // The detail has to name the characters that could not be typed, so the caller can tell why.
  EXPECT_TRUE(untypable.value(u"detail"_s).toString().contains(u"你好"_s));
  const QVariantMap typed =
      call(u"typeAt"_s, at(fixture.edit, {{u"text"_s, u"Tab Q7!\n"_s}, {u"fallback"_s, true}})).toMap();
  EXPECT_EQ(typed.value(u"status"_s).toString(), u"ok"_s);
  EXPECT_EQ(typed.value(u"route"_s).toString(), u"keyboard"_s);
  // The newline ends the entry and is not part of the line. The exact match also shows that the
  // refused call left no "ab" in the field, which would give "abTab Q7!".
  EXPECT_EQ(line(*fixture.process, u"text:"_s), u"Tab Q7!"_s);
  // Clicking after typing: the click gives the button the focus.
  const QVariantMap clicked = call(u"invokeAt"_s, at(fixture.button, {{u"fallback"_s, true}})).toMap();
  EXPECT_EQ(clicked.value(u"status"_s).toString(), u"ok"_s);
  // The route tells how it was done: "keyboard" for typed key events, "message" for a click sent
  // as an event.
  EXPECT_EQ(clicked.value(u"route"_s).toString(), u"message"_s);
  EXPECT_TRUE(waitForLine(*fixture.process, u"clicked"_s));

  // Even the click sent as an event leaves the pointer where it was parked.
  EXPECT_EQ(desktop_->run(u"xdotool"_s, {u"getmouselocation"_s}).value_or("?"), pointer);
}

TEST_F(ControlTreeHost, AHungProgramTimesOutAndRecovers) {
  const Fixture fixture = startFixture();
  const qsizetype shown = treeOnceShown(kFixtureTitle, 5).size();
  {
    const Stopped stopped(fixture.process->processId());
    // The window is still in front, so the host finds it and then waits on a program that does not
    // answer. The call must end with "timeout" instead of blocking.
    EXPECT_EQ(call(u"subtree"_s).toMap().value(u"status"_s).toString(), u"timeout"_s);
    EXPECT_EQ(call(u"elementAt"_s, at(fixture.button, {{u"depth"_s, 3}})).toMap().value(u"status"_s).toString(),
              u"timeout"_s);
    // The fallback is allowed, but a program that hangs is reported as such and not clicked by
    // other means.
    EXPECT_EQ(call(u"invokeAt"_s, at(fixture.button, {{u"fallback"_s, true}})).toMap().value(u"status"_s).toString(),
              u"timeout"_s);
  }
  // The program runs again once the block is left. The same count as before shows that the
  // timeouts left nothing behind that shortens later trees.
  EXPECT_EQ(treeOnceShown(kFixtureTitle, shown).size(), shown);
}

TEST_F(ControlTreeHost, TheWalkStopsAtItsNodeLimit) {
  startFixture();
  treeOnceShown(kFixtureTitle, 5);
  // A tree of its own, beside the host's, with small limits. The budget of 60 seconds is wide
  // enough that the 4 nodes are what ends the walk.
  ControlTree tree(desktop_->display(), ControlTree::Limits{.nodes = 4, .budgetMs = 60'000});
  const QVariantMap reply = test::await(tree.subtree());
  EXPECT_EQ(reply.value(u"status"_s).toString(), u"ok"_s);
  // At least 5 elements were seen above, so stopping at 4 leaves some out and the reply has to say
  // so.
  EXPECT_EQ(reply.value(u"truncated"_s), true);
  EXPECT_EQ(reply.value(u"visited"_s).toLongLong(), 4);
  EXPECT_EQ(elementsOf(reply).size(), 4);
}

TEST_F(ControlTreeHost, TheWidgetFactoryIsALargeTreeWithHiddenPages) {
  QProcess *factory = desktop_->spawn(u"gtk3-widget-factory"_s, {}, QProcessEnvironment());
  ASSERT_NE(factory, nullptr);
  QList<QVariantMap> tree;
  ASSERT_TRUE(test::pumpUntil(
      [&] {
        const QVariantMap reply = call(u"subtree"_s).toMap();
        tree = elementsOf(reply);
        return tree.size() > 150;
      },
      60'000));
  const auto count = [&](const auto &test) { return std::count_if(tree.cbegin(), tree.cend(), test); };
  // Controls on hidden pages are listed and marked offscreen, not dropped from the tree.
  EXPECT_GT(count([](const QVariantMap &e) { return e.value(u"offscreen"_s) == true; }), 0);
  EXPECT_GT(count([](const QVariantMap &e) { return e.value(u"offscreen"_s) == false; }), 10);
  EXPECT_GT(count([](const QVariantMap &e) { return e.value(u"type"_s).toLongLong() == 50000; }), 3);
  EXPECT_EQ(tree.first().value(u"type"_s).toLongLong(), 50032);
}

// A combo box's list is a window of its own over the program's window
// (override-redirect: no window list has it). What lies at a point in it
// is the list's item, never the field the list hides.
TEST_F(ControlTreeHost, AnOpenListIsWhatLiesAtThePoint) {
  QProcess *factory = desktop_->spawn(u"gtk3-widget-factory"_s, {}, QProcessEnvironment());
  ASSERT_NE(factory, nullptr);
  // The topmost combo box: an entry with the list Donald Duck, Mickey
  // Mouse, Jet McQuack, which opens over the fields below it.
  std::optional<QVariantMap> combo;
  ASSERT_TRUE(test::pumpUntil(
      [&] {
        // Cleared on each try, so a box from an earlier, half-built tree is not kept.
        combo.reset();
        for (const QVariantMap &element : elementsOf(call(u"subtree"_s)))
          if (element.value(u"type"_s).toLongLong() == 50003 && element.value(u"offscreen"_s) == false &&
              (!combo || element.value(u"top"_s).toLongLong() < combo->value(u"top"_s).toLongLong()))
            combo = element;
        return combo.has_value();
      },
      60'000));
  const QRect box(int(combo->value(u"left"_s).toLongLong()), int(combo->value(u"top"_s).toLongLong()),
                  int(combo->value(u"width"_s).toLongLong()), int(combo->value(u"height"_s).toLongLong()));
  // Clicks 12 pixels in from the right edge, where the arrow is, since a click in the entry part
  // would not open the list. With left 100 and width 200, right() is 299 and the click is at 287.
  ASSERT_TRUE(desktop_->run(u"xdotool"_s, {u"mousemove"_s, QString::number(box.right() - 12),
                                          QString::number(box.center().y()), u"click"_s, u"1"_s}));
  // The third item, wherever the list put it.
  QPoint item(-1, -1);
  ASSERT_TRUE(test::pumpUntil([&] {
    // Looks down from just under the box in steps of 6 pixels, over less than 200, and stops at
    // the first hit. The poll around it repeats the scan because the list may not be open yet.
    for (int y = box.bottom() + 4; y < box.bottom() + 200 && item.y() < 0; y += 6) {
      const QList<QVariantMap> path = elementsOf(call(u"elementAt"_s, at(QPoint(box.center().x(), y), {{u"depth"_s, 1}})));
      if (!path.isEmpty() && path.first().value(u"name"_s) == u"Jet McQuack"_s) item = centreOf(path.first());
    }
    return item.y() >= 0;
  })) << "the list's items are not what lies under it";
  // Asked again at the item's centre, away from its edges; type 50011 is a menu item.
  const QList<QVariantMap> path = elementsOf(call(u"elementAt"_s, at(item, {{u"depth"_s, 5}})));
  ASSERT_FALSE(path.isEmpty());
  EXPECT_EQ(path.first().value(u"type"_s).toLongLong(), 50011);

  // Nothing to type into here; the field beneath gets nothing.
  const QVariantMap typed = call(u"typeAt"_s, at(item, {{u"text"_s, u"XYZ"_s}, {u"fallback"_s, false}})).toMap();
  EXPECT_NE(typed.value(u"status"_s).toString(), u"ok"_s) << typed.value(u"name"_s).toString().toStdString();
  const QVariantMap picked = call(u"invokeAt"_s, at(item, {{u"fallback"_s, false}})).toMap();
  EXPECT_EQ(picked.value(u"status"_s).toString(), u"ok"_s) << picked.value(u"detail"_s).toString().toStdString();
  EXPECT_EQ(picked.value(u"name"_s).toString(), u"Jet McQuack"_s);
  QByteArray texts;
  EXPECT_TRUE(test::pumpUntil([&] {
    texts = desktop_->run(u"/usr/bin/python3"_s, {test::fixturePath(u"desktop/atspi_texts.py"_s),
                                                  QString::number(factory->processId())})
                .value_or("");
    // Splitting into lines asks for a text that is exactly the picked name, as the combo's entry
    // holds it after the choice.
    return texts.split('\n').contains("Jet McQuack");
  })) << texts.toStdString();
  // Looks through the texts of the whole program, so the refused text would be found in whichever
  // field it had gone to.
  EXPECT_FALSE(texts.contains("XYZ")) << texts.toStdString();
}

// A plain TEST, because the ControlTreeHost fixture turns accessibility on for every test that
// uses it.
TEST(ControlTreeWithoutAccessibility, AnswersUnavailable) {
  HeadlessDesktop desktop;
  ASSERT_TRUE(desktop.ok()) << desktop.error().toStdString();
  desktop.exportToProcess();
  LinuxDesktopHost host(LinuxDesktopEnvironment{desktop.display(), false});
  const auto call = [&](const QString &method, const QVariant &argument = {}) {
    return test::await(host.invoke(method, argument)).toMap();
  };
  EXPECT_EQ(call(u"subtree"_s).value(u"status"_s).toString(), u"unavailable"_s);
  EXPECT_EQ(call(u"elementAt"_s, at(QPoint(10, 10), {{u"depth"_s, 2}})).value(u"status"_s).toString(), u"unavailable"_s);
  EXPECT_EQ(call(u"invokeAt"_s, at(QPoint(10, 10), {{u"fallback"_s, false}})).value(u"status"_s).toString(),
            u"unavailable"_s);
  EXPECT_EQ(call(u"typeAt"_s, at(QPoint(10, 10), {{u"text"_s, u"x"_s}, {u"fallback"_s, false}})).value(u"status"_s).toString(),
            u"unavailable"_s);
  // A malformed argument is an error of the caller, not a state of the desktop, so it throws
  // instead of giving a status.
  EXPECT_THROW(call(u"typeAt"_s, at(QPoint(10, 10), {{u"text"_s, 5}})), ChannelPlatformError);
}

TEST_F(ControlTreeHost, RecognitionReadsThePaintedTextBesideTheTree) {
  const Fixture fixture = startFixture();
  treeOnceShown(kFixtureTitle, 5);
  // The region is in screen coordinates and starts at the patch's corner; the boxes in the reply
  // start again from 0.
  const QVariantMap reply = call(u"ocr"_s, QVariantMap{{u"left"_s, qint64(fixture.patch.x())},
                                                      {u"top"_s, qint64(fixture.patch.y())},
                                                      {u"width"_s, qint64(520)},
                                                      {u"height"_s, qint64(160)}})
                                .toMap();
  EXPECT_EQ(reply.value(u"status"_s).toString(), u"ok"_s) << reply.value(u"error"_s).toString().toStdString();
  QStringList texts;
  for (const QVariant &entry : reply.value(u"lines"_s).toList()) {
    const QVariantMap line = entry.toMap();
    texts << line.value(u"text"_s).toString();
    // Boxes are relative to the region and inside it.
    EXPECT_TRUE(QRect(0, 0, 520, 160).contains(QRect(int(line.value(u"left"_s).toLongLong()),
                                                     int(line.value(u"top"_s).toLongLong()),
                                                     int(line.value(u"width"_s).toLongLong()),
                                                     int(line.value(u"height"_s).toLongLong()))));
  }
  // Compares loosely, because recognition may get a character or a blank wrong without the line
  // being lost.
  const auto found = [&](const QString &truth) {
    return std::any_of(texts.cbegin(), texts.cend(),
                       [&](const QString &text) { return desktop_geometry::similarText(text, truth); });
  };
  EXPECT_TRUE(found(u"画出来的字：打开文件"_s)) << texts.join(u" | "_s).toStdString();
  EXPECT_TRUE(found(u"Save as PDF 2024"_s)) << texts.join(u" | "_s).toStdString();

  // The snapshot lists them as text beside the controls of the tree.
  DesktopSession session(std::make_shared<WindowsDesktopDriver>(host_));
  const DesktopSnapshot snapshot = test::await(session.takeSnapshot(), 180'000);
  EXPECT_EQ(snapshot.windowTitle(), kFixtureTitle);
  bool button = false, paintedChinese = false, paintedEnglish = false;
  for (const SnapshotElement &element : snapshot.elements()) {
    if (element.source == SnapshotSource::uia && element.name == u"点我"_s) button = true;
    // The painted strings count only when they come from recognition, as the button above counts
    // only when it comes from the tree.
    if (element.source != SnapshotSource::ocr) continue;
    paintedChinese = paintedChinese || desktop_geometry::similarText(element.name, u"画出来的字：打开文件"_s);
    paintedEnglish = paintedEnglish || desktop_geometry::similarText(element.name, u"Save as PDF 2024"_s);
  }
  EXPECT_TRUE(button);
  EXPECT_TRUE(paintedChinese);
  EXPECT_TRUE(paintedEnglish);
}

TEST_F(ControlTreeHost, RecognitionWithoutLanguageDataIsUnavailable) {
  const QByteArray saved = qgetenv("TESSDATA_PREFIX");
  // Unset and empty are different states: unset selects the default data folder, empty means no
  // data. Keeping only the value would lose that difference when it is put back.
  const bool wasSet = qEnvironmentVariableIsSet("TESSDATA_PREFIX");
  qputenv("TESSDATA_PREFIX", "");
  const QVariantMap reply = call(u"ocr"_s, QVariantMap{{u"left"_s, qint64(0)},
                                                      {u"top"_s, qint64(0)},
                                                      {u"width"_s, qint64(200)},
                                                      {u"height"_s, qint64(100)}})
                                .toMap();
  // Put back before the checks, since the variable belongs to the whole process and later tests
  // read it too.
  if (wasSet)
    qputenv("TESSDATA_PREFIX", saved);
  else
    qunsetenv("TESSDATA_PREFIX");
  EXPECT_EQ(reply.value(u"status"_s).toString(), u"unavailable"_s);
  WindowsDesktopDriver driver(host_);
  qputenv("TESSDATA_PREFIX", "");
  // The host answers with the status "unavailable"; the driver turns that into an exception for
  // its callers.
  EXPECT_THROW(test::await(driver.ocrRegion(ScreenRect{0, 0, 200, 100})), DesktopOperationError);
  if (wasSet)
    qputenv("TESSDATA_PREFIX", saved);
  else
    qunsetenv("TESSDATA_PREFIX");
}

}  // namespace
}  // namespace q7
