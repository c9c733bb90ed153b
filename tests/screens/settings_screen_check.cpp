/*
 * Shows the settings page in a real window over live providers and checks both what is drawn and
 * what the providers hold. A test builds a SettingsScreen, which connects preferences in a folder
 * and a fixed skill list to a QML view, then clicks its way to a section. Pictures are grabbed
 * only after the page has settled, and the ink inside an item's area is compared with the
 * palette's background. The theme and the desktop appearance are shared by the whole process, so
 * each screen sets them before its scene loads. Keeping a setting is checked by opening a second
 * screen on the same folder.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QMetaObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include "app/ui_engine.h"
#include "core/view/palette.h"
#include "design/theme.h"
#include "providers/qml_registration.h"
#include "providers/settings_provider.h"
#include "providers/skills_provider.h"
#include "screen.h"
#include "services/storage/file_preferences_store.h"
#include "support/runtime_fixture.h"
#include "support/wait.h"
#include "support/paths.h"

namespace q7::test {
namespace {

using namespace Qt::StringLiterals;

// A skill source that never changes: skill-0 to skill-11, no project skills or failures, and a
// reload that completes at once and leaves the registry as it was.
class TwelveSkills : public SkillsSource {
 public:
  TwelveSkills() {
    for (int i = 0; i < 12; ++i) registry_->registerSkill({u"skill-%1"_s.arg(i), u"技能"_s, u"照做。"_s});
  }
  std::shared_ptr<const SkillRegistry> activeSkills() const override { return registry_; }
  QString skillsDir() const override { return u"/home/user/.local/share/Q7/skills"_s; }
  std::optional<QString> projectSkillsDir() const override { return std::nullopt; }
  QList<ProjectSkillFailure> projectSkillFailures() const override { return {}; }
  QCoro::Task<> reloadSkills(bool) override { co_return; }

 private:
  std::shared_ptr<SkillRegistry> registry_ = std::make_shared<SkillRegistry>();
};

// The settings tab in a real window, on settings in a folder of its own,
// or in `folder` when a test starts it again over the same settings.
class SettingsScreen {
 public:
  // Without a folder the preferences go to `dir`, which is removed with the screen, so no test
  // sees another's settings. A folder passed in belongs to the caller and has to outlive the
  // screen.
  explicit SettingsScreen(const QString &mode, const QString &folder = {}) {
    registerStateQmlTypes();
    screenAppearance->set(false, false);
    ui::Theme::instance()->setMode(mode);
    auto files = await(FilePreferencesStore::open(folder.isEmpty() ? dir.path() : folder));
    auto store = std::make_shared<SettingsStore>(std::make_shared<Preferences>(files));
    // The secret backend is new for each screen, so a second screen on the same folder shares its
    // preferences but not its keys.
    settings = std::make_unique<SettingsProvider>(std::make_shared<SecureStore>(std::make_shared<MemorySecretBackend>()), store);
    skills = std::make_unique<SkillsProvider>(std::make_shared<TwelveSkills>());
    // The key is loaded asynchronously; going on earlier could picture the key status while it is
    // still loading.
    EXPECT_TRUE(pumpUntil([&] { return !settings->keyLoading(); }));
    ui::prepareEngine(*view.engine());
    // Both names have to be in the context before setSource, because the scene's bindings look
    // them up while it loads.
    view.engine()->rootContext()->setContextProperty(u"settingsState"_s, settings.get());
    view.engine()->rootContext()->setContextProperty(u"skillsState"_s, skills.get());
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(900, 820);
    view.setSource(QUrl::fromLocalFile(test::sourcePath(u"tests/screens/SettingsScene.qml"_s)));
    EXPECT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
    view.show();
    // Grabs and mouse clicks need a window that is really on screen, so the constructor does not
    // return before it is exposed.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
  }

  QQuickItem *home() { return findItem(view.rootObject(), u"settingsHome"_s); }
  QQuickItem *item(const QString &name) { return findItem(view.rootObject(), name); }
  // Has to start from the home page: the row is clicked there, and depth 2 means home plus one
  // section. A failed ASSERT leaves only this helper, not the test that called it.
  void openSection(const QString &row) {
    QQuickItem *target = item(row);
    ASSERT_TRUE(target) << row.toStdString();
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(&view, Qt::LeftButton, {}, centre.toPoint());
    EXPECT_TRUE(pumpUntil([&] { return home()->property("depth").toInt() == 2; }));
    // The depth tells that the page was pushed, not that it has come to rest; the pause lets it
    // settle before anything is clicked or pictured.
    QTest::qWait(400);
  }
  // `target` must not be null and must lie inside the window: the click goes to a point in the
  // scene, and whatever is on top there receives it.
  void click(QQuickItem *target) {
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(&view, Qt::LeftButton, {}, centre.toPoint());
  }
  // The behaviour section scrolled to its end, where the browser card is.
  QQuickItem *browserCard() {
    // This clicks a row of the home page, so browserCard() can be called once per screen unless
    // the section is left first. The result is null when the card is not found.
    openSection(u"groupBehavior"_s);
    auto *page = home()->property("currentPage").value<QQuickItem *>();
    EXPECT_TRUE(page);
    if (page) QMetaObject::invokeMethod(page, "scrollToEnd");
    QTest::qWait(80);
    return item(u"browserCard"_s);
  }
  // A chip is named after its site, as in site_keep.example.com, so a null result means that the
  // site has no chip.
  QQuickItem *siteChip(const QString &site) { return item(u"site_"_s + site); }
  // Needs the browser card in view, so browserCard() comes first. The site goes in by mouse and
  // keyboard, through the same field and button a user has.
  void addSite(const QString &site) {
    QQuickItem *field = item(u"siteField"_s);
    ASSERT_TRUE(field);
    click(field);
    // Keys are sent to the window, which hands them to the focused item; typed before the field
    // has focus, they would be lost.
    ASSERT_TRUE(pumpUntil([&] { return field->hasActiveFocus(); }));
    // toLatin1 gives 0 for a character outside Latin-1, so `site` has to be plain ASCII.
    for (const QChar c : site) QTest::keyClick(&view, c.toLatin1());
    click(item(u"addSite"_s));
    ASSERT_TRUE(pumpUntil([&] { return siteChip(site) && siteChip(site)->isVisible(); })) << site.toStdString();
  }

  QImage grab(const QString &name) {
    QTest::qWait(80);
    QImage image = view.grabWindow();
    image.save(test::screenshotPath(name));
    return image;
  }
  // A missing item adds a failure and counts as no ink, so the caller's minimum fails as well
  // instead of a null pointer being used.
  int inkOf(const QImage &image, const QString &name, const QColor &background) {
    QQuickItem *label = item(name);
    EXPECT_TRUE(label) << name.toStdString();
    if (!label) return 0;
    const QRectF area = label->mapRectToScene(QRectF(0, 0, label->width(), label->height()));
    return inkIn(image, area.toRect(), background);
  }

  QTemporaryDir dir;
  std::unique_ptr<SettingsProvider> settings;
  std::unique_ptr<SkillsProvider> skills;
  // Declared last and so destroyed first: the QML context holds bare pointers to the two providers
  // above, which must still exist while the scene is taken down.
  QQuickView view;
};

TEST(SettingsScreen, HomeShowsItsFourGroupsWithTheirSummaries) {
  SettingsScreen screen(u"light"_s);
  const QImage image = screen.grab(u"settings-home-light"_s);
  const QColor background = view::Q7Colors::light().background;
  // A point near the bottom edge, below the groups, has to show the bare page; this also proves
  // that the light palette is in use.
  EXPECT_TRUE(sameColor(image.pixelColor(image.width() / 2, image.height() - 6), background));
  for (const char *row : {"groupModel", "groupBehavior", "groupAbility", "groupAbout"}) {
    QQuickItem *group = screen.item(QString::fromLatin1(row));
    ASSERT_TRUE(group) << row;
    const QRectF area = group->mapRectToScene(QRectF(0, 0, group->width(), group->height()));
    EXPECT_GT(inkIn(image, area.toRect(), background), 400) << row << ": no row drawn";
    // The window is 900 wide, so rows that simply filled it would fail; the half pixel above 680
    // leaves room for rounding.
    EXPECT_LE(area.width(), 680.5);
  }
}

TEST(SettingsScreen, SectionPagesInBothThemes) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    const QString theme = dark ? u"dark"_s : u"light"_s;
    const QColor background = dark ? view::Q7Colors::dark().background : view::Q7Colors::light().background;
    {
      // Each section gets a screen of its own, since openSection starts from the home page and
      // nothing here goes back to it.
      SettingsScreen screen(theme);
      screen.openSection(u"groupModel"_s);
      const QImage image = screen.grab(u"settings-model-"_s + theme);
      EXPECT_GT(screen.inkOf(image, u"keyStatus"_s, background), 50);
      EXPECT_GT(screen.inkOf(image, u"providerSelector"_s, background), 200);
    }
    {
      SettingsScreen screen(theme);
      screen.openSection(u"groupBehavior"_s);
      const QImage image = screen.grab(u"settings-behavior-"_s + theme);
      EXPECT_GT(screen.inkOf(image, u"hooksSummary"_s, background), 50);
      auto *page = screen.home()->property("currentPage").value<QQuickItem *>();
      ASSERT_TRUE(page);
      // The browser card is at the end of the section, so its labels are measured in a second
      // picture, taken after scrolling.
      QMetaObject::invokeMethod(page, "scrollToEnd");
      const QImage browser = screen.grab(u"settings-browser-"_s + theme);
      EXPECT_GT(screen.inkOf(browser, u"modeLine"_s, background), 50);
      EXPECT_GT(screen.inkOf(browser, u"profileModes"_s, background), 100);
    }
    {
      SettingsScreen screen(theme);
      screen.openSection(u"groupAbility"_s);
      const QImage image = screen.grab(u"settings-ability-"_s + theme);
      EXPECT_GT(screen.inkOf(image, u"skillCount"_s, background), 30);
      EXPECT_GT(screen.inkOf(image, u"mcpStatus"_s, background), 50);
    }
    {
      SettingsScreen screen(theme);
      screen.openSection(u"groupAbout"_s);
      const QImage image = screen.grab(u"settings-about-"_s + theme);
      EXPECT_GT(screen.inkOf(image, u"mark"_s, background), 100);
      EXPECT_GT(screen.inkOf(image, u"versionLine"_s, background), 50);
    }
  }
}

// The provider drop-down opened over the busy model card: its entries
// stand on glass through which nothing of the card reads, in both palettes.
TEST(SettingsScreen, TheProviderMenuHidesTheCardBehindIt) {
  for (const QString &theme : {u"light"_s, u"dark"_s}) {
    SCOPED_TRACE(theme.toStdString());
    SettingsScreen screen(theme);
    screen.openSection(u"groupModel"_s);
    QQuickItem *select = screen.item(u"providerSelector"_s);
    ASSERT_TRUE(select);
    auto *menu = select->findChild<QObject *>(u"selectMenu"_s);
    ASSERT_TRUE(menu);
    // Taken before the menu opens and with the page unmoved, so that the same strip can be
    // compared in both pictures.
    const QImage before = screen.grab(u"settings-provider-behind-"_s + theme);
    const QPointF centre = select->mapToScene(QPointF(select->width() / 2, select->height() / 2));
    QTest::mouseClick(&screen.view, Qt::LeftButton, {}, centre.toPoint());
    // Waits for the exact end value of the opening animation; a menu still fading in would let the
    // card show through.
    ASSERT_TRUE(pumpUntil([&] { return menu->property("appear").toDouble() == 1; }));
    const QImage after = screen.grab(u"settings-provider-menu-"_s + theme);
    auto *panel = menu->property("contentItem").value<QQuickItem *>()->parentItem();
    const QRect strip = glassOnlyStrip(panel);
    const double behind = localContrast(before, strip);
    const double through = localContrast(after, strip);
    // The first check makes sure there is something to hide. With a contrast of 20 behind the
    // menu, less than 5 may remain once it is open.
    EXPECT_GT(behind, 4) << "no text behind the menu to hide";
    EXPECT_LT(through, behind / 4) << "the card reads through the menu: " << through << " of " << behind;
  }
}

// The sites the browser may operate by itself: two added through the card's
// field, one taken away by its chip's ✕; the other stays, in the window and
// in the stored settings, and so it is when the settings are opened again.
TEST(SettingsScreen, ASiteChipsCrossRemovesItForGood) {
  // The folder outlives both screens, and the inner block destroys the first one before the second
  // opens the same files.
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  {
    SettingsScreen screen(u"light"_s, folder.path());
    ASSERT_TRUE(screen.browserCard());
    screen.addSite(u"keep.example.com"_s);
    screen.addSite(u"gone.example.com"_s);
    EXPECT_EQ(screen.settings->browserAutoOperateDomains(), QStringList({u"keep.example.com"_s, u"gone.example.com"_s}));
    screen.grab(u"settings-browser-sites-before"_s);

    QQuickItem *chip = screen.siteChip(u"gone.example.com"_s);
    ASSERT_TRUE(chip);
    // Searched inside the chip, because the other site's chip has a cross of the same name.
    QQuickItem *cross = findItem(chip, u"removeSite"_s);
    ASSERT_TRUE(cross);
    EXPECT_TRUE(cross->isVisible());
    screen.click(cross);
    // The chip is looked up anew on each turn; once it is gone, `chip` and `cross` must not be
    // used again.
    ASSERT_TRUE(pumpUntil([&] { return !screen.siteChip(u"gone.example.com"_s); })) << "the ✕ left its site";
    EXPECT_TRUE(screen.siteChip(u"keep.example.com"_s));
    EXPECT_EQ(screen.settings->browserAutoOperateDomains(), QStringList({u"keep.example.com"_s}));
    screen.grab(u"settings-browser-sites-after"_s);
  }
  SettingsScreen again(u"light"_s, folder.path());
  ASSERT_TRUE(again.browserCard());
  EXPECT_EQ(again.settings->browserAutoOperateDomains(), QStringList({u"keep.example.com"_s}));
  EXPECT_TRUE(again.siteChip(u"keep.example.com"_s));
  EXPECT_FALSE(again.siteChip(u"gone.example.com"_s));
}

}  // namespace
}  // namespace q7::test
