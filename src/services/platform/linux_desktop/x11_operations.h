#pragma once
// The desktop driver's methods against an X server, each on a connection
// of its own, blocking: callers run them on workers. Failures raise
// ChannelPlatformError with a short code and, where it helps the model, a
// Chinese sentence. Typing batches ("send") live in x11_typing.h: their
// turns, records and rounds are a machine of their own.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVariant>

#include "services/platform/linux_desktop/injection_ledger.h"
#include "services/platform/linux_desktop/x11_connection.h"

namespace q7::x11 {

QVariantMap screenRect(Connection &connection);
// The root window as raw B, G, R, 255 bytes.
QVariantMap capture(Connection &connection);
// Top-level windows, topmost first; EWMH when a window manager runs, else
// the mapped children of the root.
QVariantMap windowList(Connection &connection);
// The topmost window at a screen point as a window list entry, popups
// (override-redirect menus, lists and tooltips, which no window list has)
// included: those carry "popup" true and the owner's process when they
// name none of their own. An empty map where only the root is.
QVariantMap windowAt(Connection &connection, qint64 x, qint64 y);
// True when the pointer stands at the point afterwards.
bool setCursor(Connection &connection, qint64 x, qint64 y, InjectionLedger &ledger);

// The pixels of a part of the screen (clamped to it) as 32-bit B, G, R, X;
// an empty image when nothing of it is on the screen.
QImage captureRegion(Connection &connection, qint64 left, qint64 top, qint64 width, qint64 height);

// The topmost viewable X window at a screen point, as deep as windows go;
// XCB_WINDOW_NONE off the screen.
xcb_window_t deepestWindowAt(Connection &connection, qint64 x, qint64 y);
// A left click sent as events to the window's own client, without moving
// the pointer or the focus. False when no window is at the point.
bool sendClickEvents(Connection &connection, qint64 x, qint64 y);
// Key events for each character, sent to the client of the window at the
// point (which hands them to its focused control). The characters the
// keyboard map cannot type, when any: then nothing is sent.
struct KeyEventsOutcome {
  bool window = false;
  QString untypable;
};
KeyEventsOutcome sendKeyEvents(Connection &connection, qint64 x, qint64 y, const QString &text);

}  // namespace q7::x11
