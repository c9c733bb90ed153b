// The desktop tools that look, and what every desktop tool shares (the
// factory, the flags, the failure mapping), over a scripted desktop host.

#include <gtest/gtest.h>

#include <QImage>

#include <stdexcept>

#include "core/desktop/desktop_errors.h"
#include "core/desktop/desktop_values.h"
#include "desktop_tool_fixture.h"

using namespace Qt::StringLiterals;

namespace q7 {
namespace {

using test::DesktopToolBench;
using test::elementMap;
using test::i64;
using Reply = test::FakeDesktopHost::Reply;

// Type numbers given to the scripted elements. The find-element test below expects this one to be
// worded as "按钮" and the next as "面板".
constexpr qint64 kButton = 50000;
constexpr qint64 kPane = 50033;

// One entry of a windowList answer. Every window measures 300 x 200; the tests vary only the
// place, the title and the two flags.
QVariantMap window(qint64 id, const QString &title, qint64 left, qint64 top, bool foreground = false,
                   bool minimized = false) {
  return test::withRect({{u"id"_s, i64(id)},
                         {u"title"_s, title},
                         {u"class"_s, u"Notepad"_s},
                         {u"pid"_s, i64(4000 + id)},
                         {u"foreground"_s, foreground},
                         {u"minimized"_s, minimized}},
                        left, top, 300, 200);
}

TEST(DesktopTools, TheElevenToolsAndTheirFlags) {
  DesktopToolBench bench;
  QStringList names;
  for (const auto &tool : desktopTools(bench.session)) {
    names << tool->name();
    EXPECT_FALSE(tool->readOnly()) << tool->name().toStdString();
    EXPECT_TRUE(tool->audited()) << tool->name().toStdString();
    // The name was appended just above, so this turns true with the sixth tool: the first five
    // look and the other six act. It relies on the factory's order, which the comparison after the
    // loop pins.
    const bool acts = names.size() > 5;
    // Acting tools always ask, whatever the arguments; seeing tools never.
    for (const Json &arguments : {Json::object(), Json{{"x", 1}, {"y", 2}, {"text", 5}}})
      EXPECT_EQ(tool->approvalReason(arguments).has_value(), acts) << tool->name().toStdString();
  }
  EXPECT_EQ(names, (QStringList{u"screen_snapshot"_s, u"screen_shot"_s, u"screen_find_element"_s, u"screen_ocr"_s,
                                u"window_list"_s, u"mouse_click"_s, u"window_click"_s, u"mouse_scroll"_s,
                                u"key_type"_s, u"window_type"_s, u"key_press"_s}));
  // Without a session the factory returns an empty list and must not fail.
  EXPECT_EQ(desktopTools(nullptr).size(), 0);
}

TEST(DesktopTools, AMissingModuleRetiresTheTools) {
  DesktopToolBench bench;
  bench.host->reply(u"capture"_s, Reply::notImplemented());
  // The first call that finds the native side absent is what retires the tools: the session
  // remembers it, and the factory then returns nothing for that session.
  const ToolResult first = bench.invoke(u"screen_shot"_s, Json::object());
  EXPECT_FALSE(first.ok);
  EXPECT_EQ(first.content,
            u"屏幕操作需要 X11 桌面：这里连不上 X 显示（没有图形界面，或者是 Wayland 会话），看不了屏幕，也动不了鼠标键盘。"_s);
  EXPECT_TRUE(desktopTools(bench.session).isEmpty());

  // From now on no tool touches the host, and none is offered anew.
  bench.host->clearCalls();
  for (const char *name : {"screen_shot", "window_list", "key_press"}) {
    // Tools handed out earlier can still be called and must answer with the same sentence. The
    // keys argument is there for key_press, so that a missing argument cannot be the reason for
    // its failure.
    const ToolResult later = bench.invoke(QString::fromLatin1(name), {{"keys", "enter"}});
    EXPECT_FALSE(later.ok);
    EXPECT_EQ(later.content, first.content);
  }
  EXPECT_TRUE(bench.host->calls().isEmpty());
}

TEST(DesktopTools, FailuresAsTheModelReadsThem) {
  DesktopToolBench bench;
  // Three kinds of trouble are scripted: an error reported by the platform with its own message,
  // an answer of the wrong type, and a C++ exception that is no desktop error.
  bench.host->reply(u"elementAt"_s, Reply::platformError(u"E_TIMEOUT"_s, u"查控件超时了。"_s));
  bench.host->reply(u"windowList"_s, QVariant(u"not a map"_s));
  bench.host->reply(u"invokeAt"_s, Reply::raise(std::make_exception_ptr(std::runtime_error("boom"))));
  struct Case {
    const char *tool;
    Json arguments;
    // An empty text stands for the parser's sentence, fetched below. One that ends in "（" is only
    // the beginning of the expected answer, since the detail after it is left open.
    QString text;
  } cases[] = {
      // An argument error reaches the registry unchanged.
      {"screen_find_element", {{"y", 3}}, u"参数错误：参数 `x` 要是整数"_s},
      // A format error: the parser's sentence alone.
      {"mouse_click", {{"ref", "abc"}}, QString()},
      // An operation error: the session's sentence alone.
      {"screen_find_element", {{"x", 1}, {"y", 2}}, u"查控件超时了。"_s},
      // Anything else after "没做成：", saying what failed without a class name.
      {"window_list", Json::object(), u"没做成：桌面模块的回答看不懂（"_s},
      {"window_click", {{"x", 1}, {"y", 2}}, u"没做成：出了意外的错误（boom）。"_s},
  };
  QString formatText;
  // Asks the parser directly for its sentence, so the test follows any rewording of it.
  try {
    normalizeSnapshotRef(u"abc"_s);
  } catch (const DesktopFormatError &error) {
    formatText = error.message();
  }
  // If the parser had not thrown, the text would still be empty and the comparison for "abc" would
  // mean nothing, so the test stops here.
  ASSERT_FALSE(formatText.isEmpty());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tool);
    const ToolResult result = bench.invoke(QString::fromLatin1(c.tool), c.arguments);
    EXPECT_FALSE(result.ok);
    // A failed call carries neither data nor images, whatever caused it.
    EXPECT_EQ(result.data, std::nullopt);
    EXPECT_TRUE(result.images.isEmpty());
    const QString expected = c.text.isEmpty() ? formatText : c.text;
    if (expected.endsWith(u"（"_s)) EXPECT_TRUE(result.content.startsWith(expected)) << result.content.toStdString();
    else EXPECT_EQ(result.content, expected);
  }
}

