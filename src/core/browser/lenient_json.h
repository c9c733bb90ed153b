#pragma once

#include <QString>

#include <optional>

#include "core/util/json.h"

namespace q7 {

// JSON as browsers write it. A page string cut inside a surrogate pair
// reaches us as a lone "\ud83d" escape, which a strict reader refuses along
// with the whole text; here such an escape reads as U+FFFD instead.
// Nothing when the text is not JSON even then.
std::optional<Json> parseJsonLenient(const QString &text);

}  // namespace q7
