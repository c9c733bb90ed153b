// The chat screen's side views in a window: the workflow overlay over the
// chat's own workflow tracker, the workbench's tabs, and the file pane over
// real files (text, pictures, missing ones) read and decoded on a worker.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include "app/ui_engine.h"
#include "core/platform/desktop_appearance.h"
#include "core/platform/process_spawner.h"
#include "core/todo/todo_list.h"
#include "core/util/clock.h"
#include "design/theme.h"
#include "providers/qml_registration.h"
#include "providers/chat_provider.h"
#include "shell/find_item.h"
#include "support/value_rows.h"
#include "support/wait.h"
#include "providers/file_pane_state.h"
#include "widgets/workflow_graph.h"

namespace q7::ui {
namespace {

using namespace Qt::StringLiterals;
using test::pumpUntil;

// Each test loads one QML item into a real window, under a theme and a clock the fixture owns.
// load() replaces the item, find(), text() and shown() look into it by object name, and TearDown()
// takes everything apart in a fixed order while the window and the engine still live.
class SidePanes : public ::testing::Test {
 protected:
  // The pane and the picker are state objects of "Q7.State".
  static void SetUpTestSuite() { registerStateQmlTypes(); }

 protected:
  // The theme installed before is remembered so TearDown() can put it back. The fixture's theme
  // holds the address of `appearance`, which is how a test switches motion off and on halfway
  // through with appearance.set().
  void SetUp() override {
    previous = Theme::instance();
    appearance.set(false, true);
    theme = std::make_unique<Theme>(&appearance);
    Theme::install(theme.get());
    prepareEngine(engine);
  }
  // The order matters: the item goes first, then its textures and pending deletions, then the
  // cached components. The previous theme comes back last, while the fixture's own theme is still
  // alive, because members are destroyed only after TearDown() returns.
  void TearDown() override {
    view.reset();
    // A frame without the views lets the renderer free their textures
    // while the window and the engine still exist.
    window.grabWindow();
    // Deferred deletions are asked for by type because a plain processEvents() outside a running
    // event loop does not deliver them. Several rounds are made since deleting one object can post
    // the deletion of another.
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents();
    }
    window.releaseResources();
    engine.trimComponentCache();
    QCoreApplication::processEvents();
    Theme::install(previous);
  }
  // Returns a pointer the fixture keeps owning; a later load() or view.reset() ends it. The checks
  // are EXPECT because ASSERT needs a void function, so a failed load returns null explicitly. The
  // URL only names the document: its content is the string given here.
  QQuickItem *load(const QString &qml, QSize size = {420, 700}) {
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Q7\n" + qml.toUtf8(), QUrl(u"file:///pane.qml"_s));
    view.reset(qobject_cast<QQuickItem *>(component.create()));
    EXPECT_TRUE(view) << component.errorString().toStdString();
    if (!view) return nullptr;
    // This sets the visual parent only; ownership stays with `view`, so the window does not delete
    // the item a second time.
    view->setParentItem(window.contentItem());
    window.resize(size);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    return view.get();
  }
  QQuickItem *find(const QString &name) const { return test::findItem(view.get(), name); }
  // A missing item fails the test but yields an empty string, so the test runs on instead of
  // crashing.
  QString text(const QString &name) const {
    QQuickItem *item = find(name);
    EXPECT_TRUE(item) << name.toStdString();
    return item ? item->property("text").toString() : QString();
  }
  // False both for an item that does not exist and for one hidden by itself or by an ancestor. A
  // test that must tell these apart compares find() with nullptr.
  bool shown(const QString &name) const {
    QQuickItem *item = find(name);
    return item && item->isVisible();
  }
  void tap(QQuickItem *item) {
    ASSERT_TRUE(item);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
  }

