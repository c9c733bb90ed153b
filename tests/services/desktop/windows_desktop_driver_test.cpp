/*
 * Drives the desktop driver against a fake host that answers each method with a reply set by the
 * test, then checks the parsed result or the error. Three kinds of failure are kept apart: an
 * operation error with a sentence for the user, a reply error for data of the wrong shape, and
 * foreign exceptions, which pass through unchanged. Several tests also read the host's last
 * recorded call to check the arguments sent. Replies are set before the driver is called and can
 * be swapped between calls on the same fixture.
 */
#include <QImage>

#include <stdexcept>

#include "core/desktop/desktop_errors.h"
#include "core/desktop/desktop_values.h"
#include "services/desktop/windows_desktop_driver.h"
#include "support/desktop_fixtures.h"
#include "support/fake_desktop_host.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::FakeDesktopHost;
using test::i64;
using test::nullValue;
using Reply = FakeDesktopHost::Reply;

// The host comes first because the driver's initializer uses it. Both hold it by shared pointer,
// so the test can change replies while the driver is in use.
struct Fixture {
  std::shared_ptr<FakeDesktopHost> host = std::make_shared<FakeDesktopHost>();
  WindowsDesktopDriver driver{host};
};

// The sentence of the operation error a task ends with.
template <typename T>
QString failureOf(QCoro::Task<T> task) {
  // Catches operation errors alone. Any other exception escapes and fails the test, and a task
  // that succeeds returns a text that no expected sentence equals.
  try {
    test::await(std::move(task));
  } catch (const DesktopOperationError &e) {
    return e.message();
  }
  return u"(no operation error)"_s;
}

TEST(WindowsDesktopDriver, ChannelErrorsAndNullRepliesBecomeSentences) {
  // The host's own message is used if it has one. A missing or blank message is replaced by a
  // sentence with the method and error code. An invalid QVariant and an explicit null both count
  // as no result.
  const struct {
    QString method;
    Reply reply;
    QString sentence;
  } cases[] = {
      {u"ocr"_s, Reply::platformError(u"E_OCR"_s), u"ocr 失败了（E_OCR）。"_s},
      {u"ocr"_s, Reply::platformError(u"E_OCR"_s, u" "_s), u"ocr 失败了（E_OCR）。"_s},
      {u"ocr"_s, Reply::platformError(u"E_OCR"_s, u"认字引擎坏了。"_s), u"认字引擎坏了。"_s},
      {u"send"_s, Reply::of(QVariant()), u"原生那边对 `send` 没给结果。"_s},
      {u"setCursor"_s, Reply::of(nullValue()), u"原生那边对 `setCursor` 没给结果。"_s},
      {u"screenRect"_s, Reply::of(QVariant()), u"原生那边对 `screenRect` 没给结果。"_s},
  };
  for (const auto &c : cases) {
    Fixture f;
    f.host->reply(c.method, c.reply);
    QString sentence;
    if (c.method == u"ocr") sentence = failureOf(f.driver.ocrRegion({0, 0, 10, 10}));
    if (c.method == u"send") sentence = failureOf(f.driver.send(QByteArray(40, '\0')));
    if (c.method == u"setCursor") sentence = failureOf(f.driver.setCursor(1, 2));
    if (c.method == u"screenRect") sentence = failureOf(f.driver.screenRect());
    EXPECT_EQ(sentence, c.sentence) << c.method.toStdString();
    // A failed call does not mark the driver as unavailable. That is kept for a missing module,
    // tested next.
    EXPECT_TRUE(f.driver.available());
  }
}

