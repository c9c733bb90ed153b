#pragma once

#include <QString>

#include <optional>

namespace q7 {

// Whether the browser tools start a throw-away profile or keep the user's
// logins between runs.
enum class BrowserProfileMode { anonymous, persistent };

// "persistent" gives persistent; anything else, nothing included, anonymous.
BrowserProfileMode browserProfileModeFromId(const std::optional<QString> &id);
// "anonymous" or "persistent", the stored form.
QString browserProfileModeName(BrowserProfileMode mode);

}  // namespace q7
