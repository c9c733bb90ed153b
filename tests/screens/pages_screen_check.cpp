// The management pages over a booted runtime in a real window: each drawn
// with data, its picture kept for a reviewer, and the path copy read back
// from the X clipboard with xclip.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QQuickItem>
#include <QStandardPaths>
#include <QTest>

#include "providers/chat_provider.h"
#include "providers/memory_provider.h"
#include "providers/qml_registration.h"
#include "providers/runtime_skills_source.h"
#include "providers/settings_provider.h"
#include "providers/skills_page_state.h"
#include "providers/skills_provider.h"
#include "screen.h"
#include "services/runtime/q7_runtime.h"
#include "support/outside_programs.h"
#include "support/runtime_fixture.h"
#include "support/wait.h"
#include "support/paths.h"
#include "services/runtime/runtime_chat_host.h"

namespace q7::test {
namespace {

using namespace Qt::StringLiterals;

QString fixture(const QString &relative) { return test::fixturePath(relative); }

// A failed ASSERT leaves only this helper: the test is marked failed but its body goes on.
void writeFile(const QString &path, const QByteArray &bytes) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// Each test gets a freshly booted runtime with four providers over it. A test changes state
// through the providers or the runtime's stores, awaits the change, then calls show(), which hands
// the same provider objects to the scene, so the pages draw live state and not copies.
class PagesScreen : public ::testing::Test {
 protected:
  // QML types are registered for the whole process, so once for the suite is enough, but it must
  // come before the first scene that uses them.
  static void SetUpTestSuite() { registerStateQmlTypes(); }

  void SetUp() override {
    // The options must be complete before boot() on the next line.
    fixture_.options.platform = platformWithoutDraftServer();
    rt = fixture_.boot();
    chat = std::make_unique<ChatProvider>(rt, std::make_shared<RuntimeChatHost>(rt),
                                          rt->messageStore(), rt->conversationStore());
    settings = std::make_unique<SettingsProvider>(rt->secureStore(), rt->settings());
    // Settings gets a plain pointer to chat, so chat has to be made first and outlive it.
    settings->setSessionControl(chat.get());
    memory = std::make_unique<MemoryProvider>(rt->memoryStore());
    skills = std::make_unique<SkillsProvider>(std::make_shared<RuntimeSkillsSource>(rt));
  }
  // Runs in the reverse order of SetUp(): settings goes before the chat it points to, and chat is
  // disposed while the runtime is still held by rt.
  void TearDown() override {
    skills.reset();
    memory.reset();
    settings.reset();
    chat->dispose();
    chat.reset();
  }

  // The page in a window of its own, settled.
  std::unique_ptr<Screen> show(const QString &page, const QString &mode = u"light"_s) {
    // The scene gets bare QObject pointers and owns none of them. A Screen must therefore be gone
    // before TearDown(), which holds as long as tests keep it in a local variable.
    auto screen = showPage(page, mode,
                           {{u"settings"_s, QVariant::fromValue<QObject *>(settings.get())},
                            {u"chat"_s, QVariant::fromValue<QObject *>(chat.get())},
                            {u"memory"_s, QVariant::fromValue<QObject *>(memory.get())},
                            {u"skills"_s, QVariant::fromValue<QObject *>(skills.get())}});
    QTest::qWait(300);
    return screen;
  }

