// The desktop tools end to end: the Linux desktop host on a private Xvfb,
// acting on a real X client, checked by programs we did not write (xprop,
// xdotool).

#include <gtest/gtest.h>

#include <QImage>
#include <QRegularExpression>

#include "core/tools/builtin/desktop_tools.h"
#include "core/tools/tool_registry.h"
#include "services/desktop/desktop_factories.h"
#include "services/platform/linux_desktop/linux_desktop_host.h"
#include "support/headless_desktop.h"
#include "support/wait.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

// A coroutine, since the approval service expects a task it can await. It approves without reading
// the request, so no call in these tests waits for a person.
QCoro::Task<ToolApprovalDecision> approveAll(ToolApprovalRequest) {
  ToolApprovalDecision decision;
  decision.outcome = ApprovalOutcome::approved;
  co_return decision;
}

// Finds the first "key=x,y" in the line, so "button=120,80" gives QPoint(120, 80). The key goes
// into the pattern unescaped and must hold no regex characters. A line without it gives (-1, -1).
QPoint pointOf(const QString &line, const QString &key) {
  const QRegularExpressionMatch m = QRegularExpression(key + u"=(-?\\d+),(-?\\d+)"_s).match(line);
  return m.hasMatch() ? QPoint(m.captured(1).toInt(), m.captured(2).toInt()) : QPoint(-1, -1);
}

TEST(DesktopToolsOnX11, SeeAndActOnARealWindow) {
  test::HeadlessDesktop desktop;
  ASSERT_TRUE(desktop.ok()) << desktop.error().toStdString();
  // The host is told the private display's name, so input and captures go there and not to the
  // screen of whoever runs the test.
  auto host = std::make_shared<LinuxDesktopHost>(LinuxDesktopEnvironment{desktop.display(), false});
  ToolRegistry registry;
  for (const auto &tool : desktopTools(createDesktopSession(host))) registry.registerTool(tool);
  ToolContext::Services services;
  // Only the approval callback is set here; the tools got their session when desktopTools built
  // them.
  services.askApproval = approveAll;
  auto context = std::make_shared<ToolContext>(std::move(services));
  // Runs one tool call to its end before returning, so the steps below happen strictly in order.
  // Each call shares the same context.
  const auto invoke = [&](const char *name, Json arguments) {
    return test::await(registry.invoke(ToolCall{u"call_1"_s, QString::fromLatin1(name), std::move(arguments)}, context))
        .result;
  };

  QProcess *fixture = desktop.spawn(test::helperProgram(u"desktop_fixture"_s), {});
  ASSERT_NE(fixture, nullptr);
  // The fixture's first useful line carries the window id and the points of its button and edit
  // field. Nothing may be clicked before it arrives.
  const std::optional<QString> ready =
      desktop.expectLine(*fixture, [](const QString &line) { return line.startsWith(u"ready "); });
  ASSERT_TRUE(ready.has_value());
  // Read as decimal, the form the window list is matched against below; xprop is given the same id
  // in hexadecimal.
  const qint64 id = QRegularExpression(u"id=(\\d+)"_s).match(*ready).captured(1).toLongLong();
  const QPoint button = pointOf(*ready, u"button"_s);
  const QPoint edit = pointOf(*ready, u"edit"_s);

  const ToolResult shot = invoke("screen_shot", Json::object());
  ASSERT_TRUE(shot.ok) << shot.content.toStdString();
  // Screen and image have the same size, so the fixture's points can be passed to the tools
  // unscaled.
  EXPECT_EQ(shot.data, (Json{{"screen", "1600x900"}, {"image", "1600x900"}}));
  ASSERT_EQ(shot.images.size(), 1);
  // Data that does not decode as JPEG gives a null image of size 0x0, which fails here as well.
  EXPECT_EQ(QImage::fromData(QByteArray::fromBase64(shot.images[0].base64Data.toLatin1()), "JPEG").size(),
            QSize(1600, 900));

  // The window and its process as the X server's own tools see them; keys
  // go where the window manager put the focus, so wait for it first.
  const QByteArray pid =
      desktop.run(u"xprop"_s, {u"-id"_s, u"0x%1"_s.arg(id, 0, 16), u"_NET_WM_PID"_s}).value_or("").split('=').value(1).trimmed();
  // xprop answers like "_NET_WM_PID(CARDINAL) = 4242"; the part after "=" is trimmed to "4242". If
  // xprop fails or the property is missing, this is empty.
  ASSERT_FALSE(pid.isEmpty());
  // Declared outside the lambda so that a timeout prints the last listing seen.
  QString listing;
  ASSERT_TRUE(test::pumpUntil([&] {
    listing = invoke("window_list", Json::object()).content;
    return listing.contains(u"[%1] Q7 测试窗口（前台）"_s.arg(id));
  })) << listing.toStdString();
  EXPECT_TRUE(listing.contains(u"进程 "_s + QString::fromLatin1(pid))) << listing.toStdString();

  const ToolResult click = invoke("mouse_click", {{"x", button.x()}, {"y", button.y()}});
  ASSERT_TRUE(click.ok) << click.content.toStdString();
  EXPECT_TRUE(test::waitForLine(*fixture, [](const QString &line) { return line == u"clicked"; }).has_value());
  // No preview argument was given, and a picture still came back; later clicks that need none pass
  // preview as false.
  EXPECT_EQ(click.images.size(), 1);
  // The space after y matters: without it, an expected y of 12 would also accept 120.
  EXPECT_TRUE(desktop.run(u"xdotool"_s, {u"getmouselocation"_s})
                  .value_or("")
                  .startsWith(u"x:%1 y:%2 "_s.arg(button.x()).arg(button.y()).toLatin1()));

  // This click puts the focus in the edit field, where the typed text must land.
  ASSERT_TRUE(invoke("mouse_click", {{"x", edit.x()}, {"y", edit.y()}, {"preview", false}}).ok);
  // The window manager may replay the click after keys typed at once.
  ASSERT_TRUE(test::waitForLine(*fixture, [](const QString &line) { return line == u"pressed:edit"; }).has_value());
  const ToolResult typed = invoke("key_type", {{"text", "Q7 你好"}});
  // Characters are counted, not bytes: Q, 7, the space and two Chinese characters make 5, though
  // UTF-8 needs 9 bytes.
  EXPECT_EQ(typed.content, u"打了 5 个字。"_s);
  EXPECT_TRUE(invoke("key_press", {{"keys", "enter"}}).ok);
  // The whole line is compared, so a lost, doubled or reordered key fails.
  EXPECT_TRUE(test::waitForLine(*fixture, [](const QString &line) { return line == u"text:Q7 你好"; }).has_value());

  // Without an accessibility bus the background tools fall back to events
  // sent to the window; their sentences end once.
  const ToolResult backgroundTyped = invoke("window_type", {{"x", edit.x()}, {"y", edit.y()}, {"text", "ok"}});
  ASSERT_TRUE(backgroundTyped.ok) << backgroundTyped.content.toStdString();
  const ToolResult backgroundClick = invoke("window_click", {{"x", button.x()}, {"y", button.y()}});
  ASSERT_TRUE(backgroundClick.ok) << backgroundClick.content.toStdString();
  EXPECT_TRUE(test::waitForLine(*fixture, [](const QString &line) { return line == u"clicked"; }).has_value());
  // The second check catches a full stop added after text that already ends in one.
  for (const ToolResult *result : {&backgroundTyped, &backgroundClick}) {
    EXPECT_TRUE(result->content.contains(u"最好再看一眼）。"_s)) << result->content.toStdString();
    EXPECT_FALSE(result->content.contains(u"。。"_s)) << result->content.toStdString();
  }
}

