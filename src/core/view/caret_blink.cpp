/*
 * Turns the desktop's caret settings into one timing, then works out from it and the time since
 * the last change whether the caret shows and when that next changes. Both answers share the
 * steady test and the half-cycle length, so they agree on where a phase ends.
 */
#include "core/view/caret_blink.h"

#include <algorithm>

namespace q7::view {

namespace {

bool steady(const CaretTiming &timing, qint64 sinceMs) {
  return !timing.blinks || timing.cycleMs <= 0 || timing.timeoutMs <= 0 || sinceMs >= timing.timeoutMs;
}

// At least 1: a cycle of 1 ms halves to 0, which would divide by zero.
qint64 halfCycle(const CaretTiming &timing) { return std::max<qint64>(1, timing.cycleMs / 2); }

}  // namespace

CaretTiming caretTiming(const CaretBlinking &desktop, int toolkitCycleMs) {
  CaretTiming timing;
  timing.cycleMs = desktop.cycleMs.value_or(toolkitCycleMs);
  timing.blinks = desktop.blinks && timing.cycleMs > 0;
  timing.timeoutMs = desktop.timeoutMs;
  return timing;
}

bool caretShown(const CaretTiming &timing, qint64 sinceMs) {
  if (steady(timing, sinceMs)) return true;
  return (std::max<qint64>(0, sinceMs) / halfCycle(timing)) % 2 == 0;
}

std::optional<qint64> caretChangeIn(const CaretTiming &timing, qint64 sinceMs) {
  if (steady(timing, sinceMs)) return std::nullopt;
  sinceMs = std::max<qint64>(0, sinceMs);
  const qint64 half = halfCycle(timing);
  const qint64 next = (sinceMs / half + 1) * half;
  // The phase that reaches the time-out ends there: shown, it stays so.
  if (next >= timing.timeoutMs) {
    if (caretShown(timing, sinceMs)) return std::nullopt;
    // Hidden at the time-out: half 500, time-out 800 and sinceMs 600 give next 1000, so the caret
    // returns in 200.
    return timing.timeoutMs - sinceMs;
  }
  return next - sinceMs;
}

}  // namespace q7::view
