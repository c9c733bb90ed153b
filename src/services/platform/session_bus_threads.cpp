/*
 * Opens the session bus through Qt and then GLib, once the environment is seen to name one; a
 * failed connection is logged and the program goes on.
 */
#include "services/platform/session_bus_threads.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QFileInfo>

#include <gio/gio.h>

#include "core/util/debug_log.h"

namespace q7 {

using namespace Qt::StringLiterals;

void connectSessionBusesNow() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  const bool named = !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ||
                     (!runtime.isEmpty() && QFileInfo(runtime + u"/bus"_s).exists());
  // Either library may try to launch a bus when none is named, so neither is asked then.
  if (!named) return;
  if (!QDBusConnection::sessionBus().isConnected())
    debugLine(u"[bus]", u"Qt's session bus connection: "_s + QDBusConnection::sessionBus().lastError().message());
  GError *error = nullptr;
  // Held for good: GLib ends a connection's thread with its last reference.
  static GDBusConnection *const held = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  // The static is set once, so on later calls error stays null and nothing is logged again.
  if (!held && error) {
    debugLine(u"[bus]", u"GLib's session bus connection: "_s + QString::fromUtf8(error->message));
    g_error_free(error);
  }
}

}  // namespace q7