TEST(ScreenSnapshotTool, TheNumberedView) {
  DesktopToolBench bench(3200, 1800);
  QVariantMap tree = test::okWith(
      u"elements"_s, {elementMap(u"保存"_s, kButton, 100, 200, 160, 60), elementMap(u"取消"_s, kButton, 300, 200, 160, 60)});
  tree.insert(u"windowTitle"_s, u"记事本"_s);
  tree.insert(u"visited"_s, i64(12));
  bench.host->reply(u"subtree"_s, tree);
  const ToolResult result = bench.invoke(u"screen_snapshot"_s, Json::object());
  ASSERT_TRUE(result.ok) << result.content.toStdString();
  // The expected listing is built from the snapshot the session kept, so the test checks that the
  // answer shows exactly those elements, in their order, without fixing how one element is worded.
  const std::shared_ptr<const DesktopSnapshot> kept = bench.session->lastSnapshot();
  ASSERT_TRUE(kept);
  QString listing;
  // Each element ends its own line. The footer expected below starts with one more line break,
  // which makes the blank line before it.
  for (const SnapshotElement &element : kept->elements()) listing += element.toModelText() + u'\n';
  EXPECT_EQ(result.content, u"窗口：记事本\n前台窗口："_s + (kept->foregroundTitle().isEmpty() ? u"（没有标题）"_s : kept->foregroundTitle()) +
                                u"\n截图 1600x900，下面的坐标都按这张截图算（跟 mouse_click 同一套）。\n\n"_s + listing +
                                u"\n编号只在这一份快照里有效。点它用 `mouse_click` 传 `ref`（或者在后台点用 `window_click`）。"_s);
  // The 12 for visited is the number put into the scripted tree; it is passed through and is not
  // the count of the two listed elements.
  EXPECT_EQ(result.data, (Json{{"elements", kept->elements().size()}, {"total", kept->total()}, {"visited", 12},
                               {"truncated", false}}));

  // A window without controls still ends with the numbering note.
  QVariantMap bare = test::okWith(u"elements"_s, {});
  bare.insert(u"windowTitle"_s, QString());
  bench.host->reply(u"subtree"_s, bare);
  const ToolResult empty = bench.invoke(u"screen_snapshot"_s, Json::object());
  // Only the start, the notice and the end are checked, which leaves the foreground title and
  // image size between them open.
  EXPECT_TRUE(empty.content.startsWith(u"窗口：（没有标题）\n"_s)) << empty.content.toStdString();
  EXPECT_TRUE(empty.content.contains(
      u"\n\n这个窗口里没扫到可用的控件（可能是自绘界面）。可以先用 `screen_shot` 看图，或者用 `screen_ocr` 认字。\n"_s));
  EXPECT_TRUE(empty.content.endsWith(u"\n\n编号只在这一份快照里有效。点它用 `mouse_click` 传 `ref`（或者在后台点用 `window_click`）。"_s));
}