  // The start is in microseconds since the epoch, while advance() takes milliseconds:
  // advance(7'000) is seven seconds.
  ManualClock clock{1'700'000'000'000'000LL};
  // Declared after `clock` so that it is destroyed first and never refers to a clock that is gone.
  ScopedClock scoped{clock};
  FixedDesktopAppearance appearance;
  std::unique_ptr<Theme> theme;
  Theme *previous = nullptr;
  QQuickWindow window;
  QQmlEngine engine;
  // Declared last, so even without TearDown() it would be destroyed before the engine and the
  // window it depends on.
  std::unique_ptr<QQuickItem> view;
};

// ---- workflow overlay ----

class Overlay : public SidePanes {
 protected:
  // Tells the overlay by hand that the tracker has moved, so a test decides how many tracker
  // events arrive as one update.
  void notify() { Q_EMIT workflow.changed(); }
  // With zero items the list stays empty and the goal reaches the tracker alone, which is the run
  // without a checklist. Ends with notify(), so the overlay has seen the run when this returns.
  void startRun(int todoItems, const QString &goal = u"整理下载目录"_s) {
    TodoList todos;
    QList<TodoItem> items;
    for (int i = 0; i < todoItems; ++i) items.append({u"第 "_s + QString::number(i) + u" 步"_s, TodoStatus::pending});
    if (todoItems > 0) todos.replace(items, goal);
    tracker.start(goal, todos);
    notify();
  }
  // Does not notify, so several starts can be gathered into one update; call notify() afterwards.
  void toolStarted(const char *name) {
    tracker.onEvent(ToolCallStarted{ToolCall{u"c"_s, QString::fromLatin1(name), Json::object()}});
  }
  QObject *state() const { return view->property("overlayState").value<QObject *>(); }
  WorkflowGraph *graph() const { return qobject_cast<WorkflowGraph *>(find(u"workflowGraph"_s)); }
  // Call only after load() has made the overlay, since the graph is used without a null check.
  bool spinning() const { return find(u"workflowGraph"_s)->property("spinning").toBool(); }

