#pragma once
// API keys in the desktop keyring over the Secret Service (QtKeychain, its
// insecure file fallback off). When no Secret Service answers (no session
// bus, no keyring daemon), keys written from then on live in memory for this
// run only; they are never written to a file.

#include <QString>

#include <map>
#include <memory>

#include "services/storage/secure_store.h"

namespace q7 {

class PlatformSecureKeyBackend : public SecureKeyBackend {
 public:
  // The keyring's "server" attribute of every entry; the entry name is its
  // "user".
  static constexpr char16_t kService[] = u"Q7";

  explicit PlatformSecureKeyBackend(QString service = QString::fromUtf16(kService));

  QCoro::Task<std::optional<QString>> read(QString name) override;
  QCoro::Task<> write(QString name, QString value) override;
  QCoro::Task<> remove(QString name) override;
  // Asks the session bus once whether a keyring can answer.
  bool memoryOnly() const override;

  struct State {
    QString service;
    bool checked = false;  // whether a keyring answers on the session bus
    bool memoryOnly = false;
    std::map<QString, QString> memory;
  };

 private:
  std::shared_ptr<State> state_;
};

}  // namespace q7
