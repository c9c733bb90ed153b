#pragma once
// When a text caret shows, as desktops blink it: shown for half a cycle,
// hidden for the other half, from the field's last change (focus, typing,
// a move of the caret); once the blink time-out has passed without one it
// stops blinking and stays shown, so a field at rest draws nothing.

#include <QtGlobal>

#include <optional>

#include "core/platform/desktop_appearance.h"

namespace q7::view {

// The blinking in force: the desktop's, its cycle the toolkit's where the
// desktop names none. A cycle or time-out of zero or less means a steady
// caret, as GTK reads them.
struct CaretTiming {
  bool blinks = true;
  qint64 cycleMs = 1000;
  qint64 timeoutMs = 10'000;
  bool operator==(const CaretTiming &) const = default;
};
CaretTiming caretTiming(const CaretBlinking &desktop, int toolkitCycleMs);

// Whether the caret shows sinceMs after the field's last change.
bool caretShown(const CaretTiming &timing, qint64 sinceMs);
// How long after sinceMs the caret next changes; none once it no longer
// does (steady, or shown through the time-out).
std::optional<qint64> caretChangeIn(const CaretTiming &timing, qint64 sinceMs);

}  // namespace q7::view
