#pragma once
// Typing batches against an X server ("send"): each on a connection of its
// own, blocking, run on workers. How a batch goes (turns, rounds, spare
// keycodes, records on the server) is told in input_plan.h. Failures raise
// ChannelPlatformError with a short code and a Chinese sentence.

#include <QByteArray>

#include "services/platform/linux_desktop/injection_ledger.h"
#include "services/platform/linux_desktop/typing_control.h"
#include "services/platform/linux_desktop/x11_connection.h"

namespace q7::x11 {


// Injects a batch of INPUT records whole and, where it typed characters
// off the keyboard map, waits until the focused program has taken them;
// answers the record count. Every wait (for the process's turn, the
// display's, the program) comes out of the batch's budget; a batch whose
// target window goes, loses the focus, or whose keys another program's
// map change may have spoiled, ends at once and says how far it got. The
// keycodes it remaps for those characters are as before again when it
// ends, whether it typed everything or not.
// Text goes only to a program's window that holds the focus: with the
// focus on none, the pointer's root or the window manager's own window,
// nothing is sent. Each key press is planned from the keyboard as it
// stands (the user's group and locks, read again under each round's grab);
// a modifier held down gets a short while to be let go of, else the batch
// types no further and says so. Every round of text counts once the
// program has applied it, and a batch whose window is gone before it
// answers says so with that count, never "ok". No key it presses repeats
// while it runs. What a batch may leave changed besides its
// spares (the user's group and Caps Lock, keys it presses, its window) is
// written on the root window before its first key, for the next batch or
// start to put back should it die: every batch that presses a key, a
// shortcut's as text's, under the display's turn. No batch ends with a
// key of its own down. A server that stops answering (held by a client
// that stopped) ends the batch, "x11_unresponsive", once its budget, the
// last settle's grace and kServerSilenceMs are over, or kServerSilenceMs
// after its host began to go: its connection is cut, and what it left
// stays written down for the next batch or start.
qint64 send(Connection &connection, const QByteArray &records, InjectionLedger &ledger, TypingControl &typing);

// The moments of a typing batch, for tests that kill a typist at exactly
// that point: 0 once the batch has written down what it may leave changed
// (before its first key), then n once its first n planned steps have
// reached the server. Nothing runs in the product.
using TypingMomentHook = void (*)(int moment);
void setTypingMomentHook(TypingMomentHook hook);

// Puts back what a typist on this display that died left: lets go of its
// keys, gives the user's group and Caps Lock back, waits a bounded while
// for its window to read what was sent to it, then empties the spare
// keycodes the server's record names; says in the log when keycodes hold
// characters no record names. Waits for no other typist: a batch that
// holds the turn does the same as it starts.
void recoverSpareKeys(Connection &connection);

}  // namespace q7::x11
