// The three state objects over real stores (a preferences file, a SQLite
// file, a skill registry) handed to QML, whose test binds to every property
// and waits for the asynchronous answers.

#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQuickTest/quicktest.h>

#include <map>
#include <memory>

#include "core/memory/memory_store.h"
#include "providers/memory_provider.h"
#include "providers/qml_registration.h"
#include "providers/settings_provider.h"
#include "providers/skills_provider.h"
#include "services/storage/db_schema.h"
#include "services/storage/file_preferences_store.h"
#include "services/storage/sqlite_memory_store.h"
#include "support/wait.h"

namespace {

using namespace Qt::StringLiterals;

// Keeps keys in a map, so the settings object runs without the system's keyring. An unknown name
// answers with no value rather than an error.
class MapKeyBackend : public q7::SecureKeyBackend {
 public:
  QCoro::Task<std::optional<QString>> read(QString name) override {
    std::optional<QString> value;
    if (auto it = entries_.find(name); it != entries_.end()) value = it->second;
    co_return value;
  }
  QCoro::Task<> write(QString name, QString value) override {
    entries_[name] = value;
    co_return;
  }
  QCoro::Task<> remove(QString name) override {
    entries_.erase(name);
    co_return;
  }

 private:
  std::map<QString, QString> entries_;
};

// Supplies two skills and one project failure that never change, so QML has something to show for
// both lists.
class FixedSkills : public q7::SkillsSource {
 public:
  FixedSkills() {
    registry_->registerSkill({u"writing"_s, u"写作"_s, u"先列提纲。"_s});
    registry_->registerSkill({u"coding"_s, u"写代码"_s, u"先读再改。"_s});
  }
  std::shared_ptr<const q7::SkillRegistry> activeSkills() const override { return registry_; }
  QString skillsDir() const override { return u"/skills"_s; }
  std::optional<QString> projectSkillsDir() const override { return std::nullopt; }
  QList<q7::ProjectSkillFailure> projectSkillFailures() const override {
    return {{u"/p/.tolvane/skills/bad/SKILL.md"_s, u"缺少 name"_s}};
  }
  // Finishes at once and leaves the registry alone, so the same two skills are there after a
  // reload.
  QCoro::Task<> reloadSkills(bool) override {
    ++reloads_;
    co_return;
  }

 private:
  std::shared_ptr<q7::SkillRegistry> registry_ = std::make_shared<q7::SkillRegistry>();
  int reloads_ = 0;
};

// Qt Quick Test finds these slots by name through the meta-object, which is why they must be
// public slots and why the moc output is included at the end of the file.
class Setup : public QObject {
  Q_OBJECT

 public Q_SLOTS:
  void qmlEngineAvailable(QQmlEngine *engine) {
    // The types must be known before a test file that uses them is loaded.
    q7::registerStateQmlTypes();
    auto files = q7::test::await(q7::FilePreferencesStore::open(dir_.path()));
    auto settings = std::make_shared<q7::SettingsStore>(std::make_shared<q7::Preferences>(files));
    settings_ = std::make_unique<q7::SettingsProvider>(
        std::make_shared<q7::SecureStore>(std::make_shared<MapKeyBackend>()), settings);

    memoryStore_ = std::make_shared<q7::SqliteMemoryStore>(
        q7::test::await(q7::DbSchema::open(dir_.filePath(u"q7.db"_s))));
    // Both memories are stored before the provider is created, so its first load finds them.
    q7::test::await(memoryStore_->save(q7::developerMemory()));
    q7::test::await(memoryStore_->save(
        q7::MemoryEntry::create(u"喜欢喝咖啡"_s, 3, q7::MemoryKind::preference, u"饮料"_s, u"mem_coffee"_s)));
    memory_ = std::make_unique<q7::MemoryProvider>(memoryStore_);
    skills_ = std::make_unique<q7::SkillsProvider>(std::make_shared<FixedSkills>());

    // The context takes no ownership: the objects stay alive through the members of this class.
    // They are set here, before the test files load, so that bindings can find them by name.
    engine->rootContext()->setContextProperty(u"settingsState"_s, settings_.get());
    engine->rootContext()->setContextProperty(u"memoryState"_s, memory_.get());
    engine->rootContext()->setContextProperty(u"skillsState"_s, skills_.get());
  }

  void cleanupTestCase() {
    // Lets a running load finish first, so that no read is left on a store being closed.
    q7::test::pumpUntil([&] { return !memory_->loading(); });
    q7::test::await(memoryStore_->close());
  }

 private:
  // Declared first and so destroyed last, after the objects that use files in this folder.
  QTemporaryDir dir_;
  std::unique_ptr<q7::SettingsProvider> settings_;
  std::shared_ptr<q7::SqliteMemoryStore> memoryStore_;
  std::unique_ptr<q7::MemoryProvider> memory_;
  std::unique_ptr<q7::SkillsProvider> skills_;
};

}  // namespace

QUICK_TEST_MAIN_WITH_SETUP(state_surface, Setup)

#include "state_surface_main.moc"