TEST(ScreenShotTool, ShowsTheWholeDesktop) {
  DesktopToolBench bench(3200, 1800);
  // The desktop starts at a negative x, as it does when a monitor stands left of the primary one.
  // The origin must be reported with its sign.
  bench.host->reply(u"capture"_s, test::captureReply(3200, 1800, -3200, 40));
  const ToolResult result = bench.invoke(u"screen_shot"_s, Json::object());
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.content, u"拍好了。整块桌面是 3200 x 1800，左上角在 (-3200, 40)。你看到这张图是 1600 x 900 的，"
                            u"按图上量到的像素给坐标就行，换算我来做。"_s);
  EXPECT_EQ(result.data, (Json{{"screen", "3200x1800"}, {"image", "1600x900"}}));
  ASSERT_EQ(result.images.size(), 1);
  EXPECT_EQ(result.images[0].mimeType, u"image/jpeg"_s);
  // Decodes the picture to prove that its real size is the 1600 x 900 announced in the text. Data
  // that cannot be decoded gives a null image and fails the size check.
  const QImage image = QImage::fromData(QByteArray::fromBase64(result.images[0].base64Data.toLatin1()), "JPEG");
  EXPECT_EQ(image.size(), QSize(1600, 900));
}

TEST(ScreenFindElementTool, WhatLiesUnderAPoint) {
  DesktopToolBench bench;
  // A button that could be pressed but is greyed out: it is still described, yet must not be
  // offered as the place to click.
  QVariantMap disabled = elementMap(u"确定"_s, kButton, 100, 100, 81, 30);
  disabled.insert(u"enabled"_s, false);
  // Marked as off the screen, so it must be left out of the list of parents; the expected text
  // goes straight from the pane to the dialog.
  QVariantMap offscreen = elementMap(QString(), 50032, 0, 0, 1600, 900, false, true);
  // The first element is the one under the point and the others are its parents, from the inside
  // out. A name of blanks counts as no name.
  bench.host->reply(u"elementAt"_s, test::okWith(u"elements"_s, {disabled, elementMap(u"  "_s, kPane, 50, 60, 401, 301),
                                                                  offscreen, elementMap(u"对话框"_s, 50032, 0, 0, 800, 600, false)}));
  const ToolResult result = bench.invoke(u"screen_find_element"_s, {{"x", 120}, {"y", 110}});
  EXPECT_TRUE(result.ok);
  // Centres round down: 100 + 81 / 2 is 140. The closing advice names the pane's centre, 50 + 401
  // / 2 = 250 and 60 + 301 / 2 = 210, because the button is disabled and the pane is the nearest
  // parent that can be clicked.
  EXPECT_EQ(result.content, u"点 (120, 110) 是：按钮「确定」｜能点但现在灰着｜在 100,100 大小 81x30｜中心 (140, 115)\n"
                            u"  上级：面板（没有名字）｜可点｜在 50,60 大小 401x301\n"
                            u"  上级：窗口「对话框」｜不可点｜在 0,0 大小 800x600\n"
                            u"要点它就用 `mouse_click` 点 (250, 210)。"_s);
  EXPECT_EQ(result.data, std::nullopt);

  // Depth is held between 0 and 6, so 9 becomes 6 and -2 becomes 0. Digits in a string are
  // accepted, 2.7 loses its fraction, and 3 is used when none is given.
  struct Case {
    Json depth;
    qint64 asked;
  } depths[] = {{9, 6}, {-2, 0}, {nullptr, 3}, {"5", 5}, {2.7, 2}};
  for (const Case &c : depths) {
    bench.host->clearCalls();
    Json arguments{{"x", 1}, {"y", 1}};
    // A null depth in the table means that the argument is left out altogether, which tests the
    // default.
    if (!c.depth.is_null()) arguments["depth"] = c.depth;
    bench.invoke(u"screen_find_element"_s, arguments);
    const auto calls = bench.host->callsOf(u"elementAt"_s);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].argument.toMap().value(u"depth"_s).toLongLong(), c.asked) << dumpJson(c.depth);
  }

  bench.host->reply(u"elementAt"_s, test::okWith(u"elements"_s, {elementMap(QString(), kPane, 0, 0, 10, 10, false)}));
  // A lone pane with no name that cannot be clicked counts as nothing found, although the host did
  // return an element. The call also shows that y may be a string of digits.
  EXPECT_EQ(bench.invoke(u"screen_find_element"_s, {{"x", 3}, {"y", "4"}}).content,
            u"(3, 4) 这里没东西：那个点上没有能认出来的控件（可能是桌面背景、纯图画，或者这个程序不支持被查询）。"_s);
}

