/*
 * Builds the surroundings a runtime test needs: a key backend in memory and a boot sequence over
 * files in a temporary folder. The constructor only fills the options, boot() turns them into a
 * running runtime, and shutDown() disposes it but leaves the folder, so a later boot finds the
 * same files. The installed preferences are shared state outside the fixture, which is why they
 * are reset both before a boot and on destruction.
 */
#include "support/runtime_fixture.h"

#include <QDir>

#include "services/assets/asset_bundle.h"
#include "services/storage/file_preferences_store.h"
#include "services/storage/preferences.h"
#include "support/wait.h"
#include "support/paths.h"

namespace q7::test {

using namespace Qt::StringLiterals;

QCoro::Task<std::optional<QString>> MemorySecretBackend::read(QString name) {
  if (failing) throw SecureStoreError(u"钥匙串打不开"_s);
  // Only a stored name meets the lock; an absent one still gives nullopt.
  if (locked && entries.contains(name)) throw KeyringLockedError(QString::fromUtf16(SecureStore::kKeyringLocked));
  std::optional<QString> value;
  if (auto it = entries.find(name); it != entries.end()) value = it->second;
  co_return value;
}

QCoro::Task<> MemorySecretBackend::write(QString name, QString value) {
  if (failing) throw SecureStoreError(u"钥匙串打不开"_s);
  entries[name] = value;
  co_return;
}

QCoro::Task<> MemorySecretBackend::remove(QString name) {
  if (failing) throw SecureStoreError(u"钥匙串打不开"_s);
  entries.erase(name);
  co_return;
}

TestRuntime::TestRuntime() {
  options.supportDir = supportDir();
  options.secretBackend = secrets;
  options.assets = std::make_shared<FolderAssetBundle>(test::sourcePath());
}

TestRuntime::~TestRuntime() {
  try {
    // Runs before dir_ removes the folder; an exception leaving this destructor would end the
    // process.
    shutDown();
  } catch (...) {
    // The test has reported what it cares about; the folder goes anyway.
  }
  Preferences::resetInstance();
}

QString TestRuntime::supportDir() const { return QDir(dir_.path()).filePath(u"support"_s); }
QString TestRuntime::databasePath() const { return QDir(supportDir()).filePath(u"q7.db"_s); }

std::shared_ptr<Q7Runtime> TestRuntime::boot() {
  // Each boot reads the preferences file afresh, as a new process would.
  Preferences::resetInstance();
  const QString preferencesFolder = QDir(dir_.path()).filePath(u"config"_s);
  std::shared_ptr<FilePreferencesStore> store = await(FilePreferencesStore::open(preferencesFolder));
  Preferences::installStore(store);
  runtime = await(Q7Runtime::boot(options));
  return runtime;
}

// Call boot() first, since the settings and the key store belong to the running runtime.
void TestRuntime::useModelAt(const QString &baseUrl, const QString &key) {
  SettingsStore &settings = *runtime->settings();
  await(settings.setProviderId(u"custom"_s));
  await(settings.setCustomBaseUrl(baseUrl));
  await(settings.setModelFor(u"custom"_s, u"test-model"_s));
  await(runtime->secureStore()->writeApiKey(key, u"custom"_s));
}

void TestRuntime::shutDown() {
  // Cleared before disposing, so the runtime is forgotten even if dispose() throws, and a second
  // call does nothing.
  std::shared_ptr<Q7Runtime> current = std::exchange(runtime, nullptr);
  if (current && !current->disposed()) await(current->dispose());
}

}  // namespace q7::test
