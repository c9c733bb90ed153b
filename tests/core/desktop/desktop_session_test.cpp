/*
 * Drives DesktopSession through a real WindowsDesktopDriver whose channel is a scripted fake host,
 * and checks both the results and the exact calls that reach the host. Screen pixels and image
 * pixels are kept apart throughout: the host speaks screen pixels, while callers see image pixels
 * once a screenshot has set the scale. The snapshot tests combine the control tree with recognised
 * text. The reference clicks then build on the session's last snapshot, which a stale reference
 * discards. Tests clear the recorded calls after their preparation so that the comparisons cover
 * one action.
 */
#include <QImage>

#include "core/desktop/desktop_errors.h"
#include "core/desktop/desktop_session.h"
#include "core/desktop/desktop_values.h"
#include "core/desktop/input_bytes.h"
#include "services/desktop/windows_desktop_driver.h"
#include "support/desktop_fixtures.h"
#include "support/fake_desktop_host.h"
#include "support/wait.h"

namespace q7 {
namespace {

using namespace Qt::StringLiterals;
using test::FakeDesktopHost;
using test::i64;
using Reply = FakeDesktopHost::Reply;

// Reports a screenshot image of any size without encoding one: the snapshot
// reads only the image's size, and a real capture never exceeds 1600.
class LargeImageDriver : public WindowsDesktopDriver {
 public:
  LargeImageDriver(std::shared_ptr<DesktopChannel> channel, qint64 width, qint64 height)
      : WindowsDesktopDriver(std::move(channel)), width_(width), height_(height) {}
  // The rectangle and the image have the same size, so the scale is 1 and cells of the image are
  // also cells of the screen. Other requests still go through the channel to the fake host.
  QCoro::Task<DesktopScreenshot> capture() override {
    co_return DesktopScreenshot{.rect = {0, 0, width_, height_}, .imageWidth = width_, .imageHeight = height_};
  }

 private:
  qint64 width_, height_;
};

struct Fixture {
  // The standing replies describe a machine on which capture, cursor moves, sending and
  // recognition all succeed, with no text found. A test replaces just the reply it is about. The
  // body may use host because the default member initialisers have already run.
  explicit Fixture(qint64 screenWidth = 1600, qint64 screenHeight = 900, qint64 left = 0, qint64 top = 0) {
    host->reply(u"capture"_s, test::captureReply(screenWidth, screenHeight, left, top));
    host->reply(u"screenRect"_s, test::withRect({}, left, top, screenWidth, screenHeight));
    host->reply(u"setCursor"_s, QVariant(true));
    host->reply(u"send"_s, i64(1));
    host->reply(u"ocr"_s, test::okWith(u"lines"_s, {}));
  }
  void tree(QVariantList elements, const QString &title = u"窗口"_s) {
    QVariantMap reply = test::okWith(u"elements"_s, std::move(elements));
    reply.insert(u"windowTitle"_s, title);
    // An arbitrary count that a later test expects to find again as visited().
    reply.insert(u"visited"_s, i64(77));
    host->reply(u"subtree"_s, reply);
  }
  void path(QVariantList elements) { host->reply(u"elementAt"_s, test::okWith(u"elements"_s, std::move(elements))); }
  void lines(QVariantList lines) { host->reply(u"ocr"_s, test::okWith(u"lines"_s, std::move(lines))); }
  QList<QVariantMap> ocrCalls() const {
    QList<QVariantMap> out;
    for (const auto &call : host->callsOf(u"ocr"_s)) out << call.argument.toMap();
    return out;
  }

