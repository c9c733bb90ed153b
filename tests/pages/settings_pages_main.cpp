// The settings screens over real state objects: settings over a preferences
// file in a temporary folder with keys in memory, a fixed set of skills. The
// theme follows the stored mode as the application's root makes it do.

#include <QDir>
#include <QFile>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QtQuickTest>

#include <memory>

#include "app/ui_engine.h"
#include "design/theme.h"
#include "providers/qml_registration.h"
#include "providers/settings_provider.h"
#include "providers/skills_provider.h"
#include "services/storage/file_preferences_store.h"
#include "support/paths.h"
#include "support/runtime_fixture.h"

namespace {

using namespace Qt::StringLiterals;

class FixedSkills : public q7::SkillsSource {
 public:
  FixedSkills() {
    for (int i = 0; i < 20; ++i) registry_->registerSkill({u"skill-%1"_s.arg(i), u"技能"_s, u"照做。"_s});
  }
  std::shared_ptr<const q7::SkillRegistry> activeSkills() const override { return registry_; }
  QString skillsDir() const override { return u"/home/user/.local/share/Q7/skills"_s; }
  std::optional<QString> projectSkillsDir() const override { return std::nullopt; }
  QList<q7::ProjectSkillFailure> projectSkillFailures() const override { return {}; }
  QCoro::Task<> reloadSkills(bool) override { co_return; }

 private:
  std::shared_ptr<q7::SkillRegistry> registry_ = std::make_shared<q7::SkillRegistry>();
};

// The preferences file's place, for the tests of a failing write: a folder
// where the file should be makes every write fail, as a full disk does.
class PrefsFiles : public QObject {
  Q_OBJECT

 public:
  explicit PrefsFiles(QString folder, QObject *parent = nullptr) : QObject(parent), folder_(std::move(folder)) {}

  Q_INVOKABLE bool breakFile() {
    QFile::remove(path());
    return QDir().mkpath(path());
  }
  Q_INVOKABLE bool mendFile() { return QDir(path()).removeRecursively(); }
  // Where the tests leave a picture of a page for a reviewer.
  Q_INVOKABLE QString screenshot(const QString &name) const { return q7::test::screenshotPath(name); }

 private:
  QString path() const { return QDir(folder_).filePath(u"preferences.json"_s); }
  QString folder_;
};

class Setup : public QObject {
  Q_OBJECT

 public Q_SLOTS:
  void applicationAvailable() {
    QQuickStyle::setStyle(u"Basic"_s);
    q7::ui::registerInterfaceFonts();
    appearance_ = new q7::FixedDesktopAppearance(qApp);
    // Tests look at end states.
    appearance_->set(false, false);
    q7::ui::Theme::install(new q7::ui::Theme(appearance_, qApp));
    q7::registerStateQmlTypes();
  }
  void qmlEngineAvailable(QQmlEngine *engine) {
    q7::ui::prepareEngine(*engine);
    if (!settings_) {
      // A file that is no JSON: the pages start from the defaults and the
      // home says so.
      QFile broken(QDir(dir_.path()).filePath(u"preferences.json"_s));
      if (broken.open(QIODevice::WriteOnly)) broken.write("{\"q7.settings.provider_id\":");
      broken.close();
      files_ = new PrefsFiles(dir_.path(), qApp);
      QCoro::Task<std::shared_ptr<q7::FilePreferencesStore>> opening = q7::FilePreferencesStore::open(dir_.path());
      auto files = QCoro::waitFor(std::move(opening));
      auto store = std::make_shared<q7::SettingsStore>(std::make_shared<q7::Preferences>(files));
      settings_ = std::make_unique<q7::SettingsProvider>(
          std::make_shared<q7::SecureStore>(std::make_shared<q7::test::MemorySecretBackend>()), store);
      skills_ = std::make_unique<q7::SkillsProvider>(std::make_shared<FixedSkills>());
      // As the application's root binds it.
      auto follow = [this] { q7::ui::Theme::instance()->setMode(q7::themeModeId(settings_->themeMode())); };
      QObject::connect(settings_.get(), &q7::SettingsProvider::changed, qApp, follow);
    }
    engine->rootContext()->setContextProperty(u"settingsState"_s, settings_.get());
    engine->rootContext()->setContextProperty(u"skillsState"_s, skills_.get());
    engine->rootContext()->setContextProperty(u"prefsFolder"_s, dir_.path());
    engine->rootContext()->setContextProperty(u"prefsFiles"_s, files_);
  }

 private:
  QTemporaryDir dir_;
  q7::FixedDesktopAppearance *appearance_ = nullptr;
  PrefsFiles *files_ = nullptr;
  std::unique_ptr<q7::SettingsProvider> settings_;
  std::unique_ptr<q7::SkillsProvider> skills_;
};

}  // namespace

QUICK_TEST_MAIN_WITH_SETUP(settings_pages, Setup)

#include "settings_pages_main.moc"
