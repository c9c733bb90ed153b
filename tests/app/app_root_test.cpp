// The window's root over a real boot in a temporary folder, on the offscreen
// platform: the splash hands over to the shell, or to the failure screen,
// and every way out shuts the runtime down once.
#include "app/app_root.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <string_view>

#include "app/ui_engine.h"
#include "design/theme.h"
#include "core/code/code_runner.h"
#include "providers/app_state.h"
#include "providers/chat_provider.h"
#include "providers/qml_registration.h"
#include "providers/settings_provider.h"
#include "services/app/app_start.h"
#include "services/app/single_instance.h"
#include "services/assets/asset_bundle.h"
#include "services/storage/file_preferences_store.h"
#include "services/storage/preferences.h"
#include "services/storage/settings_store.h"
#include "support/runtime_fixture.h"
#include "support/scripted_model.h"
#include "support/wait.h"
#include "../services/storage/storage_test_support.h"
#include "support/paths.h"

namespace q7::ui {
namespace {

using namespace Qt::StringLiterals;
using test::await;
using test::pumpUntil;

QQuickItem *findItem(QQuickItem *item, const QString &name) {
  if (!item) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem *child : item->childItems())
    if (QQuickItem *found = findItem(child, name)) return found;
  return nullptr;
}

class AppRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerStateQmlTypes();
    Preferences::resetInstance();
    Preferences::installStore(await(FilePreferencesStore::open(dir.filePath(u"config"_s))));
    options.supportDir = dir.filePath(u"support"_s);
    options.secretBackend = std::make_shared<test::MemorySecretBackend>();
    options.assets = std::make_shared<FolderAssetBundle>(test::sourcePath());
    QObject::connect(&root, &AppRoot::shutDown, [this] { ++shutDowns; });
  }
  void TearDown() override {
    window.reset();
    Preferences::resetInstance();
  }

  // The program's window over the root's gate.
  QQuickWindow *openWindow() {
    prepareEngine(engine);
    QQmlComponent component(&engine, QUrl(u"qrc:/qt/qml/Q7/shell/Q7Window.qml"_s));
    window.reset(qobject_cast<QQuickWindow *>(
        component.createWithInitialProperties({{u"gate"_s, QVariant::fromValue<QObject *>(&root.gate())}})));
    EXPECT_TRUE(window) << component.errorString().toStdString();
    if (window) {
      root.guardWindow(window.get());
      showWindow(window.get());
    }
    return window.get();
  }
  QQuickItem *item(const QString &name) { return findItem(window ? window->contentItem() : nullptr, name); }

  QTemporaryDir dir;
  BootOptions options;
  AppRoot root;
  QQmlEngine engine;
  std::unique_ptr<QQuickWindow> window;
  int shutDowns = 0;
};

