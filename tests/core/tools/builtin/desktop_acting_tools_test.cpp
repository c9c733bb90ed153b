// The desktop tools that act: what the user is asked, what reaches the
// native side (input records byte for byte, background calls), and what the
// model reads back, over a scripted desktop host.

#include <gtest/gtest.h>

#include "core/desktop/desktop_errors.h"
#include "core/desktop/input_bytes.h"
#include "desktop_tool_fixture.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

using test::DesktopToolBench;
using test::elementMap;
using test::i64;
using Reply = test::FakeDesktopHost::Reply;

constexpr qint64 kButton = 50000;

// The expected records are built with InputBytes, so the tests compare what was sent with that
// encoder's output and do not spell out the bytes. The second argument is true for pressing and
// false for letting go.
QByteArray press(InputMouseButton button) { return InputBytes::mouseButton(button, true); }
QByteArray release(InputMouseButton button) { return InputBytes::mouseButton(button, false); }

// Gives the full expected sequence for a number of clicks: two left clicks are four records,
// press, release, press, release. Comparing whole lists also catches a button left down or a click
// too many.
QList<QByteArray> clicks(InputMouseButton button, int count) {
  QList<QByteArray> out;
  for (int i = 0; i < count; ++i) out << press(button) << release(button);
  return out;
}

// The expected setCursor argument, in screen pixels. The tools take points in image pixels, so on
// a 3200 x 1800 bench these numbers are twice the ones passed in.
QVariantMap cursorAt(qint64 x, qint64 y) { return {{u"x"_s, i64(x)}, {u"y"_s, i64(y)}}; }

// A scripted answer to invokeAt or typeAt. An empty detail makes the tool supply its own words:
// "已执行" after a success, a stock explanation after a refused click on an element.
QVariantMap action(const QString &status, const QString &route, const QString &detail = {}) {
  return {{u"status"_s, status}, {u"route"_s, route}, {u"detail"_s, detail}};
}

// A bench whose session holds a snapshot of twelve buttons, "键1" to
// "键12", each found again where it was. The screen is twice the image.
struct SnapshotBench : DesktopToolBench {
  SnapshotBench() : DesktopToolBench(3200, 1800) {
    QVariantList buttons;
    // Button i starts at x = 200 * i and y = 400 and measures 100 x 60, so its centre is (200 * i
    // + 50, 430) on the screen: (650, 430) for button 3 and (2450, 430) for button 12.
    for (int i = 1; i <= 12; ++i) buttons << elementMap(u"键%1"_s.arg(i), kButton, 200 * i, 400, 100, 60);
    QVariantMap tree = test::okWith(u"elements"_s, buttons);
    tree.insert(u"windowTitle"_s, u"计算器"_s);
    host->reply(u"subtree"_s, tree);
    // Captures the list by value because the host keeps this handler after the constructor has
    // returned. Only x is compared, with left + 50, which is enough since the buttons share one
    // row and their centres lie 200 apart.
    host->respond(u"elementAt"_s, [buttons](const QVariant &argument) {
      const qint64 x = argument.toMap().value(u"x"_s).toLongLong();
      for (const QVariant &button : buttons)
        if (button.toMap().value(u"left"_s).toLongLong() + 50 == x) return Reply::of(test::okWith(u"elements"_s, {button}));
      // A point that is no button's centre finds nothing, so a tool that asks about the wrong
      // place does not get a button by accident.
      return Reply::of(test::okWith(u"elements"_s, {}));
    });
    // Takes the snapshot through the tool itself, so the session holds what a real call would
    // leave. EXPECT is used because the ASSERT macros return from the function, which a
    // constructor does not allow.
    EXPECT_TRUE(invoke(u"screen_snapshot"_s, Json::object()).ok);
    host->clearCalls();
  }
  // The reference of the button whose name is "键<n>".
  QString refOf(int n) const {
    // Searches by name, so the tests do not depend on how the session numbers its elements. An
    // absent name gives an empty string, which a caller should check before using it.
    for (const SnapshotElement &element : session->lastSnapshot()->elements())
      if (element.name == u"键%1"_s.arg(n)) return element.ref;
    return {};
  }
};

