#pragma once
// The typed preferences of the process: booleans, real numbers, texts and
// lists of texts, loaded once from the store in force and kept in memory.
// A write changes the value at once and then writes it through.
//
// `Preferences` is the process's typed layer (`Preferences::instance()`, loaded
// once): booleans, real numbers, texts and lists of texts; every key gets the
// prefix "q7." in the store, and a value of another kind reads as absent. `set`
// changes memory at once and answers the write's error sentence, if any.

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <variant>

#include "core/util/json.h"
#include "services/storage/preferences_store.h"

namespace q7 {

using PreferenceValue = std::variant<bool, double, QString, QStringList>;

class Preferences {
 public:
  // Reads every value of the store once.
  explicit Preferences(std::shared_ptr<PreferencesStore> store);

  // A value of another kind under the key reads as absent; the store keeps it
  // until the key is written.
  std::optional<bool> getBool(const QString &key) const;
  std::optional<double> getDouble(const QString &key) const;  // any JSON number
  std::optional<QString> getString(const QString &key) const;
  std::optional<QStringList> getStringList(const QString &key) const;  // an array of texts only

  // Changes the value before the first wait. Gives the store's error
  // sentence when the write did not reach the disk. A real number that is
  // not finite is written as 0, which JSON can carry.
  QCoro::Task<std::optional<QString>> set(QString key, PreferenceValue value);

  const std::shared_ptr<PreferencesStore> &store() const { return store_; }

  // The process's preferences: the first call loads the installed store (or
  // the file in the platform's preferences folder), later ones share it.
  static QCoro::Task<std::shared_ptr<Preferences>> instance();
  // Takes effect for the first load only; portable mode calls it before.
  static void installStore(std::shared_ptr<PreferencesStore> store);
  // Forgets the loaded preferences and the installed store (tests).
  static void resetInstance();

 private:
  const Json *find(const QString &key) const;

  std::shared_ptr<PreferencesStore> store_;
  Json values_;  // keys without the prefix
};

}  // namespace q7