TEST(ScreenOcrTool, RegionsAndLongResults) {
  DesktopToolBench bench;
  // Without all four numbers the whole desktop is read.
  const ToolResult partial = bench.invoke(u"screen_ocr"_s, {{"x", 10}, {"y", 20}, {"width", 30}, {"height", nullptr}});
  EXPECT_EQ(partial.content, u"整块桌面上没认出字。"_s);
  // The null height makes the region incomplete, so the three numbers that were given are ignored
  // and the full 1600 x 900 is read.
  EXPECT_EQ(bench.host->callsOf(u"ocr"_s).last().argument.toMap(), test::withRect({}, 0, 0, 1600, 900));
  EXPECT_EQ(bench.invoke(u"screen_ocr"_s, {{"x", 10}, {"y", 20}, {"width", 30}, {"height", 40}}).content,
            u"这块区域里没认出字。"_s);
  EXPECT_EQ(bench.host->callsOf(u"ocr"_s).last().argument.toMap(), test::withRect({}, 10, 20, 30, 40));
  // With all four present, one that is no number is an error and does not fall back to the whole
  // desktop.
  EXPECT_EQ(bench.invoke(u"screen_ocr"_s, {{"x", "a"}, {"y", 20}, {"width", 30}, {"height", 40}}).content,
            u"参数错误：参数 `x` 要是整数"_s);

  // The first line holds only blanks and must be dropped before counting: 251 go in and 250 are
  // reported.
  QVariantList many{test::lineMap(u"   "_s, 0, 0, 5, 5)};
  for (int i = 0; i < 250; ++i) many << test::lineMap(u"第%1行"_s.arg(i), 10, i * 2, 21, 2);
  bench.host->reply(u"ocr"_s, test::okWith(u"lines"_s, many));
  const ToolResult result = bench.invoke(u"screen_ocr"_s, Json::object());
  EXPECT_EQ(result.data, (Json{{"lines", 250}, {"listed", 200}}));
  EXPECT_TRUE(result.content.startsWith(u"认出 250 行字，下面只列了前 200 行（结果太长了）。每行前面的坐标是这一行的中心点，"
                                        u"要操作它就用 `mouse_click` 点那里。\n\n[20,1] 第0行\n[20,3] 第1行\n"_s));
  EXPECT_TRUE(result.content.endsWith(u"[20,399] 第199行\n\n…还有 50 行没列出来。想看就把区域圈小一点再认。"_s));

  // A line that alone passes the limit is never cut: nothing is listed.
  bench.host->reply(u"ocr"_s, test::okWith(u"lines"_s, {test::lineMap(QString(6'000, u'字'), 0, 0, 100, 10)}));
  const ToolResult huge = bench.invoke(u"screen_ocr"_s, Json::object());
  // The list is limited by length as well as by number, so a single line of 6000 characters is
  // counted but not listed.
  EXPECT_EQ(huge.data, (Json{{"lines", 1}, {"listed", 0}}));
  EXPECT_EQ(huge.content, u"认出 1 行字，下面只列了前 0 行（结果太长了）。每行前面的坐标是这一行的中心点，要操作它就用 "
                          u"`mouse_click` 点那里。\n\n\n…还有 1 行没列出来。想看就把区域圈小一点再认。"_s);
}

TEST(WindowListTool, ForegroundFirstThenByPlace) {
  DesktopToolBench bench;
  bench.host->reply(u"windowList"_s, Reply::of(QVariantMap{{u"windows"_s, QVariantList{}}}));
  // An empty list is a normal answer with its own sentence, not a failure.
  EXPECT_EQ(bench.invoke(u"window_list"_s, Json::object()).content,
            u"现在一个窗口都没列出来（桌面可能是空的，或者窗口都没标题）。"_s);

  QVariantList windows;
  // The tops run from 100 to 139, so window 40 is the lowest and is the one to fall off the end of
  // the list.
  for (int i = 0; i < 40; ++i) windows << window(i + 1, u"窗口%1"_s.arg(i + 1), (i % 2) * 500, 100 + i);
  // Added last but expected first, because it is the foreground window. It carries both flags, and
  // its entry must name both.
  windows << window(99, u"最小化的前台"_s, -32000, -32000, true, true);
  bench.host->reply(u"windowList"_s, Reply::of(QVariantMap{{u"windows"_s, windows}}));
  const ToolResult result = bench.invoke(u"window_list"_s, Json::object());
  // Counts every window the host gave, including the one that is not listed.
  EXPECT_EQ(result.data, (Json{{"windows", 41}}));
  const QStringList lines = result.content.split(u'\n');
  EXPECT_EQ(lines[0], u"一共 41 个窗口："_s);
  EXPECT_EQ(lines[2], u"[99] 最小化的前台（前台、最小化）"_s);
  // The entry before this one starts at index 2, so it takes up two lines of the answer.
  EXPECT_EQ(lines[4], u"[1] 窗口1"_s);
  // 40 listed: the foreground one and windows 1 to 39 by their top.
  EXPECT_TRUE(result.content.contains(u"[39] 窗口39"_s));
  EXPECT_FALSE(result.content.contains(u"[40] 窗口40"_s));
  EXPECT_TRUE(result.content.endsWith(
      u"…还有 1 个没列出来。\n\n要操作某个窗口，用它的位置坐标调 `window_click` / `window_type`——这条路不会把它拉到前台，也不会动用户的鼠标。"_s));
}

}  // namespace
}  // namespace q7