TEST(MouseClickTool, AtAPoint) {
  DesktopToolBench bench(3200, 1800);
  test::await(bench.session->shoot());  // the image is 1600 x 900 from now on
  struct Case {
    const char *label;
    Json arguments;
    // The approval shows the arguments as the model wrote them: 7 clicks, 50.4 and "Right" all
    // appear unchanged, although the action itself uses adjusted values.
    QString reason;
    InputMouseButton button;
    // The number of clicks carried out, held between 1 and 3: a request for 7 gives 3 and a
    // request for 0 gives 1.
    int clicks;
    // Whether a preview is expected. It is on when the argument is left out, and both false and
    // the string "NO" turn it off.
    bool image;
    // Reports the place in screen pixels: (100, 50) doubles to (200, 100), and a y of 50.4 becomes
    // 50 first. One click reads "一下", several read as a number.
    QString text;
  } cases[] = {
      {"defaults", {{"x", 100}, {"y", 50}}, u"要在屏幕上点一下：left 键，位置 (100, 50)。"_s, InputMouseButton::left, 1, true,
       u"点了 一下，光标在屏幕的 (200, 100)。顺带把点中的那一小块拍给你了，看一眼有没有点对。"_s},
      {"seven clicks", {{"x", 100}, {"y", 50}, {"clicks", 7}, {"preview", false}},
       u"要在屏幕上点一下：left 键，位置 (100, 50)，连点 7 下。"_s, InputMouseButton::left, 3, false,
       u"点了 3 下，光标在屏幕的 (200, 100)。"_s},
      {"no clicks", {{"x", "100"}, {"y", 50.4}, {"clicks", 0}, {"preview", "NO"}},
       u"要在屏幕上点一下：left 键，位置 (100, 50.4)。"_s, InputMouseButton::left, 1, false,
       u"点了 一下，光标在屏幕的 (200, 100)。"_s},
      {"capital R", {{"x", 100}, {"y", 50}, {"button", "Right"}, {"preview", false}},
       u"要在屏幕上点一下：Right 键，位置 (100, 50)。"_s, InputMouseButton::left, 1, false,
       u"点了 一下，光标在屏幕的 (200, 100)。"_s},
      {"right double", {{"x", 100}, {"y", 50}, {"button", "right"}, {"clicks", 2}, {"preview", false}},
       u"要在屏幕上点一下：right 键，位置 (100, 50)，连点 2 下。"_s, InputMouseButton::right, 2, false,
       u"点了 2 下，光标在屏幕的 (200, 100)。"_s},
      {"middle", {{"x", 100}, {"y", 50}, {"button", "middle"}, {"preview", false}},
       u"要在屏幕上点一下：middle 键，位置 (100, 50)。"_s, InputMouseButton::middle, 1, false,
       u"点了 一下，光标在屏幕的 (200, 100)。"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // The cases share one bench, so recorded calls and approvals are emptied first; otherwise
    // first() and the counts below would see those of the case before.
    bench.host->clearCalls();
    bench.reasons.clear();
    const ToolResult result = bench.invoke(u"mouse_click"_s, c.arguments);
    // Stops here on failure, because a refused call might not have moved the cursor and first()
    // below needs a non-empty list.
    ASSERT_TRUE(result.ok) << result.content.toStdString();
    EXPECT_EQ(bench.reasons, QStringList{c.reason});
    EXPECT_EQ(bench.host->callsOf(u"setCursor"_s).first().argument.toMap(), cursorAt(200, 100));
    EXPECT_EQ(bench.sent(), clicks(c.button, c.clicks));
    EXPECT_EQ(result.content, c.text);
    EXPECT_EQ(result.data, (Json{{"x", 200}, {"y", 100}, {"clicks", c.clicks}}));
    EXPECT_EQ(result.images.size(), c.image ? 1 : 0);
    // Only the preview takes a new capture.
    EXPECT_EQ(bench.host->countOf(u"capture"_s), c.image ? 1 : 0);
  }

  // A preview that fails leaves the click done and the result without it.
  bench.host->reply(u"capture"_s, Reply::platformError(u"E_CAPTURE"_s, u"截不了屏。"_s));
  // The capture now fails, yet the call still succeeds with the same text as a click made with
  // preview off: the click has already happened and must not be reported as failed.
  const ToolResult blind = bench.invoke(u"mouse_click"_s, {{"x", 100}, {"y", 50}});
  EXPECT_TRUE(blind.ok);
  EXPECT_EQ(blind.content, u"点了 一下，光标在屏幕的 (200, 100)。"_s);
  EXPECT_TRUE(blind.images.isEmpty());

  bench.reasons.clear();
  // A ref of blanks counts as no ref, so the tool falls back to the point and misses x. The
  // approval is worded without validating the arguments, which is why it can show null for a call
  // that then fails.
  EXPECT_EQ(bench.invoke(u"mouse_click"_s, {{"ref", "  "}, {"y", 5}}).content, u"参数错误：参数 `x` 要是整数"_s);
  EXPECT_EQ(bench.reasons, QStringList{u"要在屏幕上点一下：left 键，位置 (null, 5)。"_s});
}

TEST(MouseClickTool, OnASnapshotElement) {
  SnapshotBench bench;
  const QString ref = bench.refOf(12);
  ASSERT_FALSE(ref.isEmpty());
  // 12.9 is element 12; a point given with it is ignored.
  const ToolResult result = bench.invoke(u"mouse_click"_s, {{"ref", ref.toDouble() + 0.9}, {"x", 1}, {"y", 1}, {"clicks", 2}});
  ASSERT_TRUE(result.ok) << result.content.toStdString();
  // The list holds exactly one approval although nothing was cleared in this test: the snapshot
  // taken by the bench is a looking tool and asks for none.
  EXPECT_EQ(bench.reasons, QStringList{u"要在屏幕上点一下：left 键，快照 ["_s + ref + u"]「键12」，连点 2 下。"_s});
  // The centre of button 12: 2400 + 50 and 400 + 30. Had the point (1, 1) been used, the cursor
  // would have gone to (2, 2).
  EXPECT_EQ(bench.host->callsOf(u"setCursor"_s).first().argument.toMap(), cursorAt(2450, 430));
  EXPECT_EQ(bench.sent(), clicks(InputMouseButton::left, 2));
  // A click on an element ends with words about what can be read in the target area, not with a
  // picture. This bench scripts no recognised text, so the answer says that no change can be told.
  EXPECT_EQ(result.content, u"点了快照 ["_s + ref +
                                u"] 「键12」，光标在屏幕的 (2450, 430)。点击后目标区域没有认出字，看不出变没变；如果界面没反应，可能未生效。"_s);
  EXPECT_EQ(result.data, (Json{{"ref", toStd(ref)}, {"x", 2450}, {"y", 430}, {"clicks", 2}}));
  EXPECT_TRUE(result.images.isEmpty());

  // Written as "[#n]" it is the same element; an unknown one is named as
  // written in the approval and fails with the session's sentence.
  bench.reasons.clear();
  EXPECT_TRUE(bench.invoke(u"mouse_click"_s, {{"ref", "[#" + toStd(ref) + "]"}}).ok);
  const ToolResult unknown = bench.invoke(u"mouse_click"_s, {{"ref", "99"}});
  EXPECT_FALSE(unknown.ok);
  // Takes the last approval because the click with the bracketed reference has already added one
  // since the list was cleared.
  EXPECT_EQ(bench.reasons.last(), u"要在屏幕上点一下：left 键，快照 [99]。"_s);
}

TEST(WindowClickTool, InTheBackground) {
  SnapshotBench bench;
  const QString ref = bench.refOf(3);
  struct Case {
    const char *label;
    Json arguments;
    // What the host answers to invokeAt. The route in it decides the wording and the data: a name
    // the tool does not know, such as "whatever", is reported as "none" even when the status is
    // ok.
    QVariantMap reply;
    bool ok;
    QString reason;
    QString text;
    // Empty for a refused click: the failure is told in the text alone, which also names
    // mouse_click as the way out and warns that it disturbs the user.
    std::optional<Json> data;
  } cases[] = {
      {"point by automation", {{"x", 300}, {"y", 215}}, action(u"ok"_s, u"uia"_s, u"按下了"_s), true,
       u"要在窗口里后台点一下，位置 (300, 215)。不会抢你的鼠标和焦点。"_s,
       u"后台点了一下（屏幕 600,430）。走的是UI Automation：按下了。控件自己执行的，不会抢焦点、也没动鼠标。"_s,
       Json{{"route", "uia"}, {"x", 600}, {"y", 430}}},
      {"point by message", {{"x", 300}, {"y", 215}}, action(u"ok"_s, u"message"_s), true,
       u"要在窗口里后台点一下，位置 (300, 215)。不会抢你的鼠标和焦点。"_s,
       u"后台点了一下（屏幕 600,430）。走的是窗口消息：已执行。是给窗口发消息点的。有些程序会忽略这种消息——不确定的话，"
       u"截一张屏看看界面变没变；没变就改用 `mouse_click`。"_s,
       Json{{"route", "message"}, {"x", 600}, {"y", 430}}},
      {"ok through none", {{"x", 300}, {"y", 215}, {"fallback", "false"}}, action(u"ok"_s, u"whatever"_s), true,
       u"要在窗口里后台点一下，位置 (300, 215)。不会抢你的鼠标和焦点。"_s,
       u"后台点了一下（屏幕 600,430）。走的是没走通：已执行。走的是兼容路径，不保证生效。"_s,
       Json{{"route", "none"}, {"x", 600}, {"y", 430}}},
      {"point refused", {{"x", 300}, {"y", 215}}, action(u"failed"_s, u"none"_s, u"那里没有控件。"_s), false,
       u"要在窗口里后台点一下，位置 (300, 215)。不会抢你的鼠标和焦点。"_s,
       u"这个位置没法在后台点击（屏幕 600,430）。那里没有控件。\n可以改用 `mouse_click`——但它会把窗口拉到前台、动一下用户的鼠标，"
       u"用之前先跟用户说一声。"_s,
       std::nullopt},
      {"element by message", {{"ref", toStd(ref)}}, action(u"ok"_s, u"message"_s), true,
       u"要在窗口里后台点一下，快照 ["_s + ref + u"]「键3」。不会抢你的鼠标和焦点。"_s,
       u"后台点了快照 ["_s + ref + u"] 「键3」（屏幕 650,430）。走的是窗口消息：已执行。是给窗口发消息点的。有些程序会忽略这种消息；"
       u"回读只说屏幕这块区域看到了什么。（回读的是屏幕上这块区域，窗口被别人挡住时可能看到别的窗口。）"
       u"点击后目标区域没有认出字，看不出变没变；如果界面没反应，可能未生效。"_s,
       Json{{"ref", toStd(ref)}, {"route", "message"}, {"x", 650}, {"y", 430}}},
      {"element refused", {{"ref", toStd(ref)}}, action(u"failed"_s, u"none"_s), false,
       u"要在窗口里后台点一下，快照 ["_s + ref + u"]「键3」。不会抢你的鼠标和焦点。"_s,
       u"快照 ["_s + ref + u"] 这个位置没法在后台点击（屏幕 650,430）。这个位置上没有它能操作的控件，或者那个程序不接受后台输入。\n"
       u"可以改用 `mouse_click`——但它会把窗口拉到前台、动一下用户的鼠标，用之前先跟用户说一声。"_s,
       std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    bench.host->clearCalls();
    bench.reasons.clear();
    bench.host->reply(u"invokeAt"_s, c.reply);
    const ToolResult result = bench.invoke(u"window_click"_s, c.arguments);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(bench.reasons, QStringList{c.reason});
    EXPECT_EQ(result.content, c.text);
    EXPECT_EQ(result.data, c.data);
    // Nothing moves the user's cursor or types.
    EXPECT_EQ(bench.host->countOf(u"setCursor"_s), 0);
    EXPECT_EQ(bench.host->countOf(u"send"_s), 0);
    const auto calls = bench.host->callsOf(u"invokeAt"_s);
    ASSERT_EQ(calls.size(), 1);
    // The default "" differs from "false", so a case without the argument expects fallback to be
    // true. The one case that passes the string "false" expects it to arrive as a real false.
    EXPECT_EQ(calls[0].argument.toMap().value(u"fallback"_s).toBool(), c.arguments.value("fallback", "") != "false");
  }
}

TEST(MouseScrollTool, StepsAndPlace) {
  DesktopToolBench bench(3200, 1800);
  test::await(bench.session->shoot());
  struct Case {
    Json arguments;
    QString reason;
    // The cursor moves only when both coordinates are given. An x alone, or an x with a null y,
    // scrolls wherever the cursor already is.
    bool moves;
    // Signed, with positive meaning up. The texts show the size and name the direction, so -3
    // reads as 3 down, and 0 is worded as down.
    qint64 steps;
    QString text;
  } cases[] = {
      {{{"amount", -3}, {"x", 10}}, u"要滚一下屏幕：往下 3 格。"_s, false, -3, u"滚了 3 格，往下。滚到了哪儿看不出来，要看就再拍一张。"_s},
      {{{"amount", 5}, {"x", 10}, {"y", 20}}, u"要滚一下屏幕：往上 5 格。"_s, true, 5,
       u"滚了 5 格，往上。滚到了哪儿看不出来，要看就再拍一张。"_s},
      {{{"amount", 0}, {"x", 10}, {"y", nullptr}}, u"要滚一下屏幕：往下 0 格。"_s, false, 0,
       u"滚了 0 格，往下。滚到了哪儿看不出来，要看就再拍一张。"_s},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reason.toStdString());
    bench.host->clearCalls();
    bench.reasons.clear();
    const ToolResult result = bench.invoke(u"mouse_scroll"_s, c.arguments);
    EXPECT_EQ(result.content, c.text);
    EXPECT_EQ(bench.reasons, QStringList{c.reason});
    EXPECT_EQ(bench.host->countOf(u"setCursor"_s), c.moves ? 1 : 0);
    if (c.moves) EXPECT_EQ(bench.host->callsOf(u"setCursor"_s).first().argument.toMap(), cursorAt(20, 40));
    // One wheel record carries the whole signed amount, and it is sent even for 0 steps.
    EXPECT_EQ(bench.sent(), QList<QByteArray>{InputBytes::mouseWheel(c.steps)});
  }
  bench.reasons.clear();
  EXPECT_EQ(bench.invoke(u"mouse_scroll"_s, {{"amount", "lots"}}).content, u"参数错误：参数 `amount` 要是整数"_s);
  // The approval reads an amount that is no number as 0, while the call itself refuses it with an
  // argument error.
  EXPECT_EQ(bench.reasons, QStringList{u"要滚一下屏幕：往下 0 格。"_s});
}

TEST(TypingTools, ApprovalsShowTheTextAndTheCallTypesItWhole) {
  DesktopToolBench bench;
  const QString sixtyOne = QString(61, u'字');
  // This is 59 + 2 + 1 = 62 units. A plain cut after 60 would fall between the two halves of the
  // emoji, so the shown part has to stop at 59.
  const QString emojiAtCut = QString(59, u'字') + u"😀尾"_s;
  // The answer counts characters: an emoji is one, though two units.
  struct Case {
    const char *label;
    QString text;
    QString shown;
    int characters;
  } cases[] = {
      {"61 units", sixtyOne, QString(60, u'字') + u"…"_s, 61},
      {"60 units", sixtyOne.left(60), sixtyOne.left(60), 60},
      // The pair at the cut stays whole: it goes with the cut part.
      {"pair at the cut", emojiAtCut, QString(59, u'字') + u"…"_s, 61},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    bench.host->clearCalls();
    bench.reasons.clear();
    // The blanks and line breaks around the text are dropped both from the approval and from what
    // is typed.
    const ToolResult result = bench.invoke(u"key_type"_s, {{"text", "\n " + toStd(c.text) + " \n"}});
    EXPECT_EQ(bench.reasons, QStringList{u"要往当前窗口里打字：\n"_s + c.shown});
    // Shortening affects the approval only: the text goes out complete, in a single record.
    EXPECT_EQ(bench.sent(), QList<QByteArray>{InputBytes::text(c.text)});
    EXPECT_EQ(result.content, u"打了 %1 个字。"_s.arg(c.characters));
  }
  bench.host->clearCalls();
  // Text made of blanks alone is treated as missing, and nothing may reach the keyboard.
  EXPECT_EQ(bench.invoke(u"key_type"_s, {{"text", "  "}}).content, u"参数错误：缺少必填参数 `text`"_s);
  EXPECT_EQ(bench.host->countOf(u"send"_s), 0);

  struct WindowCase {
    const char *label;
    // Held as Json so that a case can pass a number, which the approval shows as its digits.
    Json text;
    // The limit here is 40 units, not 60, and the outer blanks stay visible. With 39 characters
    // and an emoji there are 41 units, so the emoji goes with the cut part.
    QString shown;
  } windowCases[] = {
      {"41 units", toStd(QString(41, u'字')), QString(40, u'字') + u"…"_s},
      {"40 units", toStd(QString(40, u'字')), QString(40, u'字')},
      {"pair at the cut", toStd(QString(39, u'字') + u"😀"_s), QString(39, u'字') + u"…"_s},
      {"untrimmed", " 你好 ", u" 你好 "_s},
      {"a number", 42, u"42"_s},
  };
  bench.host->reply(u"typeAt"_s, action(u"ok"_s, u"uia"_s));
  for (const WindowCase &c : windowCases) {
    SCOPED_TRACE(c.label);
    bench.reasons.clear();
    bench.invoke(u"window_type"_s, {{"x", 10}, {"y", 20}, {"text", c.text}});
    EXPECT_EQ(bench.reasons, QStringList{u"要往窗口里后台写一段字：「"_s + c.shown + u"」。不会抢焦点。"_s});
  }
  bench.reasons.clear();
  // Without a text the approval still has to be worded, here with empty quotes.
  bench.invoke(u"window_type"_s, {{"x", 10}, {"y", 20}});
  EXPECT_EQ(bench.reasons, QStringList{u"要往窗口里后台写一段字：「」。不会抢焦点。"_s});
}

TEST(WindowTypeTool, RoutesAndRefusals) {
  DesktopToolBench bench(3200, 1800);
  test::await(bench.session->shoot());
  struct Case {
    QVariantMap reply;
    bool ok;
    // The 5 counts UTF-16 units of the trimmed text: three characters plus two units for the
    // emoji. Unlike key_type, this tool does not count the emoji as one. A detail from the host,
    // such as "发了 4 个字符", is quoted as it came.
    QString text;
    std::optional<Json> data;
  } cases[] = {
      {action(u"ok"_s, u"uia"_s), true,
       u"后台写进去了 5 个字（屏幕 20,40）。走的是UI Automation：已执行。值是直接设进去的，不经过键盘，也不会抢焦点。"_s,
       Json{{"route", "uia"}, {"chars", 5}}},
      {action(u"ok"_s, u"keyboard"_s, u"发了 4 个字符"_s), true,
       u"后台写进去了 5 个字（屏幕 20,40）。走的是键盘消息：发了 4 个字符。是往那个窗口当前有焦点的控件发键盘消息的。"
       u"有些程序只认真键盘，写完最好确认一下框里有没有字。"_s,
       Json{{"route", "keyboard"}, {"chars", 5}}},
      {action(u"ok"_s, u"message"_s), true,
       u"后台写进去了 5 个字（屏幕 20,40）。走的是窗口消息：已执行。走的是兼容路径，不保证生效，写完最好确认一下。"_s,
       Json{{"route", "message"}, {"chars", 5}}},
      {action(u"failed"_s, u"none"_s, u"那不是输入框。"_s), false,
       u"这个位置没法在后台输入（屏幕 20,40）。那不是输入框。\n可以改用 `key_type`——但它会把窗口拉到前台、动一下用户的鼠标，"
       u"用之前先跟用户说一声。"_s,
       std::nullopt},
  };
  for (const Case &c : cases) {
    bench.host->clearCalls();
    bench.host->reply(u"typeAt"_s, c.reply);
    const ToolResult result = bench.invoke(u"window_type"_s, {{"x", 10}, {"y", 20}, {"text", " 早上好😀 "}, {"fallback", false}});
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.content, c.text);
    EXPECT_EQ(result.data, c.data);
    const QVariantMap sent = bench.host->callsOf(u"typeAt"_s).first().argument.toMap();
    EXPECT_EQ(sent.value(u"text"_s).toString(), u"早上好😀"_s);
    // The point is converted before it reaches the host: 10 in the image is 20 on the screen.
    EXPECT_EQ(sent.value(u"x"_s).toLongLong(), 20);
    EXPECT_FALSE(sent.value(u"fallback"_s).toBool());
  }
}

