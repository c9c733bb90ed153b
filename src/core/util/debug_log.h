#pragma once
// `debugLine(u"[tag]", text)` writes one diagnostic line; never to the user.

#include <QString>

namespace q7 {

// One diagnostic line to the debug output, e.g. debugLine(u"[tool]", text)
// prints "[tool] text". Never to the user.
void debugLine(QStringView tag, const QString &text);

}  // namespace q7