TEST_F(AppRootTest, TheSplashHandsOverToTheShellAndAClosedWindowShutsTheRuntimeDownOnce) {
  ASSERT_TRUE(openWindow());
  root.startBoot(options);
  ASSERT_TRUE(pumpUntil([&] { return root.gate().done(); }, 120'000));
  EXPECT_EQ(root.gate().errorText(), QString());
  ASSERT_TRUE(item(u"appShell"_s));
  EXPECT_FALSE(item(u"splashMark"_s)->isVisible());
  // The reveal ends with the flight, give or take a frame.
  EXPECT_TRUE(pumpUntil([&] { return item(u"applicationPage"_s)->opacity() == 1; }));

  // The theme follows the stored mode from the boot on.
  ASSERT_TRUE(root.state());
  await(root.state()->settings()->setThemeModeAsync(ThemeModes::Dark));
  EXPECT_EQ(Theme::instance()->mode(), u"dark"_s);
  await(root.state()->settings()->setThemeModeAsync(ThemeModes::System));
  EXPECT_EQ(Theme::instance()->mode(), u"system"_s);

  for (int i = 0; i < 2; ++i) {
    QCloseEvent close;
    QCoreApplication::sendEvent(window.get(), &close);
    EXPECT_FALSE(close.isAccepted()) << "the window stays until the runtime is down";
  }
  root.requestExit();
  ASSERT_TRUE(pumpUntil([&] { return shutDowns > 0; }));
  test::pump(100);
  EXPECT_EQ(shutDowns, 1);
  EXPECT_TRUE(root.state()->runtime()->disposed());
}

// The first item under `under` whose property holds the value.
QQuickItem *findByProperty(QQuickItem *under, const char *property, const QVariant &value) {
  if (!under) return nullptr;
  if (under->property(property) == value) return under;
  for (QQuickItem *child : under->childItems())
    if (QQuickItem *found = findByProperty(child, property, value)) return found;
  return nullptr;
}

// The shell over the real pages: only the chat tab is made at the start;
// a tab is made when first shown and kept, so the memory page's search and
// filter and the chat's draft outlive visits to every other tab; the skills
// tab's store icon opens the store over the window.
TEST_F(AppRootTest, TabsKeepTheirStateAndTheSkillsTabOpensTheStore) {
  ASSERT_TRUE(openWindow());
  root.startBoot(options);
  ASSERT_TRUE(pumpUntil([&] { return root.gate().done(); }, 120'000));
  ASSERT_TRUE(pumpUntil([&] { return item(u"applicationPage"_s) && item(u"applicationPage"_s)->opacity() == 1; }));
  QQuickItem *shell = item(u"appShell"_s);
  ASSERT_TRUE(shell);
  const auto page = [&](int index) {
    QVariant made;
    QMetaObject::invokeMethod(shell, "page", Q_RETURN_ARG(QVariant, made), Q_ARG(QVariant, index));
    return made.value<QQuickItem *>();
  };
  const auto go = [&](int index) {
    QMetaObject::invokeMethod(shell, "go", Q_ARG(QVariant, index));
    return pumpUntil([&] { return page(index) && page(index)->isVisible(); });
  };
  const auto click = [&](QQuickItem *target) {
    ASSERT_TRUE(target);
    ASSERT_TRUE(target->isVisible()) << target->objectName().toStdString();
    QTest::mouseClick(window.get(), Qt::LeftButton, {},
                      target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
  };
  QQuickItem *chatPage = page(0);
  ASSERT_TRUE(chatPage);
  for (int index : {1, 2, 3}) EXPECT_EQ(page(index), nullptr) << "tab " << index << " made at the start";

  QQuickItem *composer = findItem(chatPage, u"composerField"_s);
  ASSERT_TRUE(composer);
  composer->setProperty("text", u"写到一半的话"_s);

  // The memory tab: a search submitted and a kind picked.
  ASSERT_TRUE(go(1));
  QQuickItem *memoryPage = page(1);
  ASSERT_TRUE(memoryPage);
  QQuickItem *search = findItem(memoryPage, u"memorySearch"_s);
  ASSERT_TRUE(search);
  search->forceActiveFocus();
  for (const char key : std::string_view("coffee")) QTest::keyClick(window.get(), key);
  QTest::keyClick(window.get(), Qt::Key_Return);
  QQuickItem *preferences = findByProperty(memoryPage, "label", u"偏好"_s);
  ASSERT_TRUE(pumpUntil([&] { return preferences && preferences->isVisible() && preferences->width() > 0; }));
  click(preferences);
  ASSERT_TRUE(pumpUntil([&] { return preferences->property("selected").toBool(); })) << "the chip was not picked";
  EXPECT_FALSE(findByProperty(memoryPage, "label", u"全部"_s)->property("selected").toBool());

  // The skills tab, and its store over the window.
  ASSERT_TRUE(go(2));
  QQuickItem *skillsPage = page(2);
  ASSERT_TRUE(skillsPage);
  QQuickItem *storeButton = findItem(skillsPage, u"storeButton"_s);
  ASSERT_TRUE(pumpUntil([&] { return storeButton->isVisible() && storeButton->width() > 0; }));
  click(storeButton);
  QQuickItem *storeList = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (storeList = item(u"storeList"_s)) != nullptr && storeList->isVisible(); }, 60'000))
      << "no store page";
  QQuickItem *storePage = storeList->parentItem();
  EXPECT_EQ(findByProperty(storePage, "text", u"技能商店"_s) != nullptr, true) << "the store's title";
  // Its back arrow returns to the skills tab.
  QQuickItem *back = findItem(storePage, u"backButton"_s);
  ASSERT_TRUE(back);
  // The route stack takes no input until the push has ended.
  QQuickItem *routes = nullptr;
  for (QQuickItem *child : shell->childItems())
    if (child->inherits("QQuickStackView")) routes = child;
  ASSERT_TRUE(routes);
  EXPECT_EQ(routes->property("depth").toInt(), 2);
  ASSERT_TRUE(pumpUntil([&] { return !routes->property("busy").toBool(); }));
  click(back);
  ASSERT_TRUE(pumpUntil([&] { return item(u"storeList"_s) == nullptr; })) << "the store page stays";

  ASSERT_TRUE(go(3));
  ASSERT_TRUE(go(0));
  ASSERT_TRUE(go(1));
  // Every tab kept; the memory page with its search and filter.
  EXPECT_EQ(page(0), chatPage);
  EXPECT_EQ(page(1), memoryPage);
  EXPECT_EQ(page(2), skillsPage);
  EXPECT_EQ(search->property("text").toString(), u"coffee"_s);
  EXPECT_TRUE(preferences->property("selected").toBool());
  ASSERT_TRUE(go(0));
  EXPECT_EQ(composer->property("text").toString(), u"写到一半的话"_s);
}

// A background command still running, one that ended and was announced,
// and an unattended run behind it: the shutdown settles all the same and the
// event loop is asked to end.
TEST_F(AppRootTest, TheShutdownSettlesAfterBackgroundCommandsAndAnUnattendedRun) {
  test::ScriptedHttpServer server;
  server.enqueue(test::chatAnswer({test::chatText(u"都整理好了。\n结论：完成\n不确定：无"_s)}));
  root.startBoot(options);
  ASSERT_TRUE(pumpUntil([&] { return root.state() != nullptr; }, 120'000));
  const std::shared_ptr<Q7Runtime> runtime = root.state()->runtime();
  SettingsStore &settings = *runtime->settings();
  await(settings.setProviderId(u"custom"_s));
  await(settings.setCustomBaseUrl(server.url(u"/v1"_s)));
  await(settings.setModelFor(u"custom"_s, u"test-model"_s));
  await(runtime->secureStore()->writeApiKey(u"sk-test"_s, u"custom"_s));
  ChatProvider *chat = root.state()->chat();
  ASSERT_TRUE(pumpUntil([&] { return !chat->loading(); }));

  await(runtime->codeRunner()->startBackground({u"sleep 60"_s}));
  await(runtime->codeRunner()->startBackground({u"echo 收工"_s}));
  ASSERT_TRUE(pumpUntil([&] {
    const QList<BackgroundTask> &tasks = chat->backgroundTaskList();
    return tasks.size() == 2 && std::any_of(tasks.begin(), tasks.end(), [](const BackgroundTask &t) { return !t.running; });
  })) << "the chat follows the commands";

  ASSERT_TRUE(await(chat->startUnattendedAsync(u"整理下载目录"_s)));
  ASSERT_TRUE(pumpUntil([&] { return !chat->busy(); }, 60'000));

  test::DebugLines debug;
  root.requestExit();
  ASSERT_TRUE(pumpUntil([&] { return shutDowns > 0; }, 60'000)) << "the shutdown never settled";
  EXPECT_TRUE(runtime->disposed());
  EXPECT_EQ(debug.starting(u"退出前收尾失败"_s), QStringList()) << "settled by itself, not given up";
}

TEST_F(AppRootTest, AnExitAskedForDuringTheBootWaitsForItThenShutsDown) {
  root.startBoot(options);
  root.requestExit();
  EXPECT_EQ(shutDowns, 0);
  ASSERT_TRUE(pumpUntil([&] { return shutDowns > 0; }, 120'000));
  ASSERT_TRUE(root.state());
  EXPECT_TRUE(root.state()->runtime()->disposed());
}

TEST_F(AppRootTest, ABootFailureShowsTheFailureScreenWithTheError) {
  // The database's file name taken by a folder: the boot cannot open it.
  ASSERT_TRUE(QDir().mkpath(QDir(*options.supportDir).filePath(u"q7.db"_s)));
  test::DebugLines debug;
  ASSERT_TRUE(openWindow());
  root.startBoot(options);
  ASSERT_TRUE(pumpUntil([&] { return root.gate().failed(); }, 60'000));

  const QString error = root.gate().errorText();
  EXPECT_FALSE(error.isEmpty());
  EXPECT_EQ(debug.starting(u"Q7 启动失败："_s), QStringList{u"Q7 启动失败："_s + error});
  ASSERT_TRUE(pumpUntil([&] { return item(u"failureError"_s) != nullptr; }));
  EXPECT_EQ(item(u"failureError"_s)->property("text").toString(), error);
  EXPECT_EQ(item(u"failureTitle"_s)->property("text").toString(), u"起不来"_s);
  EXPECT_FALSE(item(u"splashMark"_s)->isVisible());
  EXPECT_FALSE(item(u"appShell"_s));
  EXPECT_FALSE(root.state());

  QCloseEvent close;
  QCoreApplication::sendEvent(window.get(), &close);
  EXPECT_EQ(shutDowns, 1);
}

// Another start holds the data folder and did not answer: no boot, a
// screen of its own says so (no failure, no error to copy, no log to look
// for), and closing the window ends the program.
TEST_F(AppRootTest, ARefusedStartSaysWhyAndBootsNothing) {
  ASSERT_TRUE(openWindow());
  root.refuseStart(notAnsweringTitle(), notAnsweringText(InstanceClaim::Seen::silent));
  ASSERT_TRUE(root.gate().failed());
  ASSERT_TRUE(root.gate().refused());
  ASSERT_TRUE(pumpUntil([&] { return item(u"refusalText"_s) != nullptr; }));
  EXPECT_EQ(item(u"refusalTitle"_s)->property("text").toString(), notAnsweringTitle());
  EXPECT_EQ(item(u"refusalText"_s)->property("text").toString(), notAnsweringText(InstanceClaim::Seen::silent));
  EXPECT_FALSE(item(u"failureTitle"_s));
  EXPECT_FALSE(item(u"failureError"_s));
  EXPECT_FALSE(root.state());
  EXPECT_FALSE(QFileInfo::exists(*options.supportDir));

  QCloseEvent close;
  QCoreApplication::sendEvent(window.get(), &close);
  EXPECT_EQ(shutDowns, 1);
}

// The window's first colour and the splash come from the palette the user
// chose, read before the window is made; the desktop's preference counts
// only when the user follows it.
TEST_F(AppRootTest, TheWindowAndTheSplashStartInTheStoredPalette) {
  const struct {
    const char *stored;
    bool desktopDark;
    bool dark;
  } cases[] = {{"dark", false, true}, {"light", true, false}, {"system", true, true}, {"system", false, false}};
  Theme *before = Theme::instance();
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.stored) + (c.desktopDark ? " on a dark desktop" : " on a light desktop"));
    std::shared_ptr<Preferences> preferences = await(Preferences::instance());
    await(SettingsStore(preferences).setThemeModeId(QString::fromLatin1(c.stored)));
    FixedDesktopAppearance appearance;
    appearance.set(c.desktopDark, false);
    Theme theme(&appearance);
    Theme::install(&theme);
    theme.startIn(await(storedThemeMode()));
    EXPECT_FALSE(theme.animating()) << "the first frame fades from nothing";

    QQmlEngine engine;
    prepareEngine(engine);
    QQmlComponent component(&engine, QUrl(u"qrc:/qt/qml/Q7/shell/Q7Window.qml"_s));
    std::unique_ptr<QQuickWindow> shown(qobject_cast<QQuickWindow *>(
        component.createWithInitialProperties({{u"gate"_s, QVariant::fromValue<QObject *>(&root.gate())}})));
    ASSERT_TRUE(shown) << component.errorString().toStdString();
    const QColor background = (c.dark ? view::Q7Colors::dark() : view::Q7Colors::light()).background;
    EXPECT_EQ(shown->color(), background);
    QQuickItem *splash = findItem(shown->contentItem(), u"splashBackdrop"_s);
    ASSERT_TRUE(splash);
    EXPECT_EQ(splash->property("color").value<QColor>(), background);
    shown.reset();
    Theme::install(before);
  }
}

}  // namespace
}  // namespace q7::ui