TEST(WindowsDesktopDriver, AMissingModuleMakesTheDriverUnavailableForGood) {
  Fixture f;
  EXPECT_TRUE(f.driver.available());
  EXPECT_EQ(f.driver.unavailableReason(), std::nullopt);
  // The host has no reply for windowList yet, which the driver takes as a missing module. The
  // reason is stored with this first failure, since the driver still counted as available before
  // it.
  EXPECT_EQ(failureOf(f.driver.listWindows()), desktopModuleMissingText());
  EXPECT_EQ(desktopModuleMissingText(),
            u"屏幕操作需要 X11 桌面：这里连不上 X 显示（没有图形界面，或者是 Wayland 会话），看不了屏幕，也动不了鼠标键盘。"_s);
  EXPECT_FALSE(f.driver.available());
  EXPECT_EQ(f.driver.unavailableReason(), desktopModuleMissingText());
  // Calls still reach the host and can succeed after that, but the driver goes on reporting itself
  // as unavailable.
  f.host->reply(u"windowList"_s, QVariantMap{{u"windows"_s, QVariantList{}}});
  EXPECT_TRUE(test::await(f.driver.listWindows()).isEmpty());
  EXPECT_FALSE(f.driver.available());  // nothing resets it
}

TEST(WindowsDesktopDriver, OtherErrorsAndMalformedRepliesPassThrough) {
  Fixture f;
  f.host->reply(u"screenRect"_s, Reply::raise(std::make_exception_ptr(std::runtime_error("boom"))));
  EXPECT_THROW(test::await(f.driver.screenRect()), std::runtime_error);
  // A list where a map belongs, a text where send expects a number, and a text for visited are all
  // refused, not converted.
  f.host->reply(u"capture"_s, QVariantList{});
  EXPECT_THROW(test::await(f.driver.capture()), DesktopReplyError);
  f.host->reply(u"send"_s, u"done"_s);
  EXPECT_THROW(test::await(f.driver.send({})), DesktopReplyError);
  f.host->reply(u"subtree"_s, QVariantMap{{u"status"_s, u"ok"_s}, {u"visited"_s, u"12"_s}});
  EXPECT_THROW(test::await(f.driver.subtree()), DesktopReplyError);
  EXPECT_TRUE(f.driver.available());
}

TEST(WindowsDesktopDriver, ScreenAndWindowsReadTheirMaps) {
  Fixture f;
  // Fractions are cut towards zero, so -1920.7 becomes -1920 and not -1921. A null top and an
  // absent height both read as 0.
  f.host->reply(u"screenRect"_s, QVariantMap{{u"left"_s, QVariant(-1920.7)}, {u"top"_s, nullValue()}, {u"width"_s, i64(3840)}});
  EXPECT_EQ(test::await(f.driver.screenRect()), (ScreenRect{-1920, 0, 3840, 0}));

  // A windows entry that is not a list gives an empty result, not an error.
  f.host->reply(u"windowList"_s, QVariantMap{{u"windows"_s, QVariantMap{{u"id"_s, i64(1)}}}});
  EXPECT_TRUE(test::await(f.driver.listWindows()).isEmpty());

  // The pid is cut from 42.9 to 42. The minimized flag is the number 1, not a boolean, and reads
  // as false.
  const QVariantMap notepad = test::withRect({{u"id"_s, i64(66000)},
                                              {u"title"_s, u"记事本"_s},
                                              {u"class"_s, u"Notepad"_s},
                                              {u"pid"_s, QVariant(42.9)},
                                              {u"foreground"_s, true},
                                              {u"minimized"_s, i64(1)}},
                                             10, 20, 300, 200);
  // Entries that are not maps are skipped, while an empty map still counts as a window with
  // default values. Four entries therefore give two windows.
  f.host->reply(u"windowList"_s, QVariantMap{{u"windows"_s, QVariantList{u"junk"_s, notepad, nullValue(), QVariantMap{}}}});
  const QList<DesktopWindow> windows = test::await(f.driver.listWindows());
  ASSERT_EQ(windows.size(), 2);
  EXPECT_EQ(windows[0], (DesktopWindow{66000, u"记事本"_s, u"Notepad"_s, 42, {10, 20, 300, 200}, true, false}));
  EXPECT_EQ(windows[1], DesktopWindow{});
}