// xev prints every event its window gets, several lines each: the raw
// buttons and keys the tools made, as the X server delivered them.
TEST(DesktopToolsOnX11, XevSeesTheRawButtonsAndKeys) {
  test::HeadlessDesktop desktop;
  ASSERT_TRUE(desktop.ok()) << desktop.error().toStdString();
  auto host = std::make_shared<LinuxDesktopHost>(LinuxDesktopEnvironment{desktop.display(), false});
  ToolRegistry registry;
  for (const auto &tool : desktopTools(createDesktopSession(host))) registry.registerTool(tool);
  ToolContext::Services services;
  services.askApproval = approveAll;
  auto context = std::make_shared<ToolContext>(std::move(services));
  const auto invoke = [&](const char *name, Json arguments) {
    return test::await(registry.invoke(ToolCall{u"call_1"_s, QString::fromLatin1(name), std::move(arguments)}, context))
        .result;
  };

  // Into a pipe, xev's output would be held back in blocks and the waits could time out; stdbuf
  // makes it flush each line.
  QProcess *xev = desktop.spawn(u"stdbuf"_s, {u"-oL"_s, u"xev"_s, u"-geometry"_s, u"400x300+300+200"_s});
  ASSERT_NE(xev, nullptr);
  // Gathers output across reads, because one event spans several lines and a read may end in the
  // middle of it.
  QString seen;
  const auto waitFor = [&](const QRegularExpression &pattern) {
    return test::pumpUntil([&] {
      // Waits at most 50 ms for output; a timeout is no error, the next round just tries again.
      xev->waitForReadyRead(50);
      seen += QString::fromUtf8(xev->readAllStandardOutput());
      return pattern.match(seen).hasMatch();
    });
  };
  ASSERT_TRUE(waitFor(QRegularExpression(u"MapNotify event"_s)));
  // Keys go where the window manager put the focus; it does not always give
  // it to a new window at once.
  desktop.run(u"xdotool"_s, {u"search"_s, u"--name"_s, u"^Event Tester$"_s, u"windowactivate"_s});
  QString listing;
  ASSERT_TRUE(test::pumpUntil([&] {
    listing = invoke("window_list", Json::object()).content;
    return listing.contains(u"Event Tester（前台）"_s);
  })) << listing.toStdString() << desktop.run(u"xprop"_s, {u"-root"_s}).value_or("no xprop").toStdString()
      << desktop.run(u"xwininfo"_s, {u"-root"_s, u"-children"_s}).value_or("no xwininfo").toStdString();
  const QString info = QString::fromUtf8(desktop.run(u"xwininfo"_s, {u"-name"_s, u"Event Tester"_s}).value_or(""));
  const auto field = [&](const QString &name) {
    return QRegularExpression(name + u":\\s+(-?\\d+)"_s).match(info).captured(1).toInt();
  };
  // For example, a left edge of 304 and a width of 400 give x = 304 + 200 = 504.
  const QPoint centre(field(u"Absolute upper-left X"_s) + field(u"Width"_s) / 2,
                      field(u"Absolute upper-left Y"_s) + field(u"Height"_s) / 2);
  // A field that xwininfo did not print reads as 0, so a failed lookup stops here instead of
  // clicking the screen's corner.
  ASSERT_GT(centre.x(), 0) << info.toStdString();

  // Drops the earlier output so that the patterns below match only what follows.
  seen.clear();
  ASSERT_TRUE(invoke("mouse_click", {{"x", centre.x()}, {"y", centre.y()}, {"button", "right"}, {"preview", false}}).ok);
  // "synthetic NO" means the event did not come from XSendEvent. The state is the one just before
  // the event, so no button is down yet.
  EXPECT_TRUE(waitFor(QRegularExpression(
      u"ButtonPress event, serial \\d+, synthetic NO,[^\\n]*\\n[^\\n]*\\n\\s+state 0x0, button 3,"_s)))
      << seen.toStdString();
  // On release button 3 still counts as held: 0x400 is 1 << 10, its bit in the state mask.
  EXPECT_TRUE(waitFor(QRegularExpression(u"ButtonRelease event, serial \\d+, synthetic NO,[^\\n]*\\n[^\\n]*\\n"
                                         u"\\s+state 0x400, button 3,"_s)))
      << seen.toStdString();

  seen.clear();
  ASSERT_TRUE(invoke("key_press", {{"keys", "ctrl+s"}}).ok);
  // Control must go down first, with no modifier held yet.
  EXPECT_TRUE(waitFor(QRegularExpression(
      u"KeyPress event, serial \\d+, synthetic NO,[^\\n]*\\n[^\\n]*\\n\\s+state 0x0, keycode \\d+ \\(keysym 0xffe3, Control_L\\)"_s)))
      << seen.toStdString();
  // State 0x4 is the Control bit, which shows that s was pressed while Control was still down.
  EXPECT_TRUE(waitFor(QRegularExpression(
      u"KeyPress event, serial \\d+, synthetic NO,[^\\n]*\\n[^\\n]*\\n\\s+state 0x4, keycode \\d+ \\(keysym 0x73, s\\)"_s)))
      << seen.toStdString();

  // A background click: xev shows no accessible tree, so the host sends
  // the click to its window as an event, and the pointer stays put.
  desktop.run(u"xdotool"_s, {u"mousemove"_s, u"5"_s, u"5"_s});
  // The right click left the pointer at the window's centre, so it was moved to (5, 5) first;
  // otherwise a click that moved it there would go unnoticed.
  seen.clear();
  const ToolResult background = invoke("window_click", {{"x", centre.x()}, {"y", centre.y()}});
  ASSERT_TRUE(background.ok) << background.content.toStdString();
  // "synthetic YES" is how X marks an event sent with XSendEvent. With no button named, the left
  // one, button 1, is expected.
  EXPECT_TRUE(waitFor(QRegularExpression(
      u"ButtonPress event, serial \\d+, synthetic YES,[^\\n]*\\n[^\\n]*\\n\\s+state 0x0, button 1,"_s)))
      << seen.toStdString();
  EXPECT_TRUE(desktop.run(u"xdotool"_s, {u"getmouselocation"_s}).value_or("").startsWith("x:5 y:5 "));
}

}  // namespace
}  // namespace q7