  // Must be declared before session: members are initialised in declaration order, and the
  // initialiser of session passes host to the driver.
  std::shared_ptr<FakeDesktopHost> host = std::make_shared<FakeDesktopHost>();
  std::shared_ptr<DesktopSession> session = std::make_shared<DesktopSession>(std::make_shared<WindowsDesktopDriver>(host));
};

// Built with the same helper as the host's rectangles, so the map can be compared directly with a
// recorded recognition argument.
QVariantMap region(qint64 left, qint64 top, qint64 width, qint64 height) {
  return test::withRect({}, left, top, width, height);
}

template <typename T>
QString failureOf(QCoro::Task<T> task) {
  // Another kind of exception is not caught here and fails the calling test. A task that succeeds
  // gives the marker text below, which matches no expected message.
  try {
    test::await(std::move(task));
  } catch (const DesktopOperationError &e) {
    return e.message();
  }
  return u"(no operation error)"_s;
}

QStringList namesOf(const DesktopSnapshot &snapshot) {
  QStringList out;
  for (const SnapshotElement &element : snapshot.elements()) out << element.name;
  return out;
}

// --- Coordinates ---

TEST(DesktopSession, PointsMapBetweenImageAndScreen) {
  // The screen starts at x -3200, as a monitor to the left of the main one does, so a lost origin
  // or a wrong sign shows at once.
  Fixture f(3200, 1800, -3200, 40);
  EXPECT_EQ(f.session->scale(), 1.0);
  // Without a shot the screen rectangle is asked for, one to one.
  EXPECT_EQ(test::await(f.session->toScreen(10, 20)), (DesktopPoint{-3190, 60}));
  EXPECT_EQ(test::await(f.session->toUserPoint(-3190, 60)), (DesktopPoint{10, 20}));

  test::await(f.session->shoot());
  // The image is 1600 wide for 3200 screen pixels, hence 2.
  EXPECT_EQ(f.session->scale(), 2.0);
  f.host->clearCalls();
  // -3200 + 10 * 2 is -3180, and 40 + 20 * 2 is 80.
  EXPECT_EQ(test::await(f.session->toScreen(10, 20)), (DesktopPoint{-3180, 80}));
  EXPECT_EQ(test::await(f.session->toScreen(5000, -5)), (DesktopPoint{-1, 40}));  // the last column, the first row
  EXPECT_EQ(test::await(f.session->toUserPoint(-3179, 81)), (DesktopPoint{11, 21}));  // 10.5 rounds away from zero
  // Once there is a shot, its stored rectangle is enough and the host is not asked again.
  EXPECT_TRUE(f.host->calls().isEmpty());
}

TEST(DesktopSession, AScreenOfZeroSizePinsPointsToItsCorner) {
  Fixture f;
  // With a width of 0 the last column would be 100 + 0 - 1 = 99, left of the first one. The corner
  // has to win on both sides.
  f.host->reply(u"screenRect"_s, test::withRect({}, 100, 50, 0, 0));
  EXPECT_EQ(test::await(f.session->toScreen(300, 300)), (DesktopPoint{100, 50}));
  EXPECT_EQ(test::await(f.session->toScreen(-300, -300)), (DesktopPoint{100, 50}));
}

// --- Reading text ---

TEST(DesktopSession, ReadTextMapsTheRegionAndItsLines) {
  Fixture f(3200, 1800, 100, 0);
  test::await(f.session->shoot());
  // Lines come back relative to the region that was read and in screen pixels, so the region's
  // origin is added before converting to the image.
  f.lines({test::lineMap(u"文件"_s, 4, 6, 20, 10)});
  const QList<OcrLine> lines = test::await(f.session->readText(10, 20, 30, 40));
  // x is 100 + 10 * 2 = 120 and y is 20 * 2 = 40; the size doubles to 60 by 80.
  EXPECT_EQ(f.ocrCalls(), (QList<QVariantMap>{region(120, 40, 60, 80)}));
  // (120 + 4, 40 + 6) on the screen is (12, 23) in the image.
  EXPECT_EQ(lines, (QList<OcrLine>{{u"文件"_s, {12, 23, 10, 5}}}));

  f.host->clearCalls();
  test::await(f.session->readText(10, 20));  // only x and y: the whole screen, in two tiles
  EXPECT_EQ(f.ocrCalls(), (QList<QVariantMap>{region(100, 0, 1600, 1800), region(1700, 0, 1600, 1800)}));

  f.host->clearCalls();
  // On the screen this is (80, -20, 40, 40), and the part left inside the screen is 20 by 20.
  test::await(f.session->readText(-10, -10, 20, 20));  // cut at the screen's corner
  EXPECT_EQ(f.ocrCalls(), (QList<QVariantMap>{region(100, 0, 20, 20)}));
}

TEST(DesktopSession, ReadTextRefusesRegionsOffTheScreenAndFailsOnAnyTile) {
  Fixture f;
  test::await(f.session->shoot());
  const QString offScreen =
      u"这块区域整个在屏幕外面（或者算下来不到 1 像素）。x/y/width/height 要按截图上的坐标给，不是物理像素。"_s;
  // The image is 1600 wide, so x 1600 is the first column outside it.
  EXPECT_EQ(failureOf(f.session->readText(1600, 0, 10, 10)), offScreen);
  EXPECT_EQ(failureOf(f.session->readText(0, 0, 0, 10)), offScreen);
  // The region is checked before recognition is asked for.
  EXPECT_TRUE(f.ocrCalls().isEmpty());

  Fixture wide(4800, 900);
  // The first tile succeeds and the second reports that recognition is unavailable. The whole read
  // then fails; a partial list of lines is not returned.
  wide.host->replyOnce(u"ocr"_s, Reply::of(test::okWith(u"lines"_s, {})));
  wide.host->replyOnce(u"ocr"_s, Reply::of(QVariantMap{{u"status"_s, u"unavailable"_s}}));
  EXPECT_EQ(failureOf(wide.session->readText()), u"这台电脑上认不了字。"_s);
  EXPECT_EQ(wide.ocrCalls().size(), 2);  // the third tile is never read
}

TEST(DesktopSession, ReadTextWithoutAShotIsRelativeToTheScreen) {
  Fixture f(800, 600, 50, 60);
  // The width 0 comes back as 1, the smallest size a converted rectangle may have.
  f.lines({test::lineMap(u"x"_s, 0, 0, 0, 9)});
  const QList<OcrLine> lines = test::await(f.session->readText());
  EXPECT_EQ(f.ocrCalls(), (QList<QVariantMap>{region(50, 60, 800, 600)}));
  EXPECT_EQ(lines, (QList<OcrLine>{{u"x"_s, {0, 0, 1, 9}}}));
}

// --- Snapshots ---

TEST(DesktopSession, ASnapshotReadsTextWhereNoControlExplainsTheScreen) {
  // Elements and recognition regions are in screen pixels, but the grid lies on the image at scale
  // 2, so a cell is 800 by 600 on the screen. Buttons cover their cells even without a name, and
  // the named text covers too, whereas panes and windows do not. In the staircase the region 2400
  // wide stays in one tile, and the top row of 3200 is split in two.
  const struct {
    const char *name;
    QVariantList elements;
    QList<QVariantMap> ocrCalls;
  } cases[] = {
      {"no covering element: the whole screen, one call per tile",
       {test::elementMap(QString(), 50033, 0, 0, 3200, 1800, false), test::elementMap(u"主窗口"_s, 50032, 0, 0, 3200, 1800, false)},
       {region(0, 0, 1600, 1800), region(1600, 0, 1600, 1800)}},
      {"the middle column covered",
       {test::elementMap(QString(), 50000, 800, 0, 800, 1800)},
       {region(0, 0, 800, 1800), region(1600, 0, 1600, 1800)}},
      {"a staircase: one region per row",
       {test::elementMap(QString(), 50000, 0, 600, 800, 600), test::elementMap(u"说明"_s, 50020, 0, 1200, 1600, 600, false)},
       {region(0, 0, 1600, 600), region(1600, 0, 1600, 600), region(800, 600, 2400, 600), region(1600, 1200, 1600, 600)}},
      {"an offscreen control covers nothing",
       {test::elementMap(u"隐藏"_s, 50000, 0, 0, 3200, 1800, true, true)},
       {region(0, 0, 1600, 1800), region(1600, 0, 1600, 1800)}},
      {"covered everywhere", {test::elementMap(u"全屏"_s, 50000, 0, 0, 3200, 1800)}, {}},
  };
  for (const auto &c : cases) {
    // A fresh fixture per case keeps the recorded calls of one case out of the next.
    Fixture f(3200, 1800);
    f.tree(c.elements);
    test::await(f.session->takeSnapshot());
    EXPECT_EQ(f.ocrCalls(), c.ocrCalls) << c.name;
  }
}

TEST(DesktopSession, ASnapshotReadsAtMost24Regions) {
  // 4000 × 1800 is a grid of 10 × 6 cells; a checkerboard leaves 30 regions.
  auto host = std::make_shared<FakeDesktopHost>();
  QVariantList elements;
  // Odd rows start one column later. An open cell then has covered cells beside, above and below
  // it, so no two of them join into one region: 60 cells less 30 covered leave 30.
  for (int row = 0; row < 6; ++row)
    for (int column = row % 2; column < 10; column += 2)
      elements << test::elementMap(QString(), 50000, column * 400, row * 300, 400, 300);
  host->reply(u"subtree"_s, test::okWith(u"elements"_s, elements));
  host->reply(u"ocr"_s, test::okWith(u"lines"_s, {}));
  DesktopSession session(std::make_shared<LargeImageDriver>(host, 4000, 1800));
  const DesktopSnapshot snapshot = test::await(session.takeSnapshot());
  EXPECT_EQ(snapshot.note(), u"UIA 没覆盖的地方太多，OCR 只认了前 24 块（一共 30 块）。"_s);
  // A cell is smaller than a tile, so one region makes one call.
  EXPECT_EQ(host->countOf(u"ocr"_s), 24);
}

TEST(DesktopSession, ARecognitionFailureOnlyAddsANote) {
  Fixture f;
  // The button covers the second of four columns, which leaves one region on its left and one on
  // its right, and so two recognition calls.
  f.tree({test::elementMap(QString(), 50000, 400, 0, 400, 900)});
  f.host->replyOnce(u"ocr"_s, Reply::of(test::okWith(u"lines"_s, {test::lineMap(u"左边"_s, 10, 10, 40, 20)})));
  f.host->replyOnce(u"ocr"_s, Reply::platformError(u"E_OCR"_s));
  const DesktopSnapshot snapshot = test::await(f.session->takeSnapshot());
  EXPECT_EQ(snapshot.note(), u"OCR 没跑成（ocr 失败了（E_OCR）。），这份快照只有 UIA 部分。"_s);
  // The line read before the failure stays in the snapshot next to the control.
  EXPECT_EQ(namesOf(snapshot), (QStringList{QString(), u"左边"_s}));
}

TEST(DesktopSession, LinesThatRepeatANamedControlInsideItAreDropped) {
  Fixture f;
  // A line is dropped when its centre lies inside a named control and its text is similar to that
  // control's name; one condition alone is not enough. The table of lines below breaks them one at
  // a time and ends with a blank line, which is left out as well.
  f.tree({test::elementMap(u"确定"_s, 50000, 100, 100, 80, 30), test::elementMap(u"标题"_s, 50020, 300, 0, 200, 40, false)});
  f.lines({test::lineMap(u"确 定"_s, 110, 105, 60, 20),   // centre (140, 115) inside the button
           test::lineMap(u"确 定"_s, 100, 140, 60, 20),   // centre (130, 150) below it
           test::lineMap(u"标题："_s, 300, 0, 100, 40),    // repeats the named text element
           test::lineMap(u"取消"_s, 110, 105, 60, 20),    // inside the button but another text
           test::lineMap(u"  "_s, 0, 0, 10, 10)});
  const DesktopSnapshot snapshot = test::await(f.session->takeSnapshot());
  QStringList shown;
  for (const SnapshotElement &e : snapshot.elements()) shown << e.toModelText();
  // Interactive elements come first, and the rest follow from top to bottom: y 0, then 105, then
  // 140. The numbers are given after dropping and sorting, so they have no gaps.
  EXPECT_EQ(shown, (QStringList{u"[1] button \"确定\" (100,100) 80x30"_s, u"[2] text \"标题\" (300,0) 200x40"_s,
                                u"[3] text \"取消\" (110,105) 60x20"_s, u"[4] text \"确 定\" (100,140) 60x20"_s}));
  EXPECT_EQ(snapshot.elements()[3].source, SnapshotSource::ocr);
  EXPECT_EQ(snapshot.windowTitle(), u"窗口"_s);
  EXPECT_EQ(snapshot.foregroundTitle(), u"窗口"_s);
  EXPECT_EQ(snapshot.visited(), 77);
  EXPECT_EQ(snapshot.total(), 4);
  EXPECT_FALSE(snapshot.truncated());
  EXPECT_EQ(snapshot.note(), std::nullopt);
}

TEST(DesktopSession, TheListShowsInteractiveElementsFirstAndAtMost160) {
  Fixture f;
  QVariantList elements{test::elementMap(u"说明"_s, 50020, 0, 0, 10, 10, false)};
  // Ten items fill a row, so item 10 starts the second row at (0, 40).
  for (int i = 199; i >= 0; --i)  // listed in reverse: the snapshot sorts by position
    elements << test::elementMap(u"项 %1"_s.arg(i), 50007, (i % 10) * 160, (i / 10) * 40, 150, 30);
  QVariantMap reply = test::okWith(u"elements"_s, elements);
  reply.insert(u"truncated"_s, false);
  f.host->reply(u"subtree"_s, reply);
  f.lines({test::lineMap(u"角落的字"_s, 1590, 890, 10, 10)});
  const DesktopSnapshot snapshot = test::await(f.session->takeSnapshot());
  // The text element 说明 shares the top left corner with item 0, yet it is sorted behind the 200
  // interactive items and falls past the limit.
  ASSERT_EQ(snapshot.elements().size(), 160);
  EXPECT_EQ(snapshot.elements().first().name, u"项 0"_s);
  EXPECT_EQ(snapshot.elements().first().ref, u"1"_s);
  EXPECT_EQ(snapshot.elements()[10].name, u"项 10"_s);
  EXPECT_EQ(snapshot.elements().last().name, u"项 159"_s);
  EXPECT_EQ(snapshot.elements().last().ref, u"160"_s);
  // 200 items, one text element and one recognised line. The total counts them before the cut to
  // 160.
  EXPECT_EQ(snapshot.total(), 202);
  // The list was cut, although the host reported a complete walk. The two flags must stay
  // separate.
  EXPECT_TRUE(snapshot.truncated());
  EXPECT_FALSE(snapshot.treeTruncated());
  EXPECT_TRUE(f.session->lastSnapshot()->elementOf(u"160"_s));
}

TEST(DesktopSession, AFailedCaptureOrWalkKeepsTheLastSnapshot) {
  Fixture f;
  f.tree({test::elementMap(u"确定"_s, 50000, 100, 100, 80, 30)});
  test::await(f.session->takeSnapshot());
  const auto before = f.session->lastSnapshot();
  f.host->reply(u"subtree"_s, QVariantMap{{u"status"_s, u"unavailable"_s}});
  EXPECT_EQ(failureOf(f.session->takeSnapshot()), u"这台电脑上开不了 UI Automation 遍历。"_s);
  f.host->reply(u"capture"_s, Reply::platformError(u"E_CAP"_s, u"截屏失败了。"_s));
  // The tree still answers unavailable at this point, so the message shows that a failed capture
  // is the error reported when both fail.
  EXPECT_EQ(failureOf(f.session->takeSnapshot()), u"截屏失败了。"_s);
  // Compares the pointer itself: the old snapshot is kept, not rebuilt.
  EXPECT_EQ(f.session->lastSnapshot(), before);
}

// --- Reference clicks ---

// A snapshot on a 3200 × 1800 screen (scale 2) with a button 取消 at screen
// (200, 200, 100, 40), an unnamed edit field and a text line from OCR.
struct ClickFixture : Fixture {
  ClickFixture() : Fixture(3200, 1800) {
    // In image pixels these become (100, 100, 50, 20) and (500, 100, 200, 20).
    tree({test::elementMap(u"取消"_s, 50000, 200, 200, 100, 40), test::elementMap(QString(), 50004, 1000, 200, 400, 40)});
    // The whole screen is read in two tiles; the line lies in the first.
    host->respond(u"ocr"_s, [](const QVariant &argument) {
      // Without this test the same line would come back for the second tile too, shifted by 1600,
      // and the snapshot would hold an extra element.
      if (argument.toMap().value(u"left"_s).toLongLong() != 0) return Reply::of(test::okWith(u"lines"_s, {}));
      return Reply::of(test::okWith(u"lines"_s, {test::lineMap(u"下一步"_s, 2000, 1000, 120, 30)}));
    });
    // A separate copy, which stays readable after the session has discarded its own snapshot.
    snapshot = std::make_shared<DesktopSnapshot>(test::await(session->takeSnapshot()));
    host->clearCalls();
    // Replaces the responder above, so later read-backs find no text unless a test scripts some.
    lines({});
  }
  // The button where the snapshot saw it, moved by dx screen pixels.
  void buttonMovedBy(qint64 dx, const QString &name = u"取消"_s) {
    // The control at the point comes first in the path and the window around it last.
    path({test::elementMap(name, 50000, 200 + dx, 200, 100, 40), test::elementMap(u"对话框"_s, 50032, 0, 0, 3200, 1800, false)});
  }
  QList<QByteArray> sent() const {
    QList<QByteArray> out;
    for (const auto &call : host->callsOf(u"send"_s)) out << call.argument.toByteArray();
    return out;
  }
  std::shared_ptr<DesktopSnapshot> snapshot;
};

TEST(DesktopSession, TheSnapshotUsedByTheClickTests) {
  // The tests below rely on these numbers and positions: 1 is the named button, 2 the unnamed
  // field, 3 the recognised line. If the order changes here, they would click something else.
  ClickFixture f;
  QStringList shown;
  for (const SnapshotElement &e : f.snapshot->elements()) shown << e.toModelText();
  EXPECT_EQ(shown, (QStringList{u"[1] button \"取消\" (100,100) 50x20"_s, u"[2] edit \"\" (500,100) 200x20"_s,
                                u"[3] text \"下一步\" (1000,500) 60x15"_s}));
}

TEST(DesktopSession, AReferenceClickToleratesEightPixelsOfMovement) {
  ClickFixture f;
  const auto snapshot = f.session->lastSnapshot();
  // The limit is inclusive and counted in screen pixels: 8 is accepted, and the next test shows
  // that 9 is not.
  f.buttonMovedBy(8);
  f.lines({test::lineMap(u"已关闭"_s, 0, 0, 60, 20)});
  const RefClickOutcome outcome = test::await(f.session->clickSnapshotRef(u"1"_s, {}));
  EXPECT_EQ(outcome.element.name, u"取消"_s);
  // The click follows the control to its new place: the old centre is 200 + 50 = 250, and 8 more
  // make 258.
  EXPECT_EQ(outcome.x, 258);
  EXPECT_EQ(outcome.y, 220);
  // An action result belongs to background clicks; an ordinary click leaves it empty.
  EXPECT_EQ(outcome.action, std::nullopt);
  EXPECT_EQ(outcome.readBack, u"点击后目标区域文字变成了「已关闭」。"_s);
  // The order matters: the control is looked up before the cursor moves, and the area is read
  // after the press and release. Looking up later could click a control that has already gone.
  EXPECT_EQ(f.host->methods(), (QStringList{u"elementAt"_s, u"setCursor"_s, u"send"_s, u"send"_s, u"ocr"_s}));
  // The lookup uses the old centre, the one point the snapshot knows.
  EXPECT_EQ(f.host->callsOf(u"elementAt"_s).first().argument.toMap(),
            (QVariantMap{{u"x"_s, i64(250)}, {u"y"_s, i64(220)}, {u"depth"_s, i64(6)}}));
  EXPECT_EQ(f.host->callsOf(u"setCursor"_s).first().argument.toMap(), (QVariantMap{{u"x"_s, i64(258)}, {u"y"_s, i64(220)}}));
  // The read-back looks at the button grown by 8 image pixels.
  EXPECT_EQ(f.ocrCalls(), (QList<QVariantMap>{region(184, 184, 132, 72)}));
  // A click that went through does not discard the snapshot, so further references stay usable.
  EXPECT_EQ(f.session->lastSnapshot(), snapshot);
}

TEST(DesktopSession, AReferenceMovedNinePixelsIsStaleAndForgetsTheSnapshot) {
  ClickFixture f;
  // Moved to the left, so the distance has to be taken without its sign.
  f.buttonMovedBy(-9);
  EXPECT_EQ(failureOf(f.session->clickSnapshotRef(u"1"_s, {})), u"快照已过期（控件移动了 9 像素）。请重新 snapshot 再点。"_s);
  EXPECT_EQ(f.session->lastSnapshot(), nullptr);
  EXPECT_EQ(f.host->countOf(u"send"_s), 0);
  // One stale reference discards the whole snapshot. The others now fail too, with the shorter
  // message that has no reason, because there is nothing left to compare with.
  for (const QString &ref : {u"1"_s, u"2"_s, u"3"_s})
    EXPECT_EQ(failureOf(f.session->clickSnapshotRef(ref, {})), u"快照已过期，请重新 snapshot。"_s);
  EXPECT_THROW(f.session->snapshotElement(u"2"_s), DesktopOperationError);
}

TEST(DesktopSession, ANamedControlReplacedByAnotherIsNotClicked) {
  // The place is unchanged in the cases that return a control, so position alone must not be
  // enough: for a named control both name and kind have to match.
  const struct {
    const char *name;
    QVariantList path;
  } cases[] = {
      {"another name in its place", {test::elementMap(u"删除"_s, 50000, 200, 200, 100, 40)}},
      {"another kind with the name", {test::elementMap(u"取消"_s, 50011, 200, 200, 100, 40)}},
      {"nothing named there", {test::elementMap(QString(), 50000, 200, 200, 100, 40)}},
      {"nothing at all", {}},
  };
  for (const auto &c : cases) {
    // Built anew for each case, since the failure discards the snapshot the next case needs.
    ClickFixture f;
    f.path(c.path);
    EXPECT_EQ(failureOf(f.session->clickSnapshotRef(u"1"_s, {})), u"快照已过期（控件已经找不到了）。请重新 snapshot 再点。"_s)
        << c.name;
    EXPECT_EQ(f.session->lastSnapshot(), nullptr) << c.name;
    EXPECT_EQ(f.host->countOf(u"send"_s), 0) << c.name;
  }
}

TEST(DesktopSession, AnUnnamedControlIsFoundAgainByTheFirstInteractiveElement) {
  ClickFixture f;
  // The large text element comes first but is not interactive, so the field behind it is chosen.
  // It moved by 3 and 2 pixels, within the limit, and its centre is 1003 + 200 = 1203 and 202 + 20
  // = 222.
  f.path({test::elementMap(QString(), 50020, 0, 0, 5000, 5000, false), test::elementMap(QString(), 50004, 1003, 202, 400, 40),
          test::elementMap(u"窗口"_s, 50032, 0, 0, 3200, 1800, true)});
  const RefClickOutcome outcome = test::await(f.session->clickSnapshotRef(u"2"_s, {}));
  EXPECT_EQ(outcome.x, 1203);
  EXPECT_EQ(outcome.y, 222);
  EXPECT_EQ(outcome.readBack, u"点击后目标区域没有认出字，看不出变没变；如果界面没反应，可能未生效。"_s);

  // Without an interactive element the first one counts.
  f.path({test::elementMap(QString(), 50020, 1000, 200, 400, 40, false)});
  // The stand-by is even of another kind than the snapshot's edit field: without a name the kind
  // is not compared.
  EXPECT_EQ(test::await(f.session->clickSnapshotRef(u"2"_s, {})).x, 1200);
}

TEST(DesktopSession, AnOcrReferenceIsFoundAgainByItsText) {
  ClickFixture f;
  // Read around (1000, 500, 60, 15) grown by 8: lines come back relative to
  // the screen region (1984, 984, 152, 62).
  f.host->respond(u"ocr"_s, [](const QVariant &) {
    // 上一步 differs from 下一步 in one of three units, which is over a quarter, so it is not taken for
    // the same text. Two matching lines remain, and the distance to the old centre (2060, 1015)
    // decides: the one at offset 30 is 14 pixels away in x, the one at offset 10 is 6.
    return Reply::of(test::okWith(u"lines"_s, {test::lineMap(u"上一步"_s, 0, 0, 120, 30), test::lineMap(u"下一步"_s, 30, 20, 120, 30),
                                                test::lineMap(u"下一步"_s, 10, 16, 120, 30)}));
  });
  const RefClickOutcome outcome = test::await(f.session->clickSnapshotRef(u"3"_s, {}));
  // The nearer line: centre (1984 + 10 + 60, 984 + 16 + 15) on the screen.
  EXPECT_EQ(outcome.x, 2054);
  // In image pixels the line is (997, 500, 60, 15). Its centre row loses the half pixel, and 507 *
  // 2 is 1014.
  EXPECT_EQ(outcome.y, 1014);

  f.host->respond(u"ocr"_s, [](const QVariant &) { return Reply::platformError(u"E_OCR"_s); });
  // An error while looking for the text counts as not found, so the caller sees a stale snapshot
  // and not the recognition error.
  EXPECT_EQ(failureOf(f.session->clickSnapshotRef(u"3"_s, {})), u"快照已过期（控件已经找不到了）。请重新 snapshot 再点。"_s);
}

TEST(DesktopSession, ABackgroundClickNotDeliveredMakesNoReadBack) {
  ClickFixture f;
  f.buttonMovedBy(0);
  f.host->reply(u"invokeAt"_s, QVariantMap{{u"status"_s, u"noTarget"_s}});
  const RefClickOutcome outcome =
      test::await(f.session->clickSnapshotRef(u"1"_s, {.allowFallback = false, .background = true}));
  ASSERT_TRUE(outcome.action);
  EXPECT_FALSE(outcome.action->ok);
  EXPECT_EQ(outcome.readBack, QString());
  // The cursor is not moved and no input is sent; nor is the area read, since nothing was clicked.
  EXPECT_EQ(f.host->methods(), (QStringList{u"elementAt"_s, u"invokeAt"_s}));
  EXPECT_EQ(f.host->callsOf(u"invokeAt"_s).first().argument.toMap(),
            (QVariantMap{{u"x"_s, i64(250)}, {u"y"_s, i64(220)}, {u"fallback"_s, false}}));

  f.host->reply(u"invokeAt"_s, QVariantMap{{u"status"_s, u"ok"_s}, {u"route"_s, u"uia"_s}, {u"name"_s, u"取消"_s}});
  f.lines({test::lineMap(u"取 消"_s, 0, 0, 60, 20)});
  const RefClickOutcome delivered = test::await(f.session->clickSnapshotRef(u"1"_s, {.background = true}));
  // The route and the name come from the host's reply, and the name is put in corner brackets.
  EXPECT_EQ(delivered.action, (DesktopActionResult{true, DesktopInputRoute::uia, u"「取消」"_s}));
  // 取 消 counts as unchanged because the comparison ignores blanks, but the message quotes the text
  // as it was recognised.
  EXPECT_EQ(delivered.readBack, u"点击后目标区域无变化，可能未生效（认出来的字还是「取 消」）。"_s);
}

TEST(DesktopSession, ReadBackTextsAreShortAndReportFailures) {
  ClickFixture f;
  f.buttonMovedBy(0);
  // The blank line is skipped. The others join with a space to 20 + 1 + 30 = 51 units, of which 40
  // are shown: 20, the space and 19 more, followed by the ellipsis.
  const QString fifty = QString(25, u'字') + QString(25, u'a');
  f.lines({test::lineMap(u"  "_s, 0, 0, 5, 5), test::lineMap(fifty.left(20), 0, 0, 5, 5), test::lineMap(fifty.mid(20), 0, 9, 5, 5)});
  EXPECT_EQ(test::await(f.session->clickSnapshotRef(u"1"_s, {})).readBack,
            u"点击后目标区域文字变成了「"_s + fifty.left(20) + u" "_s + fifty.mid(20, 19) + u"…」。"_s);

  f.host->reply(u"ocr"_s, QVariantMap{{u"status"_s, u"unavailable"_s}});
  // The click has already happened when the read-back fails, so the failure goes into the text and
  // is not thrown.
  EXPECT_EQ(test::await(f.session->clickSnapshotRef(u"1"_s, {})).readBack,
            u"回读这块区域失败了（这台电脑上认不了字。），看不出点没点生效。"_s);
}

TEST(DesktopSession, ClicksSendOneBatchPerPressAndRelease) {
  Fixture f;
  test::await(f.session->click(10, 20, InputMouseButton::right, 2));
  // The cursor is placed once for both clicks. The four sends alternate between press and release,
  // so a double click is two full clicks.
  EXPECT_EQ(f.host->methods(), (QStringList{u"screenRect"_s, u"setCursor"_s, u"send"_s, u"send"_s, u"send"_s, u"send"_s}));
  QList<QByteArray> sent;
  for (const auto &call : f.host->callsOf(u"send"_s)) sent << call.argument.toByteArray();
  const QByteArray down = InputBytes::mouseButton(InputMouseButton::right, true);
  const QByteArray up = InputBytes::mouseButton(InputMouseButton::right, false);
  EXPECT_EQ(sent, (QList<QByteArray>{down, up, down, up}));

  f.host->clearCalls();
  // A count of 0 moves the cursor and presses nothing.
  test::await(f.session->click(10, 20, InputMouseButton::left, 0));
  EXPECT_EQ(f.host->methods(), (QStringList{u"screenRect"_s, u"setCursor"_s}));

  f.host->reply(u"setCursor"_s, QVariant(false));
  // A refused cursor move must stop the click, or the button would be pressed wherever the cursor
  // happens to be.
  EXPECT_EQ(failureOf(f.session->click(10, 20)), u"光标挪不过去（10, 20）。"_s);
}

TEST(DesktopSession, ScrollTypeAndPress) {
  Fixture f;
  // Without a position the wheel turns where the cursor is, so no rectangle or cursor call is
  // needed.
  test::await(f.session->scroll(-3));
  EXPECT_EQ(f.host->methods(), (QStringList{u"send"_s}));
  test::await(f.session->scroll(2, 5, 6));
  // Calls were not cleared in between, so the first send is still at the front of the list.
  EXPECT_EQ(f.host->methods(), (QStringList{u"send"_s, u"screenRect"_s, u"setCursor"_s, u"send"_s}));
  EXPECT_EQ(f.host->calls().last().argument.toByteArray(), InputBytes::mouseWheel(2));

  f.host->clearCalls();
  EXPECT_EQ(test::await(f.session->typeText(u"你好"_s)), 1);
  EXPECT_EQ(f.host->calls().last().argument.toByteArray(), InputBytes::text(u"你好"_s));
  EXPECT_EQ(test::await(f.session->press(u"ctrl+s"_s)), 1);
  // ctrl and s become the key codes 17 and 83, in the order written.
  EXPECT_EQ(f.host->calls().last().argument.toByteArray(), InputBytes::combo({17, 83}));
  EXPECT_THROW(test::await(f.session->press(u"ctrl+plus"_s)), DesktopFormatError);
  // The count stays at the two earlier sends: an unknown key name is refused before input goes
  // out.
  EXPECT_EQ(f.host->countOf(u"send"_s), 2);
}

TEST(DesktopSession, ElementsAtComeBackInImagePixels) {
  Fixture f(3200, 1800, 100, 0);
  f.path({test::elementMap(u"a"_s, 50000, 300, 200, 100, 40)});
  // Without a shot: relative to the screen's corner.
  EXPECT_EQ(test::await(f.session->elementsAt(10, 10, 3)).first().rect, (ScreenRect{200, 200, 100, 40}));
  test::await(f.session->shoot());
  // The host's rectangle is unchanged, but now (300 - 100) / 2 is 100 and the size is halved.
  EXPECT_EQ(test::await(f.session->elementsAt(10, 10, 3)).first().rect, (ScreenRect{100, 100, 50, 20}));
  // The point is converted the other way: 100 + 10 * 2 is 120, and 10 * 2 is 20.
  EXPECT_EQ(f.host->calls().last().argument.toMap(), (QVariantMap{{u"x"_s, i64(120)}, {u"y"_s, i64(20)}, {u"depth"_s, i64(3)}}));
}

TEST(DesktopSession, CropAroundTheTopLeftCorner) {
  Fixture f(3200, 1800, 100, 50);
  // The point is in screen pixels. A crop reaches 200 to each side and 150 up and down; here the
  // left and upper parts lie outside the screen, which leaves 200 by 150.
  const std::optional<DesktopScreenshot> crop = test::await(f.session->cropAround(100, 50));
  ASSERT_TRUE(crop);
  EXPECT_EQ(crop->rect, (ScreenRect{100, 50, 200, 150}));
  const QImage image = QImage::fromData(crop->jpeg, "JPEG");
  // The crop is cut from the captured image at scale 2, so 200 by 150 screen pixels give 100 by
  // 75.
  EXPECT_EQ(image.size(), QSize(100, 75));
  EXPECT_EQ(crop->imageWidth, 100);
  EXPECT_EQ(crop->imageHeight, 75);
  EXPECT_EQ(f.host->countOf(u"capture"_s), 1);

  const std::optional<DesktopScreenshot> middle = test::await(f.session->cropAround(1700, 950));
  ASSERT_TRUE(middle);
  EXPECT_EQ(middle->rect, (ScreenRect{1500, 800, 400, 300}));
  // The crop would start at 3600 - 200 = 3400, beyond the screen's right edge at 3300.
  EXPECT_EQ(test::await(f.session->cropAround(3600, 950)), std::nullopt);  // far right of the screen
}

TEST(DesktopSession, DescribingReferencesForApproval) {
  ClickFixture f;
  EXPECT_EQ(f.session->describeSnapshotRef(u"[#1]"_s), u"[1]「取消」"_s);
  // An element without a name is described by its kind.
  EXPECT_EQ(f.session->describeSnapshotRef(u"2"_s), u"[2] edit"_s);
  // Malformed and unknown references give nullopt here, where clicking by reference reports an
  // error.
  EXPECT_EQ(f.session->describeSnapshotRef(u"1x"_s), std::nullopt);
  EXPECT_EQ(f.session->describeSnapshotRef(u"9"_s), std::nullopt);
  EXPECT_EQ(f.session->snapshotElement(u"3"_s).name, u"下一步"_s);
  // Shares the host but has taken no snapshot: references belong to a session, not to the channel.
  const DesktopSession fresh(std::make_shared<WindowsDesktopDriver>(f.host));
  EXPECT_EQ(fresh.describeSnapshotRef(u"1"_s), std::nullopt);
}

}  // namespace
}  // namespace q7