TEST(WindowsDesktopDriver, CapturesShrinkToALongerSideOf1600) {
  // 3840 × 2160 scales by 1600/3840 to 1600 × 900, and 1200 × 3000 by 1600/3000 to 640 × 1600.
  // Sizes with a longer side of 1600 or less stay as they are.
  const struct {
    qint64 width, height, imageWidth, imageHeight;
  } cases[] = {
      {3840, 2160, 1600, 900}, {1600, 1200, 1600, 1200}, {1200, 3000, 640, 1600}, {801, 3, 801, 3},
      // 1601 × 999 scales by 1600/1601: 998.376… rounds to 998.
      {1601, 999, 1600, 998},
  };
  for (const auto &c : cases) {
    Fixture f;
    f.host->reply(u"capture"_s, test::captureReply(c.width, c.height, -1920, 8));
    const DesktopScreenshot shot = test::await(f.driver.capture());
    // The rectangle keeps the captured size and origin in screen pixels. The shrunken size is
    // reported separately, so a caller can convert between picture and screen.
    EXPECT_EQ(shot.rect, (ScreenRect{-1920, 8, c.width, c.height}));
    const QImage decoded = QImage::fromData(shot.jpeg, "JPEG");
    ASSERT_FALSE(decoded.isNull());
    EXPECT_EQ(decoded.width(), c.imageWidth) << c.width << "x" << c.height;
    EXPECT_EQ(decoded.height(), c.imageHeight) << c.width << "x" << c.height;
    EXPECT_EQ(shot.imageWidth, c.imageWidth);
    EXPECT_EQ(shot.imageHeight, c.imageHeight);
    // The colour survives: blue 0x30, green 0x60, red 0x90 in the raw bytes.
    const QColor pixel = decoded.pixelColor(decoded.width() / 2, decoded.height() / 2);
    // JPEG is lossy, so the colours may be off by a few steps. Swapped red and blue would differ
    // by 0x60 and still be caught.
    EXPECT_NEAR(pixel.red(), 0x90, 3);
    EXPECT_NEAR(pixel.green(), 0x60, 3);
    EXPECT_NEAR(pixel.blue(), 0x30, 3);
  }
}

TEST(WindowsDesktopDriver, CapturesWithoutUsablePixelsFail) {
  Fixture f;
  QVariantMap noBytes = test::captureReply(4, 4);
  // Text instead of a byte array means that no pixels came, which has its own sentence. The wrong
  // sizes below are reply errors instead.
  noBytes.insert(u"bytes"_s, u"AAAA"_s);
  f.host->reply(u"capture"_s, noBytes);
  EXPECT_EQ(failureOf(f.driver.capture()), u"原生那边没把像素传回来。"_s);

  // A 4 × 4 picture needs 4 × 4 × 4 = 64 bytes, and the first reply is one short. Zero and
  // negative sides follow. In the last reply the byte count is 2 to the power of 82, which would
  // wrap to 0 in 64 bits and make 64 bytes look like enough.
  for (const QVariantMap &reply : {test::withRect({{u"bytes"_s, QByteArray(63, 'x')}}, 0, 0, 4, 4),
                                   test::withRect({{u"bytes"_s, QByteArray()}}, 0, 0, 0, 1080),
                                   test::withRect({{u"bytes"_s, QByteArray(64, 'x')}}, 0, 0, 4, -4),
                                   test::withRect({{u"bytes"_s, QByteArray(64, 'x')}}, 0, 0, 1ll << 40, 1ll << 40)}) {
    f.host->reply(u"capture"_s, reply);
    EXPECT_THROW(test::await(f.driver.capture()), DesktopReplyError);
  }
}

