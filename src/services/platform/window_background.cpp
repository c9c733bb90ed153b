#include "services/platform/window_background.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QWindow>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

namespace q7 {

void setNativeBackground(QWindow *window, const QColor &colour) {
#if QT_CONFIG(xcb)
  auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!window || !x11 || !x11->connection()) return;
  window->create();
  // The true-colour visuals Qt picks take the colour as 0xRRGGBB, with
  // the alpha above it on a 32-bit one.
  const uint32_t pixel = window->format().hasAlpha() ? colour.rgba() : (colour.rgb() & 0xFFFFFFu);
  xcb_connection_t *connection = x11->connection();
  xcb_change_window_attributes(connection, static_cast<xcb_window_t>(window->winId()), XCB_CW_BACK_PIXEL, &pixel);
  xcb_flush(connection);
#else
  Q_UNUSED(window);
  Q_UNUSED(colour);
#endif
}

}  // namespace q7
