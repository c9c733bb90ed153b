#include "services/platform/linux_desktop/typing_records.h"

#include <xcb/xtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "core/desktop/desktop_channel.h"
#include "services/platform/linux_desktop/key_rows.h"
#include "services/platform/linux_desktop/typing_settler.h"
#include "services/platform/linux_desktop/typing_turns.h"
#include "services/platform/linux_desktop/x11_failure.h"

namespace q7::x11::typing {

x11input::KeyRecord readRecord(Connection &connection) {
  const auto answer = connection.property(connection.root(), connection.atom(kRecordProperty), XCB_ATOM_STRING);
  if (!answer || answer->format != 8) return {};
  const QByteArray text(static_cast<const char *>(xcb_get_property_value(answer.get())),
                        xcb_get_property_value_length(answer.get()));
  return x11input::decodeKeyRecord(text).value_or(x11input::KeyRecord());
}

void writeRecord(Connection &connection, const x11input::KeyRecord &record) {
  const QByteArray text = x11input::encodeKeyRecord(record);
  xcb_change_property(connection.raw(), XCB_PROP_MODE_REPLACE, connection.root(), connection.atom(kRecordProperty),
                      XCB_ATOM_STRING, 8, std::uint32_t(text.size()), text.constData());
}

std::optional<x11input::TypingState> readState(Connection &connection) {
  const auto answer = connection.property(connection.root(), connection.atom(kStateProperty), XCB_ATOM_STRING);
  if (!answer || answer->format != 8) return std::nullopt;
  return x11input::decodeTypingState(QByteArray(static_cast<const char *>(xcb_get_property_value(answer.get())),
                                                xcb_get_property_value_length(answer.get())));
}

void writeState(Connection &connection, const x11input::TypingState &state) {
  const QByteArray text = x11input::encodeTypingState(state);
  xcb_change_property(connection.raw(), XCB_PROP_MODE_REPLACE, connection.root(), connection.atom(kStateProperty),
                      XCB_ATOM_STRING, 8, std::uint32_t(text.size()), text.constData());
}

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
void putBackWhatADeadTypistLeft(Connection &connection) {
  if (connection.broken()) return;
  const std::optional<x11input::TypingState> state = readState(connection);
  if (!state) {
    xcb_delete_property(connection.raw(), connection.root(), connection.atom(kStateProperty));
    connection.sync();
    return;
  }
  xcb_connection_t *c = connection.raw();
  for (const int keycode : state->keys)
    xcb_test_fake_input(c, XCB_KEY_RELEASE, uint8_t(keycode), XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
  setKeysRepeat(connection, state->noRepeat, true);
  if (const std::optional<KeyboardState> now = readKeyboardState(connection)) {
    const bool anyChange = state->batchGroup < 0;
    if (now->lockedGroup != state->lockedGroup && (anyChange || now->lockedGroup == state->batchGroup))
      lockKeyboardGroup(connection, state->lockedGroup);
    const bool lockSet = (state->batchMods ^ state->lockedMods) & XCB_MOD_MASK_LOCK;
    if (((now->lockedMods ^ state->lockedMods) & XCB_MOD_MASK_LOCK) &&
        (anyChange || (lockSet && !((now->lockedMods ^ state->batchMods) & XCB_MOD_MASK_LOCK))))
      lockKeyboardModifiers(connection, XCB_MOD_MASK_LOCK, state->lockedMods);
  }
  connection.sync();
  if (state->target != XCB_WINDOW_NONE) waitForProgram(connection, state->target, kDeadTypistTargetWaitMs);
  xcb_delete_property(connection.raw(), connection.root(), connection.atom(kStateProperty));
  connection.sync();
}

// Keycodes whose rows hold nothing but characters (Unicode keysyms past
// Latin-1) that no record names: a typist of old that
// kept its record elsewhere, or another program's. Nothing proves them
// ours, so they are left alone and only counted.
int unrecordedCharacterRows(const x11input::Keymap &map, const x11input::KeyRecord &record) {
  int found = 0;
  for (int keycode = map.minKeycode; keycode <= map.maxKeycode(); ++keycode) {
    if (record.contains(keycode)) continue;
    const auto row = map.symbols.begin() + std::ptrdiff_t(keycode - map.minKeycode) * map.perKeycode;
    bool any = false, others = false;
    for (int level = 0; level < map.perKeycode; ++level) {
      const std::uint32_t keysym = row[level];
      if (keysym == 0) continue;
      (keysym >= 0x01000100u && keysym <= 0x0110ffffu ? any : others) = true;
    }
    found += any && !others;
  }
  return found;
}

namespace {

// One keyboard's rows as a core map: every row as wide as the widest.
x11input::Keymap keymapOf(const KeyRows &rows) {
  x11input::Keymap map;
  map.minKeycode = rows.minKeycode;
  for (const auto &[keycode, row] : rows.rows) map.perKeycode = std::max(map.perKeycode, int(row.symbols.size()));
  map.symbols.assign(std::size_t(rows.maxKeycode - rows.minKeycode + 1) * std::size_t(map.perKeycode), 0);
  for (const auto &[keycode, row] : rows.rows)
    std::copy(row.symbols.begin(), row.symbols.end(),
              map.symbols.begin() + std::ptrdiff_t(keycode - rows.minKeycode) * map.perKeycode);
  return map;
}

}  // namespace

// Under the display's turn: empties, keyboard by keyboard, the keycodes
// the server's record names whose rows still hold only what it names (a
// row another client changed since is theirs), then drops the record.
// False when the server could not be asked; the record stays for the
// next try.
bool giveBackRecorded(Connection &connection) {
  if (connection.broken()) return false;
  try {
    ServerGrab grab(connection);
    const x11input::KeyRecord record = readRecord(connection);
    if (record.empty()) return true;
    const std::optional<std::vector<int>> keyboards = coreKeyboards(connection);
    if (!keyboards) return false;
    std::vector<KeyRows> now;
    std::vector<std::map<int, KeyRow>> changes;
    for (const int keyboard : *keyboards) {
      std::optional<KeyRows> rows = readKeyRows(connection, keyboard);
      if (!rows) return false;
      std::map<int, KeyRow> &emptied = changes.emplace_back();
      for (const int keycode : x11input::keycodesToGiveBack(keymapOf(*rows), record)) emptied[keycode] = KeyRow::empty();
      now.push_back(std::move(*rows));
    }
    if (!writeKeyboards(connection, now, changes)) return false;
    xcb_delete_property(connection.raw(), connection.root(), connection.atom(kRecordProperty));
    connection.sync();
    return !connection.broken();
  } catch (const ChannelPlatformError &) {
    return false;
  }
}

}  // namespace q7::x11::typing