TEST(WindowsDesktopDriver, SubtreeStatusesAndElements) {
  Fixture f;
  // A time-out must be an error: an empty tree would tell the caller that the window holds no
  // controls.
  f.host->reply(u"subtree"_s, QVariantMap{{u"status"_s, u"timeout"_s}});
  EXPECT_EQ(failureOf(f.driver.subtree()),
            u"遍历窗口控件超时了（那个程序的界面可能卡住了）。这次快照不完整，别当成\"界面上只有这么多东西\"。"_s);
  f.host->reply(u"subtree"_s, QVariantMap{{u"status"_s, u"unavailable"_s}});
  EXPECT_EQ(failureOf(f.driver.subtree()), u"这台电脑上开不了 UI Automation 遍历。"_s);

  // With a status of ok the other fields may be missing and read as empty, zero or false.
  f.host->reply(u"subtree"_s, QVariantMap{{u"status"_s, u"ok"_s}});
  DesktopTreeResult tree = test::await(f.driver.subtree());
  EXPECT_TRUE(tree.elements.isEmpty());
  EXPECT_EQ(tree.visited, 0);
  EXPECT_EQ(tree.windowTitle, QString());
  EXPECT_FALSE(tree.truncated);

  // A status the driver does not know is treated like ok. As with windows, the count is cut to 12,
  // the number 1 is not a true flag, and the entry that is not a map is dropped.
  f.host->reply(u"subtree"_s,
                QVariantMap{{u"status"_s, u"whatever"_s},
                            {u"visited"_s, QVariant(12.9)},
                            {u"truncated"_s, i64(1)},
                            {u"windowTitle"_s, u"设置"_s},
                            {u"elements"_s, QVariantList{test::elementMap(u"确定"_s, 50000, 1, 2, 3, 4), i64(5),
                                                         QVariantMap{{u"type"_s, i64(50033)}}}}});
  tree = test::await(f.driver.subtree());
  EXPECT_EQ(tree.visited, 12);
  EXPECT_FALSE(tree.truncated);
  EXPECT_EQ(tree.windowTitle, u"设置"_s);
  ASSERT_EQ(tree.elements.size(), 2);
  EXPECT_EQ(tree.elements[0], (DesktopElement{u"确定"_s, DesktopControlKind::button, true, true, false, {1, 2, 3, 4}}));
  // Apart from its kind, an element with nothing but a type has default values.
  EXPECT_EQ(tree.elements[1], (DesktopElement{.kind = DesktopControlKind::pane}));
}

TEST(WindowsDesktopDriver, ElementPathSendsThePointAndDepth) {
  Fixture f;
  f.host->reply(u"elementAt"_s, QVariantMap{{u"status"_s, u"timeout"_s}});
  EXPECT_EQ(failureOf(f.driver.elementPathAt(1, 2, 3)),
            u"查控件超时了（那个程序的界面可能卡住了）。这次查询没结果，别当成\"这里没东西\"。"_s);
  f.host->reply(u"elementAt"_s, QVariantMap{{u"status"_s, u"unavailable"_s}});
  EXPECT_EQ(failureOf(f.driver.elementPathAt(1, 2, 3)), u"这台电脑上开不了 UI Automation 查询。"_s);
  // Elements of the wrong type count as an empty path, not as an error.
  f.host->reply(u"elementAt"_s, QVariantMap{{u"status"_s, u"ok"_s}, {u"elements"_s, u"none"_s}});
  EXPECT_TRUE(test::await(f.driver.elementPathAt(1, 2, 3)).isEmpty());
  f.host->reply(u"elementAt"_s, test::okWith(u"elements"_s, {test::elementMap(u"a"_s, 50004, 0, 0, 5, 5),
                                                              test::elementMap(u"b"_s, 50032, 0, 0, 50, 50, false)}));
  const QList<DesktopElement> path = test::await(f.driver.elementPathAt(-7, 8, 6));
  ASSERT_EQ(path.size(), 2);
  EXPECT_EQ(path[0].kind, DesktopControlKind::edit);
  EXPECT_EQ(path[1].kind, DesktopControlKind::window);
  const QVariantMap argument = f.host->calls().last().argument.toMap();
  EXPECT_EQ(argument, (QVariantMap{{u"x"_s, i64(-7)}, {u"y"_s, i64(8)}, {u"depth"_s, i64(6)}}));
  // Checked separately because QVariant compares numbers by value, so a 32-bit integer would pass
  // the comparison above.
  EXPECT_EQ(argument.value(u"x"_s).metaType().id(), QMetaType::LongLong);
}

