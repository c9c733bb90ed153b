#pragma once
// The store beneath the preferences layer: a map of prefixed keys to JSON
// values, written through whole.

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

#include "core/util/json.h"

namespace q7 {

// Put before every key the layer hands to a store, so a shared file can hold
// members that are not preferences of ours.
inline constexpr char16_t kPreferencesKeyPrefix[] = u"q7.";

class PreferencesStore {
 public:
  virtual ~PreferencesStore() = default;

  // Puts the value under the prefixed key at once, then writes it through.
  // Gives nothing once written, else one Chinese sentence naming the file
  // and the reason; the value stays in memory either way.
  virtual QCoro::Task<std::optional<QString>> write(QString prefixedKey, Json value) = 0;

  // Every member whose name carries the key prefix, prefix included, in
  // store order.
  virtual Json readAll() const = 0;

  // Why what was stored could not be loaded, in one Chinese sentence for the
  // user, for the whole run; nothing when it loaded.
  virtual std::optional<QString> loadProblem() const { return std::nullopt; }
};

}  // namespace q7
