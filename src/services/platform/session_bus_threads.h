#pragma once
// The session bus, reached once at the start through both D-Bus libraries
// the program uses: Qt's (notices, the screen saver, logind, the keyring's
// probe) and GLib's (the keyring through libsecret, the desktop settings'
// change notices). Each makes a thread of its own at its first connection
// and keeps it while the connection lives; GLib's ends the process when it
// cannot make it (the user's process limit reached). Reached now and held
// for the program's life, neither needs a thread later.

namespace q7 {

// Connects both where a session bus is named (DBUS_SESSION_BUS_ADDRESS, or
// the runtime folder's "bus"): never starts one. A bus that does not answer
// is left to the first real use, with a debug line.
void connectSessionBusesNow();

}  // namespace q7