TEST(KeyPressTool, KnownAndUnknownKeys) {
  DesktopToolBench bench;
  const ToolResult pressed = bench.invoke(u"key_press"_s, {{"keys", " ctrl+shift+s "}});
  EXPECT_EQ(pressed.content, u"按了 `ctrl+shift+s`。"_s);
  EXPECT_EQ(bench.reasons, QStringList{u"要按一下键盘：`ctrl+shift+s`。"_s});
  // The expected record goes through the same combination parser, so this checks that the trimmed
  // text is parsed and sent once, not which codes the keys have.
  EXPECT_EQ(bench.sent(), QList<QByteArray>{InputBytes::combo(VirtualKeys::parseCombo(u"ctrl+shift+s"_s))});

  bench.host->clearCalls();
  const ToolResult unknown = bench.invoke(u"key_press"_s, {{"keys", "ctrl+banana"}});
  EXPECT_FALSE(unknown.ok);
  QString parserText;
  try {
    // Takes the expected sentence from the parser itself, so rewording it there does not break
    // this test. The tool must pass it on unchanged and fail before anything is sent.
    VirtualKeys::parseCombo(u"ctrl+banana"_s);
  } catch (const DesktopFormatError &error) {
    parserText = error.message();
  }
  EXPECT_EQ(unknown.content, parserText);
  EXPECT_EQ(bench.host->countOf(u"send"_s), 0);
}

}  // namespace
}  // namespace q7
