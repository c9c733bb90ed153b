#pragma once

#include <QString>

namespace q7 {

// One line of at most max UTF-16 units: white space runs folded to one
// blank, trimmed, and when longer cut (never inside a surrogate pair) with
// "…" appended.
QString shortForm(const QString &text, qsizetype max);

}  // namespace q7
