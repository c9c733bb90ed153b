#pragma once
// A text style as the font Qt draws with.

#include <QFont>

#include "core/view/text_style.h"

namespace q7::view {

// Qt 6.4 has no variable-font axis, so the "wght" value becomes the font
// weight over the families' static faces. Sizes are logical pixels, half
// sizes included: the point size is derived from the screen's logical DPI,
// because a pixel size is an integer.
QFont fontFor(const TextStyle &style, double logicalDpi);

// The CJK and generic families tried after each interface family, for
// characters it lacks. Registered once per process before any text is laid
// out.
void registerFontFallbacks();
QStringList fallbackChain(const QString &family);

}  // namespace q7::view