  // Declared before rt and so destroyed after it: the test's own reference to the runtime is
  // released first.
  TestRuntime fixture_;
  std::shared_ptr<Q7Runtime> rt;
  std::unique_ptr<ChatProvider> chat;
  std::unique_ptr<SettingsProvider> settings;
  std::unique_ptr<MemoryProvider> memory;
  std::unique_ptr<SkillsProvider> skills;
};

TEST_F(PagesScreen, HooksAndConnectors) {
  ToolHookConfig hook{u"h1"_s, u"压缩长输出"_s, {u"run_command"_s, u"read_file"_s}, u"python3"_s, {u"hook.py"_s}};
  ToolHookConfig strict = hook;
  // The copy keeps the command and the tools but fails closed and is switched off, so the picture
  // has both an enabled and a disabled hook.
  strict.id = u"h2"_s;
  strict.name = u"拦危险命令"_s;
  strict.failClosed = true;
  strict.enabled = false;
  await(settings->setToolHooksAsync({hook, strict}));
  auto hooksScreen = show(u"hooks"_s);
  const QImage hooks = hooksScreen->grab(u"page-hooks"_s);
  EXPECT_FALSE(hooks.isNull());
  {
    // The editor at 800 px: its fields one height (one-line areas as high
    // as the fields), and its last line reachable inside the dialog.
    hooksScreen->view().resize(900, 800);
    QObject *editor = hooksScreen->root()->findChild<QObject *>(u"hookEditor"_s);
    ASSERT_TRUE(editor);
    // Untyped parameters of a QML function are QVariants, so the string is wrapped in one; a plain
    // QString argument would not match the signature.
    QMetaObject::invokeMethod(editor, "openFor", Q_ARG(QVariant, QString()));
    QTest::qWait(400);
    // The editor is held as a plain QObject, which findItem() may not be able to walk. The parent
    // of its content item is a real item, and serves as the dialog's frame in the measurements
    // below.
    QQuickItem *dialog = editor->property("contentItem").value<QQuickItem *>()->parentItem();
    QList<double> heights;
    for (const QString &name : {u"hookName"_s, u"hookTools"_s, u"hookCommand"_s, u"hookArgs"_s, u"hookTimeout"_s}) {
      QQuickItem *field = findItem(dialog, name);
      ASSERT_TRUE(field) << name.toStdString();
      heights << field->height();
    }
    // The first height is repeated five times and compared with the whole list, so a failure
    // prints all five heights.
    EXPECT_EQ(heights, QList<double>(5, heights.first()));
    // The loop below climbs from this switch to the dialog and moves each interactive Flickable to
    // its end: a content height of 700 in a view 500 high gives a contentY of 200.
    QQuickItem *last = findItem(dialog, u"allowRetrySwitch"_s);
    ASSERT_TRUE(last);
    // Scrolled to its end when the window is too short for all of it.
    for (QQuickItem *up = last->parentItem(); up && up != dialog; up = up->parentItem())
      if (up->inherits("QQuickFlickable") && up->property("interactive").toBool())
        up->setProperty("contentY", up->property("contentHeight").toDouble() - up->height());
    QTest::qWait(100);
    hooksScreen->grab(u"page-hooks-editor"_s);
    // Both rectangles are taken after the scrolling, in scene coordinates. With the frame's bottom
    // at 780, the switch may reach down to 772 at most.
    const QRectF end = last->mapRectToScene(QRectF(0, 0, last->width(), last->height()));
    const QRectF box = dialog->mapRectToScene(QRectF(0, 0, dialog->width(), dialog->height()));
    EXPECT_LE(end.bottom(), box.bottom() - 8) << "the last subtitle is cut";
    EXPECT_LE(box.bottom(), 800);
  }

  const QString node = outsideProgram(u"node"_s);
  // Three cases for the list: a fixture server run by node over stdio, a command name that should
  // not resolve, and an entry passed as disabled.
  await(settings->setMcpServersAsync({
      McpServerConfig{u"a"_s, u"everything"_s, node,
                      {fixture(u"npm/mcp/node_modules/@modelcontextprotocol/server-everything/dist/index.js"_s),
                       u"stdio"_s},
                      true},
      McpServerConfig{u"b"_s, u"坏掉的"_s, u"q7-no-such-server"_s, {}, true},
      McpServerConfig{u"c"_s, u"关着的"_s, u"uvx"_s, {u"mcp-server-time"_s}, false},
  }));
  // The mode is set on the shared Theme instance while the hooks window is still open, so light
  // pictures of that window have to be taken before this line.
  auto screen = show(u"connectors"_s, u"dark"_s);
  screen->grab(u"page-connectors-dark"_s);
  {
    // The template form: its two buttons on one line, the hint a path of
    // this platform.
    QObject *sheet = screen->root()->findChild<QObject *>(u"addSheet"_s);
    ASSERT_TRUE(sheet);
    QMetaObject::invokeMethod(sheet, "openFresh");
    sheet->setProperty("templateIndex", 0);
    QTest::qWait(400);
    screen->grab(u"page-connectors-template-dark"_s);
    QQuickItem *content = sheet->property("contentItem").value<QQuickItem *>();
    QQuickItem *back = findItem(content, u"templateBack"_s);
    QQuickItem *add = findItem(content, u"addFromTemplateButton"_s);
    ASSERT_TRUE(back && add);
    const QRectF a = back->mapRectToScene(QRectF(0, 0, back->width(), back->height()));
    const QRectF b = add->mapRectToScene(QRectF(0, 0, add->width(), add->height()));
    // Compared exactly: buttons that wrapped onto two lines differ in top, and ones that are
    // merely centred on each other differ in height.
    EXPECT_EQ(a.top(), b.top());
    EXPECT_EQ(a.height(), b.height());
  }
}

// A sum of three channels, from 0 to 765: a grey that is 20 lighter in each channel scores 60
// more.
int lightness(QColor c) { return c.red() + c.green() + c.blue(); }

// The hook editor in a window 600 px high, in both palettes: its content
// scrolls and says so, and its off switches stand out from the dialog.
TEST_F(PagesScreen, TheShortHookEditorShowsItScrollsAndItsSwitches) {
  for (const QString &mode : {u"light"_s, u"dark"_s}) {
    SCOPED_TRACE(mode.toStdString());
    auto screen = show(u"hooks"_s, mode);
    screen->view().resize(900, 600);
    auto *page = qobject_cast<QQuickItem *>(screen->root());
    ASSERT_TRUE(page);
    // The window system may apply a resize later. The root follows the view's size, so its height
    // tells when the new size has arrived.
    ASSERT_TRUE(pumpUntil([&] { return page->height() == 600; }));
    QObject *editor = screen->root()->findChild<QObject *>(u"hookEditor"_s);
    ASSERT_TRUE(editor);
    QMetaObject::invokeMethod(editor, "openFor", Q_ARG(QVariant, QString()));
    // A popup reports "opened" only once its enter transition is over, so positions measured after
    // this no longer move.
    ASSERT_TRUE(pumpUntil([&] { return editor->property("opened").toBool(); }));
    QQuickItem *dialog = editor->property("contentItem").value<QQuickItem *>()->parentItem();
    QQuickItem *scroller = findItem(dialog, u"dialogScroller"_s);
    QQuickItem *bar = findItem(dialog, u"scrollBar"_s);
    QQuickItem *below = findItem(dialog, u"fadeBelow"_s);
    ASSERT_TRUE(scroller && bar && below);
    ASSERT_TRUE(pumpUntil([&] { return scroller->property("interactive").toBool(); }, 5'000))
        << "600 px hold the whole editor";
    auto *thumb = bar->property("contentItem").value<QQuickItem *>();
    ASSERT_TRUE(thumb);
    ASSERT_TRUE(pumpUntil([&] { return thumb->opacity() == 1; })) << "the scroll bar hides at rest";
    EXPECT_TRUE(below->isVisible()) << "no fade at the cut edge";
    const QImage cut = screen->grab(u"page-hooks-editor-600-"_s + mode);
    // The fade runs into the dialog's surface: its last row matches the
    // gap between the content and the buttons just below it.
    const QPointF fadeEnd = below->mapToScene({below->width() / 2, below->height() - 1});
    // Taken in the same column as the fade's last row, 7 px below the scroller, so the two samples
    // differ only in height. The limit of 12 is about 4 for each channel.
    const QPointF gap = scroller->mapToScene({below->width() / 2, scroller->height() + 7});
    EXPECT_LE(std::abs(lightness(cut.pixelColor(fadeEnd.toPoint())) - lightness(cut.pixelColor(gap.toPoint()))), 12);

    // At the end both switches show, off, and the fade has moved to the top.
    scroller->setProperty("contentY", scroller->property("contentHeight").toDouble() - scroller->height());
    // The scroll position is set at once but the fade follows it by its own binding; grabbing
    // earlier could still show it.
    ASSERT_TRUE(pumpUntil([&] { return !below->isVisible(); }));
    const QImage end = screen->grab(u"page-hooks-editor-600-end-"_s + mode);
    for (const QString &row : {u"failClosedSwitch"_s, u"allowRetrySwitch"_s}) {
      SCOPED_TRACE(row.toStdString());
      // Both rows have a child named "toggle", so the search starts from the row. If the row is
      // absent, the inner call gives null, the outer one passes it on, and the assertion below
      // reports it.
      QQuickItem *toggle = findItem(findItem(dialog, row), u"toggle"_s);
      ASSERT_TRUE(toggle);
      // The sample points below hold only for an off switch, with its knob on the left.
      ASSERT_FALSE(toggle->property("value").toBool());
      const QRectF box = toggle->mapRectToScene(QRectF(0, 0, toggle->width(), toggle->height()));
      const QRectF frame = dialog->mapRectToScene(QRectF(0, 0, dialog->width(), dialog->height()));
      EXPECT_LE(box.bottom(), frame.bottom() - 8) << "cut off";
      // Sampled 4 px above the switch: with a top of 100 and a height of 24, the centre is at 112
      // and the sample at 96.
      const int surface = lightness(end.pixelColor(box.center().toPoint() - QPoint(0, int(box.height() / 2) + 4)));
      // 38 px from the left edge lies on the bare track, 13 px on the knob.
      const int track = lightness(end.pixelColor(int(box.left() + 38), int(box.center().y())));
      const int knob = lightness(end.pixelColor(int(box.left() + 13), int(box.center().y())));
      EXPECT_GE(std::abs(track - surface), 60) << "track " << track << " on the dialog " << surface;
      EXPECT_GE(std::abs(knob - track), 45) << "thumb " << knob << " on the track " << track;
    }
  }
}

TEST_F(PagesScreen, MemorySkillsStoreAndEvolution) {
  const QString project = QDir(fixture_.root()).filePath(u"project"_s);
  writeFile(project + u"/.tolvane/skills/coding/SKILL.md"_s,
            "---\nname: coding\ndescription: 这个项目的写代码规矩\n---\n先跑测试。\n");
  writeFile(project + u"/.tolvane/skills/bad/SKILL.md"_s, "no front matter");
  // The project has to be set before the reload, or its skills would not be looked up.
  await(rt->settings()->setProjectDir(project));
  await(skills->reloadAsync());
  // Saved straight into the store, past the provider, which therefore has to load afterwards.
  await(rt->memoryStore()->save(
      MemoryEntry::create(u"喜欢简短的回答，不要客套话。"_s, 4, MemoryKind::preference, u"回答风格"_s)));
  await(memory->loadAsync());

  // This window lives only until the end of the statement; the saved picture is what remains.
  show(u"memory"_s)->grab(u"page-memory"_s);
  auto skillScreen = show(u"skills"_s);
  skillScreen->grab(u"page-skills"_s);
  auto *question = findItem(skillScreen->root(), u"projectQuestion"_s);
  ASSERT_TRUE(question);
  // Two skill folders were written, but the one without front matter is not counted, hence 1.
  EXPECT_EQ(question->property("text").toString(), u"这个项目带了 1 个技能，是你自己放的吗？"_s);

  auto store = show(u"store"_s);
  ASSERT_TRUE(pumpUntil([&] { return store->root()->property("current").value<QQuickItem *>() != nullptr; }));
  QTest::qWait(500);
  store->grab(u"page-store"_s);
  auto evolution = show(u"evolution"_s, u"dark"_s);
  QTest::qWait(500);
  evolution->grab(u"page-evolution-dark"_s);
  {
    // The day's hairline starts right after its label.
    QQuickItem *label = findItem(evolution->root(), u"dayLabel"_s);
    QQuickItem *line = findItem(evolution->root(), u"dayLine"_s);
    ASSERT_TRUE(label && line);
    // From the label's right edge to the line's left edge: a label ending at 60 and a line
    // starting at 70 give 10.
    const double gap = line->mapToScene({0, 0}).x() - label->mapToScene({label->width(), 0}).x();
    EXPECT_GE(gap, 6);
    EXPECT_LE(gap, 14);
    // A label stretched across the row would still keep the gap in range, so its width is bounded
    // as well.
    EXPECT_LT(label->width(), 200) << label->property("text").toString().toStdString();
  }
}

TEST_F(PagesScreen, ACopiedPathReadsBackFromTheClipboard) {
  const OutsideProgram xclip = findOutsideProgram(u"xclip"_s);
  ASSERT_TRUE(xclip.problem.isEmpty()) << xclip.problem.toStdString();
  auto screen = show(u"skills"_s);
  // A page state of the test's own, so copyPath() is called directly and its signal can be counted
  // without a click.
  SkillsPageState page;
  page.setSkills(skills.get());
  QSignalSpy copied(&page, &SkillsPageState::copied);
  const QString path = skills->pathOf(u"coding"_s);
  page.copyPath(path);
  // Counted with no wait in between: the signal has to be emitted before copyPath() returns.
  EXPECT_EQ(copied.size(), 1);
  QProcess read;
  // Without "-selection clipboard" xclip reads the primary selection, which is filled by selecting
  // text and not by a copy.
  read.start(xclip.path, {u"-o"_s, u"-selection"_s, u"clipboard"_s});
  // xclip asks this process, which answers from its event loop.
  ASSERT_TRUE(pumpUntil([&] { return read.state() == QProcess::NotRunning; }, 20'000));
  EXPECT_EQ(QString::fromUtf8(read.readAllStandardOutput()), path);
}

}  // namespace
}  // namespace q7::test
