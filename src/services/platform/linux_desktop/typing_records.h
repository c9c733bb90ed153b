#pragma once
// What a typing batch writes down on the server for whoever takes the
// display's turn after it (root window properties, gone with the server):
// what it put on the spare keycodes, and what else it may leave changed
// should it die; and how the next typist puts back what a dead one left.

#include <QByteArray>

#include <optional>

#include "services/platform/linux_desktop/input_plan.h"
#include "services/platform/linux_desktop/x11_connection.h"

namespace q7::x11::typing {

// The record on the server of what the batch holding the display's turn
// has put on spare keycodes: it lives exactly as long as the keys it names
// (a root window property, gone with the server), whoever typed, whatever
// their state folder.
constexpr const char *kRecordProperty = "_Q7_SPARE_KEYS";

x11input::KeyRecord readRecord(Connection &connection);

void writeRecord(Connection &connection, const x11input::KeyRecord &record);

// The record of what else the batch holding the turn may leave changed
// should it die (a kill between a round's group lock and its end, with a
// level key down): written before the batch's first key, it names the
// user's group and locks as the batch found them and every keycode the
// batch presses, and, once known, the window it types into.
constexpr const char *kStateProperty = "_Q7_TYPING_STATE";

std::optional<x11input::TypingState> readState(Connection &connection);

void writeState(Connection &connection, const x11input::TypingState &state);

// Under the display's turn: what a typist that died, or a batch that left
// its spares to a program still reading them, left besides its spares
// comes back first. Its keys are let go of (a key left down types
// whatever a spare holds next; the server ignores the release of a key
// that is up) and its spares repeat again; a group or Caps Lock it set for
// the moment is the user's again where it still stands as the batch set
// it (one the user changed since is theirs and stays); and its window is
// given the time to read what was sent to it (read on a map a spare's
// change would turn into other text). The record goes with a round trip:
// a connection that closes right after would otherwise leave it.
void putBackWhatADeadTypistLeft(Connection &connection);

// Keycodes whose rows hold nothing but characters (Unicode keysyms past
// Latin-1) that no record names: a typist of old that
// kept its record elsewhere, or another program's. Nothing proves them
// ours, so they are left alone and only counted.
int unrecordedCharacterRows(const x11input::Keymap &map, const x11input::KeyRecord &record);

// Under the display's turn: empties, keyboard by keyboard, the keycodes
// the server's record names whose rows still hold only what it names (a
// row another client changed since is theirs), then drops the record.
// False when the server could not be asked; the record stays for the
// next try.
bool giveBackRecorded(Connection &connection);

}  // namespace q7::x11::typing
