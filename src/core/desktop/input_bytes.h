#pragma once
// Synthetic input as raw 64-bit Win32 INPUT records (40 bytes each,
// little-endian), the wire format the native host injects unchanged. Several
// records are concatenated into one array and injected as one batch.

#include <QByteArray>
#include <QList>
#include <QString>

#include "core/desktop/desktop_records.h"

namespace q7::InputBytes {

inline constexpr qsizetype kRecordSize = 40;
// The largest wheel turn whose amount (steps × 120) fits the signed 32-bit
// field; larger turns are clamped to it.
inline constexpr qint64 kMaxWheelSteps = 17'895'697;

// A press or release where the cursor stands (no move flag).
QByteArray mouseButton(InputMouseButton button, bool down);
// Positive steps turn the wheel away from the user (content scrolls up).
QByteArray mouseWheel(qint64 steps);
// Each UTF-16 unit pressed and released as a Unicode key: 80 bytes a unit.
QByteArray text(const QString &text);
// The keys pressed in order, then released in reverse order.
QByteArray combo(const QList<int> &codes);

}  // namespace q7::InputBytes

namespace q7::VirtualKeys {

// Virtual-key code of a key name ("PageUp", "page_up", "ctrl", "a", "f12");
// none when there is no such key.
std::optional<int> codeOf(const QString &name);
// Keys held together at most: no shortcut needs more, and each one more is
// a key down in every program until the combination lets go.
inline constexpr qsizetype kMaxComboKeys = 16;
// The codes of "ctrl+shift+s" in order. Throws DesktopFormatError for an
// unknown key, when no key is named, or for more than kMaxComboKeys.
QList<int> parseCombo(const QString &text);

}  // namespace q7::VirtualKeys