TEST(WindowsDesktopDriver, OcrStatusesAndLinesInScreenPixels) {
  // Follows either the host's own error text or the default sentence on a time-out. The
  // unavailable status gets no such tail, as trying a smaller region would not help there.
  const QString timeoutTail = u" 这次结果不能用，别当成\"这里没有字\"。可以把区域圈小一点再试。"_s;
  const struct {
    QVariantMap reply;
    QString sentence;
  } failures[] = {
      {{{u"status"_s, u"timeout"_s}}, u"认字超时了"_s + timeoutTail},
      {{{u"status"_s, u"timeout"_s}, {u"error"_s, u"识别引擎忙。"_s}}, u"识别引擎忙。"_s + timeoutTail},
      {{{u"status"_s, u"unavailable"_s}}, u"这台电脑上认不了字。"_s},
      {{{u"status"_s, u"unavailable"_s}, {u"error"_s, u"缺少中文语言包。"_s}}, u"缺少中文语言包。"_s},
  };
  for (const auto &c : failures) {
    Fixture f;
    f.host->reply(u"ocr"_s, c.reply);
    EXPECT_EQ(failureOf(f.driver.ocrRegion({100, 200, 50, 50})), c.sentence);
  }

  Fixture f;
  // The host counts from the corner of the region, the result from the screen: 5 + 100 = 105 and 7
  // + 200 = 207, with the size unchanged. The map that has just a left edge becomes an empty line
  // at 101, 200, and the text entry is skipped.
  f.host->reply(u"ocr"_s, test::okWith(u"lines"_s, {test::lineMap(u"文件"_s, 5, 7, 30, 12), u"junk"_s,
                                                     QVariantMap{{u"left"_s, i64(1)}}}));
  const QList<OcrLine> lines = test::await(f.driver.ocrRegion({100, 200, 400, 300}));
  EXPECT_EQ(lines, (QList<OcrLine>{{u"文件"_s, {105, 207, 30, 12}}, {QString(), {101, 200, 0, 0}}}));
  EXPECT_EQ(f.host->calls().last().argument.toMap(),
            (QVariantMap{{u"left"_s, i64(100)}, {u"top"_s, i64(200)}, {u"width"_s, i64(400)}, {u"height"_s, i64(300)}}));
  f.host->reply(u"ocr"_s, QVariantMap{{u"status"_s, u"ok"_s}, {u"lines"_s, QVariantMap{}}});
  EXPECT_TRUE(test::await(f.driver.ocrRegion({0, 0, 1, 1})).isEmpty());
}

TEST(WindowsDesktopDriver, CursorAndInput) {
  Fixture f;
  f.host->reply(u"setCursor"_s, QVariant(true));
  test::await(f.driver.setCursor(3, -4));
  EXPECT_EQ(f.host->calls().last().argument.toMap(), (QVariantMap{{u"x"_s, i64(3)}, {u"y"_s, i64(-4)}}));
  // Success is the boolean true and nothing else. The number 1 and the text "true" are treated as
  // a refusal, with a sentence that names the target point.
  for (const QVariant &reply : {QVariant(false), i64(1), QVariant(u"true"_s)}) {
    f.host->reply(u"setCursor"_s, reply);
    EXPECT_EQ(failureOf(f.driver.setCursor(3, -4)), u"光标挪不过去（3, -4）。"_s);
  }
  f.host->reply(u"send"_s, i64(2));
  const QByteArray records(80, '\x01');
  EXPECT_EQ(test::await(f.driver.send(records)), 2);
  // The records go to the host as bare bytes, not wrapped in a map like the arguments of the other
  // calls.
  EXPECT_EQ(f.host->calls().last().argument, QVariant(records));
}

