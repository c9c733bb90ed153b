/*
 * Turns a stored id into a profile mode and back; an empty optional equals no text, so it falls to
 * anonymous.
 */
#include "core/desktop/browser_profile_mode.h"

namespace q7 {

using namespace Qt::StringLiterals;

BrowserProfileMode browserProfileModeFromId(const std::optional<QString> &id) {
  return id == u"persistent"_s ? BrowserProfileMode::persistent : BrowserProfileMode::anonymous;
}

QString browserProfileModeName(BrowserProfileMode mode) {
  return mode == BrowserProfileMode::persistent ? u"persistent"_s : u"anonymous"_s;
}

}  // namespace q7
