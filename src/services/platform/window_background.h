#pragma once

#include <QColor>

class QWindow;

namespace q7 {

// Gives the window's native surface a background of its own, which the
// window system shows from the moment the window is mapped until the first
// frame is drawn (on X11 that is otherwise black, for as long as the first
// frame takes). Makes the native window when it has none; call it before
// the window is shown. A no-op on window systems that show nothing before
// the first frame.
void setNativeBackground(QWindow *window, const QColor &colour);

}  // namespace q7