TEST(WindowsDesktopDriver, BackgroundActionsReadTheirStatus) {
  const QString noControl = u"这个位置上没有它能操作的控件，或者那个程序不接受后台输入。"_s;
  // A name is trimmed and put in brackets, and a detail follows it after a comma; with neither, a
  // fixed word is used. Route names are matched with case, so UIA gives none. Any status shown
  // here other than ok, and a missing one, means not done: the route is then dropped even if sent,
  // and a blank detail falls back to the general sentence.
  const struct {
    QVariantMap reply;
    DesktopActionResult result;
  } cases[] = {
      {{{u"status"_s, u"ok"_s}}, {true, DesktopInputRoute::none, u"已执行"_s}},
      {{{u"status"_s, u"ok"_s}, {u"route"_s, u"uia"_s}, {u"name"_s, u" 保存 "_s}},
       {true, DesktopInputRoute::uia, u"「保存」"_s}},
      {{{u"status"_s, u"ok"_s}, {u"route"_s, u"message"_s}, {u"detail"_s, u"发了 BM_CLICK。"_s}},
       {true, DesktopInputRoute::message, u"发了 BM_CLICK。"_s}},
      {{{u"status"_s, u"ok"_s}, {u"route"_s, u"keyboard"_s}, {u"name"_s, u"搜索"_s}, {u"detail"_s, u"按了回车。"_s}},
       {true, DesktopInputRoute::keyboard, u"「搜索」，按了回车。"_s}},
      {{{u"status"_s, u"ok"_s}, {u"route"_s, u"UIA"_s}, {u"name"_s, nullValue()}},
       {true, DesktopInputRoute::none, u"已执行"_s}},
      {{{u"status"_s, u"nothing"_s}, {u"route"_s, u"uia"_s}, {u"detail"_s, u"  "_s}},
       {false, DesktopInputRoute::none, noControl}},
      {{{u"route"_s, u"uia"_s}}, {false, DesktopInputRoute::none, noControl}},
      {{{u"status"_s, u"denied"_s}, {u"detail"_s, u"那是个只读框。"_s}}, {false, DesktopInputRoute::none, u"那是个只读框。"_s}},
  };
  for (const auto &c : cases) {
    Fixture f;
    // Both methods get the same reply, as they must read it in the same way.
    f.host->reply(u"invokeAt"_s, c.reply);
    f.host->reply(u"typeAt"_s, c.reply);
    EXPECT_EQ(test::await(f.driver.invokeAt(1, 2, true)), c.result);
    EXPECT_EQ(test::await(f.driver.typeAt(1, 2, u"你好"_s, false)), c.result);
  }

  Fixture f;
  // Time-out and unavailable end in an error, while a refused action above is an ordinary result
  // with its first field false.
  f.host->reply(u"invokeAt"_s, QVariantMap{{u"status"_s, u"timeout"_s}});
  EXPECT_EQ(failureOf(f.driver.invokeAt(1, 2, true)),
            u"后台操作超时了（那个程序的界面可能卡住了）。这次没做成，别当成\"这里没东西\"。"_s);
  f.host->reply(u"invokeAt"_s, QVariantMap{{u"status"_s, u"unavailable"_s}});
  EXPECT_EQ(failureOf(f.driver.invokeAt(1, 2, true)), u"这台电脑上开不了 UI Automation。"_s);
  // The host's detail takes the place of the default sentence.
  f.host->reply(u"typeAt"_s, QVariantMap{{u"status"_s, u"unavailable"_s}, {u"detail"_s, u"UIA 服务没开。"_s}});
  EXPECT_EQ(failureOf(f.driver.typeAt(1, 2, u"x"_s, true)), u"UIA 服务没开。"_s);
  // The last parameter of typeAt travels to the host under the key fallback.
  EXPECT_EQ(f.host->calls().last().argument.toMap(),
            (QVariantMap{{u"x"_s, i64(1)}, {u"y"_s, i64(2)}, {u"text"_s, u"x"_s}, {u"fallback"_s, true}}));
}

}  // namespace
}  // namespace q7
