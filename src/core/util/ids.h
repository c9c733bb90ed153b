#pragma once

#include <QString>

namespace q7 {

// prefix + "_" + microseconds since the epoch in base 36 + six random
// base-36 digits; with an empty prefix only the two stamps.
QString newId(const QString &prefix);

// Base 36 with digits and lower-case letters.
QString toBase36(quint64 value);

}  // namespace q7
