#pragma once
// Fixtures of the state-object tests: settings over a real preferences file
// in a temporary folder, a key backend in memory whose reads can be held
// and answered in any order, and a chat stand-in that counts resets.

#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>

#include "core/util/async.h"
#include "providers/session_control.h"
#include "services/storage/file_preferences_store.h"
#include "services/storage/preferences.h"
#include "services/storage/secure_store.h"
#include "services/storage/settings_store.h"
#include "support/wait.h"

namespace q7::test {

class HeldKeyBackend : public SecureKeyBackend {
 public:
  // A read answers what was stored when it was asked, once released when
  // reads are held.
  QCoro::Task<std::optional<QString>> read(QString name) override {
    ++readCount;
    const bool fails = failing;
    std::optional<QString> value;
    if (auto it = entries.find(name); it != entries.end()) value = it->second;
    if (holdReads) {
      const OneShot<bool> gate;
      gates.push_back(gate);
      co_await gate.wait();
    }
    if (fails) throw SecureStoreError(QStringLiteral("钥匙串坏了"));
    if (locked && value) throw KeyringLockedError(QString::fromUtf16(SecureStore::kKeyringLocked));
    if (memoryOnlyAfterUse) memoryOnly_ = true;
    co_return value;
  }
  QCoro::Task<> write(QString name, QString value) override {
    if (failing) throw SecureStoreError(QStringLiteral("钥匙串坏了"));
    entries[name] = value;
    co_return;
  }
  QCoro::Task<> remove(QString name) override {
    if (failing) throw SecureStoreError(QStringLiteral("钥匙串坏了"));
    entries.erase(name);
    co_return;
  }
  bool memoryOnly() const override { return memoryOnly_; }

  // Releases the held read number i (from 0, in the order asked).
  void release(std::size_t i) { gates.at(i).set(true); }
  // Releases every held read and holds no more.
  void releaseAll() {
    holdReads = false;
    for (OneShot<bool> &gate : gates) gate.set(true);
  }

  std::map<QString, QString> entries;
  std::vector<OneShot<bool>> gates;
  bool holdReads = false;
  bool failing = false;
  // A stored entry is read from a locked keyring whose prompt was dismissed.
  bool locked = false;
  bool memoryOnlyAfterUse = false;
  int readCount = 0;

 private:
  bool memoryOnly_ = false;
};

class CountingSessionControl : public QObject, public SessionControl {
 public:
  void resetSession() override { ++resets; }
  QCoro::Task<> reloadMcp() override {
    ++reloadsStarted;
    if (holdReload) {
      const OneShot<bool> gate = reloadGate;
      co_await gate.wait();
    }
    ++reloadsDone;
  }

  int resets = 0;
  int reloadsStarted = 0;
  int reloadsDone = 0;
  bool holdReload = false;
  OneShot<bool> reloadGate;
};

// The settings over "preferences.json" in a folder of their own.
class SettingsFiles {
 public:
  SettingsFiles() {
    EXPECT_TRUE(dir_.isValid());
    std::shared_ptr<FilePreferencesStore> file = await(FilePreferencesStore::open(dir_.path()));
    settings = std::make_shared<SettingsStore>(std::make_shared<Preferences>(file));
  }
  QString filePath() const { return dir_.filePath(QStringLiteral("preferences.json")); }
  QByteArray fileBytes() const {
    QFile file(filePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // Writes then fail: the file's place is taken by a folder.
  void breakFile() {
    QFile::remove(filePath());
    ASSERT_TRUE(QDir().mkpath(filePath()));
  }
  void mendFile() { ASSERT_TRUE(QDir(filePath()).removeRecursively()); }

  std::shared_ptr<SettingsStore> settings;

 private:
  QTemporaryDir dir_;
};

}  // namespace q7::test