  // Must come before `workflow`, which holds its address. Both are destroyed before the base
  // class's members, so it is the view.reset() in TearDown() that keeps the QML item from
  // outliving them.
  WorkflowTracker tracker{&clock};
  WorkflowView workflow{&tracker, nullptr};
};

// Follows one run from the empty overlay to its disappearance. Visibility after the end is
// measured on the manual clock, so the real waits in between do not use up the six seconds.
TEST_F(Overlay, ARunOpensTurnsFlashesAndLeavesSixSecondsAfterItsEnd) {
  QQuickItem *overlay = load(u"WorkflowOverlay { }"_s);
  overlay->setProperty("workflow", QVariant::fromValue<QObject *>(&workflow));
  EXPECT_FALSE(overlay->isVisible());
  EXPECT_EQ(overlay->width(), 0) << "before the first run it takes no space";

  // Three pending items give the checklist figure 0/3: none done of three.
  startRun(3);
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_TRUE(state()->property("expanded").toBool()) << "a run with a checklist opens the card";
  EXPECT_TRUE(spinning());
  EXPECT_EQ(text(u"workflowStatus"_s), u"正在干活"_s);
  EXPECT_EQ(find(u"stat1"_s)->property("text").toString(), u"0/3"_s);
  EXPECT_DOUBLE_EQ(graph()->flash(), 1.0) << "at rest until a call starts";

  // Two starts before a single notify() reach the overlay together: one flash, the later name in
  // the footer, and 0/2 for two calls begun and none finished.
  toolStarted("read_file");
  toolStarted("list_dir");
  notify();
  EXPECT_EQ(state()->property("flashes").toInt(), 1) << "calls that start together flash once";
  EXPECT_LT(graph()->flash(), 1.0) << "the flash plays";
  EXPECT_EQ(text(u"workflowFooter"_s), u"list_dir"_s);
  EXPECT_EQ(find(u"stat0"_s)->property("text").toString(), u"0/2"_s);

  // The clock moves before finish(), so the run's length is exactly 7'000 ms, shown as 7s.
  clock.advance(7'000);
  tracker.finish(u"未完成"_s);
  notify();
  EXPECT_FALSE(spinning()) << "no run, no turning";
  EXPECT_EQ(text(u"workflowStatus"_s), u"未完成"_s);
  EXPECT_EQ(text(u"workflowFooter"_s), u"整理下载目录"_s);
  EXPECT_EQ(text(u"workflowElapsed"_s), u"7s"_s);
  EXPECT_EQ(find(u"footIcon"_s)->property("color").value<QColor>(), theme->colors().warning);
  EXPECT_EQ(graph()->states().at(3), u"attention"_s) << "the verify station asks for a look";

  // Once the flash is over an idle card paints nothing more.
  ASSERT_TRUE(pumpUntil([&] { return graph()->flash() == 1.0; }));
  // Gives a frame already under way time to paint before the count is taken; otherwise it would be
  // counted as painting at rest.
  QTest::qWait(50);
  const int paints = graph()->paints();
  QTest::qWait(200);
  EXPECT_EQ(graph()->paints(), paints);

  // Checks both sides of the limit: at 5'999 ms after the end the overlay still shows, and one
  // more millisecond makes 6'000 and hides it.
  clock.advance(5'999);
  EXPECT_TRUE(overlay->isVisible());
  clock.advance(1);
  EXPECT_FALSE(overlay->isVisible());
  EXPECT_FALSE(state()->property("expanded").toBool());
}

// Covers the run without a checklist, then the same steps with motion off and on again. The
// counters still move without motion; only the scale, the flash and the turning stay at rest.
TEST_F(Overlay, WithoutMotionNothingSwellsTurnsOrFlashes) {
  QQuickItem *overlay = load(u"WorkflowOverlay { }"_s);
  overlay->setProperty("workflow", QVariant::fromValue<QObject *>(&workflow));
  startRun(0);
  tracker.finish(u"完成"_s);
  notify();
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_FALSE(state()->property("expanded").toBool()) << "no checklist: the orb";
  EXPECT_EQ(text(u"workflowFooter"_s), u"整理下载目录"_s);

  appearance.set(false, false);
  // The first run found no orb on screen and added no beat, so this second one brings the count to
  // 1.
  startRun(0);
  EXPECT_EQ(state()->property("beats").toInt(), 1) << "the orb on screen sees a new run";
  EXPECT_DOUBLE_EQ(find(u"workflowOrb"_s)->scale(), 1.0) << "but does not swell";
  // Opened by hand, because a run without a checklist leaves the card closed. Both opacities are
  // read at once with no waiting, so any fade would fail here.
  state()->setProperty("expanded", true);
  EXPECT_DOUBLE_EQ(find(u"workflowCard"_s)->opacity(), 1.0) << "the switch is instant";
  EXPECT_DOUBLE_EQ(find(u"workflowOrb"_s)->opacity(), 0.0);
  EXPECT_FALSE(spinning());
  toolStarted("run_command");
  notify();
  EXPECT_DOUBLE_EQ(graph()->flash(), 1.0) << "no flash";

  // With motion back, a run starting under a shown orb swells it.
  appearance.set(false, true);
  state()->setProperty("expanded", false);
  // An empty closing word still leaves the goal in the footer.
  tracker.finish(QString());
  notify();
  EXPECT_EQ(text(u"workflowFooter"_s), u"整理下载目录"_s);
  startRun(0);
  EXPECT_EQ(state()->property("beats").toInt(), 2);
  // The scale is polled because the swell plays over frames, whereas the beat count above is right
  // as soon as the run starts.
  EXPECT_TRUE(pumpUntil([&] { return find(u"workflowOrb"_s)->scale() > 1.0; })) << "one swell";
}

// ---- workbench ----

TEST_F(SidePanes, TheWorkbenchTabsReadTheirInputs) {
  QQuickItem *pane = load(u"WorkbenchPane { height: 700 }"_s);
  // An attachment lists its name and no path line.
  ValueListModel files;
  files.setRows(test::valueRows(
      {QVariantMap{{u"path"_s, u""_s}, {u"name"_s, u"需求说明.md"_s}, {u"kind"_s, u"markdown"_s}},
       QVariantMap{{u"path"_s, u"/home/me/notes.md"_s}, {u"name"_s, u"notes.md"_s}, {u"kind"_s, u"markdown"_s}}}));
  pane->setProperty("files", QVariant::fromValue(&files));
  ASSERT_TRUE(pumpUntil([&] { return find(u"filesCaption"_s) != nullptr; }));
  EXPECT_EQ(text(u"filesCaption"_s), u"这段对话的文件 · 2"_s);
  QList<QQuickItem *> paths;
  // Both rows use the same object name and find() returns a single item, so the tree is walked
  // here to collect them all. It is a std::function because a lambda held in `auto` could not call
  // itself by name.
  std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
    if (item->objectName() == u"filePath"_s) paths << item;
    for (QQuickItem *child : item->childItems()) walk(child);
  };
  walk(pane);
  ASSERT_EQ(paths.size(), 2);
  // The two booleans add up to 1 only if exactly one line is visible, whichever row the walk met
  // first.
  EXPECT_EQ(paths[0]->isVisible() + paths[1]->isVisible(), 1) << "only the written file has a path line";

  // No checklist and no run: the tasks tab's empty text; a checklist with
  // no goal: "（这次任务）".
  WorkflowTracker tracker(&clock);
  WorkflowView workflow(&tracker, nullptr);
  pane->setProperty("workflow", QVariant::fromValue<QObject *>(&workflow));
  pane->setProperty("tab", u"tasks"_s);
  EXPECT_EQ(text(u"emptyText"_s), u"这一轮还没有任务清单。让它干一件需要多步的事，这里会长出来。"_s);
  EXPECT_TRUE(shown(u"emptyText"_s));
  ValueListModel todos;
  // One of the two items is completed, hence 1/2 in the caption below.
  todos.setRows(test::valueRows({QVariantMap{{u"content"_s, u"列目录"_s}, {u"status"_s, u"completed"_s}},
                                 QVariantMap{{u"content"_s, u"写笔记"_s}, {u"status"_s, u"in_progress"_s}}}));
  pane->setProperty("todos", QVariant::fromValue(&todos));
  EXPECT_FALSE(shown(u"emptyText"_s));
  EXPECT_EQ(text(u"tasksGoal"_s), u"（这次任务）"_s);
  EXPECT_EQ(text(u"todoCaption"_s), u"清单 1/2"_s);

  // A call still running; then one whose result is empty.
  pane->setProperty("tab", u"tools"_s);
  // While the call runs the map has no `content` or `ok` at all; the finished case further down
  // has an empty `content`, which reads as an empty result rather than none.
  QVariantMap trace{{u"label"_s, u"跑命令"_s}, {u"arguments"_s, u"{\"command\":\"ls\"}"_s}, {u"finished"_s, false}};
  pane->setProperty("trace", trace);
  EXPECT_EQ(text(u"toolStatus"_s), u"还在跑"_s);
  EXPECT_TRUE(shown(u"noResult"_s));
  EXPECT_FALSE(shown(u"copy-结果"_s)) << "nothing to copy yet";
  EXPECT_TRUE(shown(u"copy-参数"_s));
  // The pane received a copy of the map, so these changes reach it only when the property is set
  // again below.
  trace.insert(u"finished"_s, true);
  trace.insert(u"ok"_s, true);
  trace.insert(u"content"_s, u""_s);
  // Milliseconds: 1500 is shown as 1.5 seconds.
  trace.insert(u"elapsedMs"_s, 1500);
  pane->setProperty("trace", trace);
  EXPECT_EQ(text(u"toolStatus"_s), u"成功"_s);
  EXPECT_EQ(text(u"toolElapsed"_s), u"1.5 秒"_s);
  EXPECT_EQ(test::findItem(find(u"resultBox"_s), u"codeText"_s)->property("text").toString(), u"（空）"_s);
  EXPECT_FALSE(shown(u"imageNote"_s));
  // The call stays finished; turning `ok` alone to false changes the status word and gives the
  // title the danger colour.
  trace.insert(u"ok"_s, false);
  trace.insert(u"imageCount"_s, 2);
  trace.insert(u"hookNotes"_s, QStringList{u"格式检查没过"_s});
  pane->setProperty("trace", trace);
  EXPECT_EQ(text(u"toolStatus"_s), u"失败"_s);
  EXPECT_EQ(find(u"toolTitle"_s)->property("color").value<QColor>(), theme->colors().danger);
  EXPECT_EQ(text(u"imageNote"_s), u"这次带了 2 张图，在对话里看。"_s);
}

// ---- file pane ----

class FilePane : public SidePanes {
 protected:
  // The bytes are on disk when this returns, since the QFile flushes and closes as it leaves
  // scope. The directory and its files go with the fixture.
  QString write(const QString &name, const QByteArray &bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }
  // Describes a file by path, name and kind only. The attachment maps in the tests below carry
  // their text and size as well, with an empty path.
  static QVariantMap onDisk(const QString &path, const char *kind) {
    return {{u"path"_s, path}, {u"name"_s, QFileInfo(path).fileName()}, {u"kind"_s, QString::fromLatin1(kind)}};
  }
  // A PNG padded to exactly `size` bytes (readers stop at its end).
  static QByteArray pictureOf(qint64 size) {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(200, 120, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // Added after the PNG is complete, so the decoder sees an ordinary 64 by 48 picture while the
    // file's size is chosen freely. `size` has to be at least the encoded length, or no padding is
    // added.
    bytes.append(QByteArray(size - bytes.size(), '\0'));
    return bytes;
  }
  // Polling this right after setting `file` relies on `loading` being true by then; a flag raised
  // later would let the poll pass on the previous file.
  bool loaded(QObject *state) const { return !state->property("loading").toBool(); }

  QTemporaryDir dir;
};

// One file over the limit and one exactly at it. The limit is 256 × 1024 = 262'144 bytes, and the
// text is plain ASCII, so bytes and characters count the same.
TEST_F(FilePane, LongTextIsCutAtTheLimitAndShownInPieces) {
  QByteArray long300k;
  while (long300k.size() < 300'000) long300k += "0123456789 abcdefghij line of the log\n";
  // The line is 38 bytes long, so the loop stops at 300'010 and this trims it to a round size. The
  // header then reads 293 KB, from 300'000 / 1024 = 292.97.
  long300k.truncate(300'000);
  const QString longPath = write(u"build.log"_s, long300k);
  // The limit itself is still allowed: this file must load without the truncated mark.
  const QString exactPath = write(u"exact.txt"_s, long300k.left(262'144));

  QQuickItem *pane = load(u"FilePane { height: 700 }"_s);
  auto *state = pane->property("paneState").value<QObject *>();
  pane->setProperty("file", onDisk(longPath, "text"));
  ASSERT_TRUE(pumpUntil([&] { return loaded(state); }));
  const QStringList pieces = state->property("chunks").toStringList();
  EXPECT_GT(pieces.size(), 50);
  // Each piece ends where its line ends; the last line of the cut is whole.
  EXPECT_EQ(pieces.join(u'\n'), QString::fromLatin1(long300k.left(262'144)));
  EXPECT_TRUE(state->property("truncated").toBool());
  ASSERT_TRUE(pumpUntil([&] { return shown(u"truncatedNote"_s); }));
  EXPECT_EQ(text(u"truncatedNote"_s), u"文件太长，这里只显示前面 256 KB。"_s);
  EXPECT_TRUE(text(u"fileMeta"_s).startsWith(u"293 KB · "_s)) << text(u"fileMeta"_s).toStdString();
  // Only the pieces near the view are laid out.
  auto *list = find(u"textPieces"_s);
  ASSERT_TRUE(list);
  EXPECT_LT(list->property("contentItem").value<QQuickItem *>()->childItems().size(), pieces.size());

  pane->setProperty("file", onDisk(exactPath, "text"));
  ASSERT_TRUE(pumpUntil([&] { return loaded(state); }));
  EXPECT_FALSE(state->property("truncated").toBool());
  EXPECT_FALSE(shown(u"truncatedNote"_s));
}

// Three files: exactly 8 MiB, one byte more, and bytes that are no picture. Each takes a different
// way out: the picture, the size message, or the broken picture note.
TEST_F(FilePane, PicturesUpToEightMebibytesDecodeOffTheWindowsThread) {
  const QString fits = write(u"fits.png"_s, pictureOf(8 * 1024 * 1024));
  const QString over = write(u"over.png"_s, pictureOf(8 * 1024 * 1024 + 1));
  const QString broken = write(u"broken.png"_s, QByteArray("not a picture at all"));

  QQuickItem *pane = load(u"FilePane { height: 700 }"_s);
  auto *state = pane->property("paneState").value<QObject *>();
  pane->setProperty("file", onDisk(fits, "image"));
  ASSERT_TRUE(pumpUntil([&] { return loaded(state); }));
  EXPECT_EQ(state->property("message").toString(), QString());
  ASSERT_TRUE(pumpUntil([&] {
    QQuickItem *picture = find(u"filePicture"_s);
    // 1 is Ready in the status values of QML's Image. The picture item may not exist yet, so it is
    // checked first.
    return picture && picture->property("status").toInt() == 1;
  }));
  // The picture's own size shows that the padding after the PNG's end did no harm.
  EXPECT_EQ(find(u"filePicture"_s)->property("sourceSize").toSize(), QSize(64, 48));

  pane->setProperty("file", onDisk(over, "image"));
  ASSERT_TRUE(pumpUntil([&] { return loaded(state); }));
  // One byte over the limit still rounds to 8.0 MB in the message.
  EXPECT_EQ(state->property("message").toString(), u"这张图 8.0 MB，太大了，这里加载不动。用系统程序打开吧。"_s);
  // The picture item is gone, not just hidden.
  EXPECT_EQ(find(u"filePicture"_s), nullptr);
  EXPECT_TRUE(shown(u"retryFile"_s));

  pane->setProperty("file", onDisk(broken, "image"));
  ASSERT_TRUE(pumpUntil([&] { return loaded(state); }));
  // Loading ends without trouble for these 20 bytes; it is the decoding that fails, so this has a
  // note of its own, polled apart from `loading`.
  ASSERT_TRUE(pumpUntil([&] { return shown(u"brokenImage"_s); }));
  EXPECT_EQ(text(u"fileMeta"_s), u"20 B · "_s + QFileInfo(broken).lastModified().toString(u"HH:mm"_s) + u" 改过"_s)
      << "the header keeps the size";
  // Dropped ahead of TearDown() so the count can be watched; find(), text() and shown() must not
  // be used after this. The count is polled because the release may come later than the reset.
  view.reset();
  window.grabWindow();
  EXPECT_TRUE(pumpUntil([] { return DecodedImages::count() == 0; })) << "no picture outlives its pane";
}

// The second file is set without waiting for the first, so the large picture's result may arrive
// after the small text's. Only the file set last may decide what the pane shows.
TEST_F(FilePane, SwitchingWhileLoadingEndsWithTheLastFile) {
  const QString slow = write(u"slow.png"_s, pictureOf(8 * 1024 * 1024));
  const QString quick = write(u"quick.txt"_s, "第二个文件\n");
  QQuickItem *pane = load(u"FilePane { height: 700 }"_s);
  auto *state = pane->property("paneState").value<QObject *>();
  pane->setProperty("file", onDisk(slow, "image"));
  pane->setProperty("file", onDisk(quick, "text"));
  ASSERT_TRUE(pumpUntil([&] { return loaded(state); }));
  EXPECT_EQ(state->property("kind").toString(), u"text"_s);
  // Let the first load land too: it must change nothing.
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
  EXPECT_EQ(state->property("kind").toString(), u"text"_s);
  // The closing newline of the file makes no extra empty piece.
  EXPECT_EQ(state->property("chunks").toStringList(), QStringList{u"第二个文件"_s});
  EXPECT_EQ(text(u"fileTitle"_s), u"quick.txt"_s);
  // The late picture was dropped, not kept unseen.
  EXPECT_EQ(DecodedImages::count(), 0);
}

// What the pane hands to the desktop's opener.
class RecordingSpawner final : public ProcessSpawner {
 public:
  // Opening a file must go through startDetached(), so a request for an attached child fails
  // loudly.
  std::shared_ptr<ChildProcess> start(const SpawnRequest &) override { throw SpawnError(u"no children here"_s); }
  // The request is recorded before the failure is raised, so failed attempts count too. A null
  // process stands for success: the test expects an empty failure text from it.
  std::shared_ptr<DetachedProcess> startDetached(const SpawnRequest &request) override {
    requests.append(request);
    if (fail) throw SpawnError(u"No such file or directory"_s);
    return nullptr;
  }
  QList<SpawnRequest> requests;
  bool fail = false;
};

// Walks through attachments, a written document, a failing opener, a deleted file and paths that
// are not local. The spawner is set on the class, not on one pane, so the last line takes it back.
TEST_F(FilePane, MissingFilesAttachmentsAndTheDesktopOpener) {
  auto spawner = std::make_shared<RecordingSpawner>();
  FilePaneState::useSpawner(spawner);
  const QString gone = write(u"report.pdf"_s, "%PDF-1.4");
  QQuickItem *pane = load(u"FilePane { height: 700 }"_s);
  auto *state = pane->property("paneState").value<QObject *>();

  // An attachment: no path, its own text and size at once, no opener.
  pane->setProperty("file", QVariantMap{{u"path"_s, u""_s}, {u"name"_s, u"需求.txt"_s}, {u"kind"_s, u"text"_s},
                                        {u"text"_s, u"第一行\n第二行"_s}, {u"sizeBytes"_s, 5320}});
  ASSERT_TRUE(pumpUntil([&] { return loaded(state); }));
  EXPECT_EQ(state->property("chunks").toStringList(), QStringList{u"第一行\n第二行"_s});
  EXPECT_EQ(text(u"fileMeta"_s), u"5 KB"_s);
  EXPECT_FALSE(shown(u"copyPath"_s));
  pane->setProperty("file", QVariantMap{{u"path"_s, u""_s}, {u"name"_s, u"blob.bin"_s}, {u"kind"_s, u"binary"_s},
                                        {u"text"_s, u""_s}, {u"sizeBytes"_s, 10}});
  ASSERT_TRUE(pumpUntil([&] { return loaded(state) && shown(u"binaryTitle"_s); }));
  EXPECT_EQ(text(u"binaryTitle"_s), u"这是个二进制文件"_s);
  EXPECT_EQ(text(u"binaryHint"_s), u"在手机上打不开，去电脑上看吧。"_s);
  EXPECT_FALSE(shown(u"openSystem"_s));

  // A written document opens with the desktop's program: the path alone.
  pane->setProperty("file", onDisk(gone, "document"));
  ASSERT_TRUE(pumpUntil([&] { return loaded(state) && shown(u"openSystem"_s); }));
  EXPECT_EQ(text(u"binaryTitle"_s), u"这个格式这里画不出来"_s);
  // An empty answer means success, so waiting needs a word of its own. Each answer is awaited
  // before the variable is used again, since the continuation writes to it by reference.
  QString answer = u"pending"_s;
  auto *paneState = qobject_cast<FilePaneState *>(state);
  paneState->openWithSystemAsync().then([&](QString failure) { answer = failure; });
  ASSERT_TRUE(pumpUntil([&] { return answer != u"pending"_s; }));
  EXPECT_EQ(answer, QString());
  ASSERT_EQ(spawner->requests.size(), 1);
  EXPECT_EQ(spawner->requests[0].program, u"xdg-open"_s);
  EXPECT_EQ(spawner->requests[0].arguments, QStringList{gone});

  // From here each launch throws, and the pane must turn the error's text into its answer, behind
  // its own prefix.
  spawner->fail = true;
  answer = u"pending"_s;
  paneState->openWithSystemAsync().then([&](QString failure) { answer = failure; });
  ASSERT_TRUE(pumpUntil([&] { return answer != u"pending"_s; }));
  EXPECT_EQ(answer, u"打不开：No such file or directory"_s);

  // Deleted since: the error body with both buttons, and the opener is
  // not asked about a path that names nothing.
  QFile::remove(gone);
  state->metaObject()->invokeMethod(state, "reload");
  ASSERT_TRUE(pumpUntil([&] { return loaded(state) && shown(u"fileMessage"_s); }));
  EXPECT_EQ(text(u"fileMessage"_s), u"找不到这个文件了。它可能被移走或者删掉了。"_s);
  EXPECT_TRUE(shown(u"retryFile"_s));
  EXPECT_TRUE(shown(u"openSystem"_s));
  // Taken after the successful and the failed launch, both recorded; the same count after the loop
  // proves that neither the deleted file nor the odd paths got through.
  const qsizetype asked = spawner->requests.size();
  answer = u"pending"_s;
  paneState->openWithSystemAsync().then([&](QString failure) { answer = failure; });
  ASSERT_TRUE(pumpUntil([&] { return answer != u"pending"_s; }));
  EXPECT_TRUE(answer.startsWith(u"打不开："_s));
  // A path that is no absolute local path never reaches the opener either.
  for (const QString &path : {u"https://example.com/x.pdf"_s, u"--help"_s, u"relative/x.pdf"_s}) {
    // A web address, a word a program would read as an option, and a relative path: each must be
    // refused by the pane before anything is started.
    pane->setProperty("file", QVariantMap{{u"path"_s, path}, {u"name"_s, u"x.pdf"_s}, {u"kind"_s, u"document"_s}});
    answer = u"pending"_s;
    paneState->openWithSystemAsync().then([&](QString failure) { answer = failure; });
    ASSERT_TRUE(pumpUntil([&] { return answer != u"pending"_s; }));
    EXPECT_TRUE(answer.startsWith(u"打不开："_s)) << path.toStdString();
  }
  EXPECT_EQ(spawner->requests.size(), asked);
  FilePaneState::useSpawner(nullptr);
}

}  // namespace
}  // namespace q7::ui
