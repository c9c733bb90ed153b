#pragma once
// Numbers that come from outside (settings, registries, a model's JSON) as
// doubles: casting one outside the integer's range is undefined behaviour,
// so every conversion goes through here.

#include <QtGlobal>

#include <optional>

namespace q7 {

// The integer part (towards zero) of value; nothing when value is not finite
// or its integer part lies outside qint64 (2^63 itself included).
std::optional<qint64> truncatedInt64(double value);

// The integer part of value, a value beyond either end giving that end, and
// NaN giving 0.
qint64 clampedInt64(double value);

}  // namespace q7
