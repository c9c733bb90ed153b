#pragma once
// API keys, one entry per provider, in the desktop's credential store.
// Nothing here catches: a failure of the credential store reaches the
// caller, which tells the user.
//
// `SecureStore` keeps one API key per provider through a `SecureKeyBackend`;
// `PlatformSecureKeyBackend` uses QtKeychain over the Secret Service (no
// insecure fallback; entries: "server" = "Q7", "user" = entry name). It asks
// the session bus once whether a keyring (Secret Service or KWallet) runs or
// can be started; with none it keeps keys in memory for the run
// (`memoryOnly()`, `notice()`), never in a file. A read that finds nothing asks
// the Secret Service (`SearchItems`, which never prompts) whether the entry
// lies in a locked collection: then it throws `KeyringLockedError`
// ("钥匙串没解锁，读不到已存的 Key"), which the model page, the home's summary, the chat's
// banner and its empty page say as such (`SettingsProvider::keyLocked`), never
// as a missing key. Its tests run gnome-keyring on a private session bus in a
// HOME of their own (`tests/keyring/`).
//
// Invariants: a key is never written to a file or shown (the screens see only
// its status); with no keyring the keys live in memory for the run and the user
// is told; a locked keyring is never reported as a missing key.

#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "core/util/errors.h"

namespace q7 {

// A failure of the credential store, in one Chinese sentence.
Q7_DECLARE_ERROR(SecureStoreError);
// The key is stored, but the keyring is locked and was not unlocked (its
// prompt dismissed): not the same as no key at all.
Q7_DECLARE_ERROR(KeyringLockedError);

class SecureKeyBackend {
 public:
  virtual ~SecureKeyBackend() = default;
  virtual QCoro::Task<std::optional<QString>> read(QString name) = 0;
  // Replaces an existing entry.
  virtual QCoro::Task<> write(QString name, QString value) = 0;
  // A missing entry is no error.
  virtual QCoro::Task<> remove(QString name) = 0;
  // True once keys can only be kept in memory for this run.
  virtual bool memoryOnly() const { return false; }
};

class SecureStore {
 public:
  static constexpr char16_t kLegacyEntry[] = u"q7.api_key";
  // Shown on the settings page while keys cannot be kept past this run.
  static constexpr char16_t kKeyringLocked[] = u"钥匙串没解锁，读不到已存的 Key";
  static constexpr char16_t kMemoryOnlyNotice[] =
      u"系统钥匙串用不了（没有可用的 Secret Service），填的 Key 只在这次运行里有效，关掉 tolvane 就得重新填。";

  explicit SecureStore(std::shared_ptr<SecureKeyBackend> backend) : backend_(std::move(backend)) {}

  static QString apiKeyNameFor(const QString &providerId) { return QStringLiteral("q7.api_key.") + providerId; }

  // The provider's key, or for "deepseek" the older single entry, when not
  // blank; as stored.
  QCoro::Task<std::optional<QString>> readApiKey(QString providerId);
  QCoro::Task<> writeApiKey(QString key, QString providerId);
  // For "deepseek" the older single entry goes too.
  QCoro::Task<> clearApiKey(QString providerId);

  bool memoryOnly() const { return backend_->memoryOnly(); }
  std::optional<QString> notice() const;

 private:
  std::shared_ptr<SecureKeyBackend> backend_;
};

}  // namespace q7
