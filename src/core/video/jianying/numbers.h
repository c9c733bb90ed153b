#pragma once
// Number conversions of the video drafts. Times are signed 64-bit
// microseconds inside, and every number that reaches them comes from JSON or
// a media header as it was written: a huge but finite one must neither
// become undefined behaviour in a cast nor overflow a later sum.
//
// Numbers from JSON or media headers reach 64-bit microseconds only through
// `numbers.h`: seconds round (4.1 s is 4099999.9999999995 µs as a double) and
// must lie within ±2^53 µs or count as not given; whole numbers are truncated
// and saturated before any cast. Texts read as numbers are plain decimal
// notation ("nan", "inf", hex and overflow read as none).

#include <QtGlobal>

#include <optional>

#include "core/util/json.h"

namespace q7 {

// The largest magnitude of a time: 2^53 microseconds (about 285 years).
// Doubles hold every integer up to here, and sums of a few such times stay
// far inside 64 bits.
inline constexpr qint64 kMaxMicros = qint64(1) << 53;

// Seconds times 1,000,000, rounded to the nearest integer, halves away from
// zero. Nothing for a value that is not finite or lies beyond ±kMaxMicros.
std::optional<qint64> microsFromSeconds(double seconds);

// Truncated toward zero, then held to [low, high]. Nothing for NaN.
std::optional<qint64> truncateInRange(double value, qint64 low, qint64 high);

// A JSON integer held to [low, high]; a JSON real truncated toward zero,
// then held there. Nothing for any other value.
std::optional<qint64> jsonWholeNumber(const Json &value, qint64 low, qint64 high);

// The same for the usual int fields (width, height, frame rate, alignment).
std::optional<int> jsonWholeInt(const Json &value);

}  // namespace q7
