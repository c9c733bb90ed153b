/*
 * Gives typed access to a cached copy of the preferences, with one instance shared by the process.
 * The cache is filled from the store when the object is built, with the key prefix cut off;
 * getters then read only the cache, while `set` updates it and passes the prefixed key on to the
 * store. `instance` starts the load on its first call, and later callers wait for the same result
 * until `resetInstance` clears the state.
 */
#include "services/storage/preferences.h"

#include <cmath>

#include "core/util/async.h"
#include "core/util/detached.h"
#include "services/storage/file_preferences_store.h"
#include "services/storage/folder_provider.h"

namespace q7 {

using namespace Qt::StringLiterals;

namespace {

struct Process {
  std::shared_ptr<PreferencesStore> installed;
  std::optional<OneShot<std::shared_ptr<Preferences>>> loaded;
};

Process &process() {
  static Process state;
  return state;
}

Json toJson(const PreferenceValue &value) {
  return std::visit(
      [](const auto &v) -> Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return v;
        } else if constexpr (std::is_same_v<T, double>) {
          // JSON has no form for NaN or infinity, so both are stored as 0.
          return std::isfinite(v) ? v : 0.0;
        } else if constexpr (std::is_same_v<T, QString>) {
          return toStd(v);
        } else {
          Json list = Json::array();
          for (const QString &item : v) list.push_back(toStd(item));
          return list;
        }
      },
      value);
}

QCoro::Task<> load(OneShot<std::shared_ptr<Preferences>> loaded, std::shared_ptr<PreferencesStore> store) {
  if (!store) {
    std::shared_ptr<FilePreferencesStore> file = co_await FilePreferencesStore::open(platformPreferencesFolder());
    store = std::move(file);
  }
  loaded.set(std::make_shared<Preferences>(std::move(store)));
}

}  // namespace

Preferences::Preferences(std::shared_ptr<PreferencesStore> store) : store_(std::move(store)), values_(Json::object()) {
  const std::string prefix = toStd(QString::fromUtf16(kPreferencesKeyPrefix));
  const Json all = store_->readAll();
  for (const auto &[key, value] : all.items())
    if (key.starts_with(prefix)) values_[key.substr(prefix.size())] = value;
}

const Json *Preferences::find(const QString &key) const {
  auto it = values_.find(toStd(key));
  return it == values_.end() ? nullptr : &*it;
}

std::optional<bool> Preferences::getBool(const QString &key) const {
  const Json *value = find(key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<double> Preferences::getDouble(const QString &key) const {
  const Json *value = find(key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<QString> Preferences::getString(const QString &key) const {
  const Json *value = find(key);
  if (!value) return std::nullopt;
  return jsonString(*value);
}

std::optional<QStringList> Preferences::getStringList(const QString &key) const {
  const Json *value = find(key);
  if (!value || !value->is_array()) return std::nullopt;
  QStringList list;
  for (const Json &item : *value) {
    // One item that is not a string rejects the whole list, so callers never get a shortened one.
    if (!item.is_string()) return std::nullopt;
    list.append(fromStd(item.get<std::string>()));
  }
  return list;
}

QCoro::Task<std::optional<QString>> Preferences::set(QString key, PreferenceValue value) {
  Json json = toJson(value);
  // Getters see the new value at once, and keep it even when the returned error says the write
  // failed.
  values_[toStd(key)] = json;
  // The store holds the new value before this call's first wait.
  std::shared_ptr<PreferencesStore> store = store_;
  QCoro::Task<std::optional<QString>> written = store->write(QString::fromUtf16(kPreferencesKeyPrefix) + key, std::move(json));
  std::optional<QString> error = co_await written;
  co_return error;
}

QCoro::Task<std::shared_ptr<Preferences>> Preferences::instance() {
  Process &state = process();
  if (!state.loaded) {
    // Set before the load starts, so a second caller arriving while it runs finds it and does not
    // open the store twice.
    state.loaded = OneShot<std::shared_ptr<Preferences>>();
    runDetached(load(*state.loaded, state.installed));
  }
  // The copy shares the pending result with the load, so this wait does not depend on the slot,
  // which `resetInstance` may clear meanwhile.
  const OneShot<std::shared_ptr<Preferences>> loaded = *state.loaded;
  std::shared_ptr<Preferences> preferences = co_await loaded.wait();
  co_return preferences;
}

// Takes effect only for a load not yet started: install before the first `instance`, or after
// `resetInstance`, which also forgets the installed store.
void Preferences::installStore(std::shared_ptr<PreferencesStore> store) { process().installed = std::move(store); }

void Preferences::resetInstance() { process() = Process{}; }

}  // namespace q7
