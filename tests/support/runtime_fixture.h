#pragma once
// A real runtime booted in a temporary folder: a real SQLite file, a real
// preferences file, the real code runner and the repository's assets; the
// API keys in memory, and the provider "custom" pointed wherever the test
// serves its model.
//
// `tests/support/runtime_fixture.h`: `TestRuntime` boots a real runtime in a
// temporary folder (real SQLite file, preferences file, code runner, the
// repository's assets, keys in memory) and can point the provider "custom" at a
// `ScriptedHttpServer`.

#include <QString>
#include <QTemporaryDir>

#include <map>
#include <memory>

#include "services/runtime/q7_runtime.h"
#include "services/storage/secure_store.h"

namespace q7::test {

// Keys kept in memory; can be made to fail like a broken keyring.
class MemorySecretBackend : public SecureKeyBackend {
 public:
  QCoro::Task<std::optional<QString>> read(QString name) override;
  QCoro::Task<> write(QString name, QString value) override;
  QCoro::Task<> remove(QString name) override;

  std::map<QString, QString> entries;
  bool failing = false;
  // Reads of a stored entry meet a locked keyring whose prompt was dismissed.
  bool locked = false;
};

class TestRuntime {
 public:
  TestRuntime();
  ~TestRuntime();
  TestRuntime(const TestRuntime &) = delete;
  TestRuntime &operator=(const TestRuntime &) = delete;

  // The folder everything lives in, and the support folder inside it.
  QString root() const { return dir_.path(); }
  QString supportDir() const;
  QString databasePath() const;

  // What boot() will use; tests change it before booting.
  BootOptions options;
  std::shared_ptr<MemorySecretBackend> secrets = std::make_shared<MemorySecretBackend>();

  // Boots over options (throws what boot throws) and keeps the runtime.
  std::shared_ptr<Q7Runtime> boot();
  // Provider "custom" at baseUrl with model "test-model" and a stored key.
  void useModelAt(const QString &baseUrl, const QString &key = QStringLiteral("sk-test"));
  // Disposes the runtime (once) and forgets it; a second boot may follow.
  void shutDown();

  std::shared_ptr<Q7Runtime> runtime;

 private:
  QTemporaryDir dir_;
};

}  // namespace q7::test
