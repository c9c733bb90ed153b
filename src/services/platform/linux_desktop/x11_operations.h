#pragma once
// The desktop driver's methods against an X server, each on a connection
// of its own, blocking: callers run them on workers. Failures raise
// ChannelPlatformError with a short code and, where it helps the model, a
// Chinese sentence.

#include <QByteArray>
#include <QVariant>

#include "services/platform/linux_desktop/injection_window.h"
#include "services/platform/linux_desktop/x11_connection.h"

namespace q7::x11 {

QVariantMap screenRect(Connection &connection);
// The root window as raw B, G, R, 255 bytes.
QVariantMap capture(Connection &connection);
// Top-level windows, topmost first; EWMH when a window manager runs, else
// the mapped children of the root.
QVariantMap windowList(Connection &connection);
// True when the pointer stands at the point afterwards.
bool setCursor(Connection &connection, qint64 x, qint64 y, InjectionWindow &window);
// Injects a batch of INPUT records whole; answers the record count.
qint64 send(Connection &connection, const QByteArray &records, InjectionWindow &window);

// Empties the spare keycodes the batches on this display filled.
void releaseSpareKeys(Connection &connection);

}  // namespace q7::x11
