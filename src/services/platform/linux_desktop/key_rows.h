#pragma once
// The symbols of keycodes as XKB keeps them, keyboard by keyboard. The
// core keyboard every client reads is a master device with a map of its
// own, and each keyboard attached to it (the XTest keyboard our keys come
// from among them) has another: the master copies a keyboard's whole map
// whenever that keyboard sends a key, and a change to the master's map
// the server makes to every keyboard attached to it too. Typing remaps its
// spare keycodes with these. One XKB request a round names every keycode
// between the first and the last it changes (spares lie scattered among
// the real keys: a request per run of them would tell every client of a
// dozen map changes a round) and writes the ones it does not change back
// exactly as the master had them, read under the same server grab, types
// and all (the core request would have the server guess each key's types
// again, and real keys come back changed). A keyboard whose rows there
// are not the master's (a program set them on it alone) gets its own back
// in a request of its own.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "services/platform/linux_desktop/input_plan.h"
#include "services/platform/linux_desktop/x11_connection.h"

namespace q7::x11 {

struct KeyRow {
  std::array<std::uint8_t, 4> types{};
  std::uint8_t groupInfo = 0;
  std::uint8_t width = 0;
  // Group by group, width keysyms each.
  std::vector<std::uint32_t> symbols;
  bool operator==(const KeyRow &) const = default;

  // A key that types, group by group (up to four, each with that group
  // locked), its plain, shifted, third and fourth level's keysym (0 none):
  // the canonical ONE_LEVEL and TWO_LEVEL types, which Caps Lock leaves
  // alone, or, where a group has a third or fourth level, fourLevel's type
  // for every group (which must be given then).
  static KeyRow typing(const std::vector<std::array<std::uint32_t, 4>> &groups,
                       std::optional<std::uint8_t> fourLevel = std::nullopt);
  // A key with no symbol at all.
  static KeyRow empty() { return {}; }
};

// Every keycode's row as one keyboard (an XKB device id) has it now, with
// its keycode range; none when it cannot be asked.
// The core keyboard map as every client reads it (GetKeyboardMapping);
// none when the server does not answer.
std::optional<x11input::Keymap> readCoreKeymap(Connection &connection);

struct KeyRows {
  int device = 0;
  int minKeycode = 0, maxKeycode = 0;
  std::map<int, KeyRow> rows;
};
// The core keyboard's own (the master's) when device is none.
std::optional<KeyRows> readKeyRows(Connection &connection, std::optional<int> device = std::nullopt);
// The rows of each keyboard, asked all at once (one round trip); none when
// any cannot be read.
std::optional<std::vector<KeyRows>> readKeyboardsRows(Connection &connection, const std::vector<int> &devices);
// The core keyboard's master and the keyboards attached to it, master
// first; none when the server cannot say.
std::optional<std::vector<int>> coreKeyboards(Connection &connection);
// Gives the keycodes of changes their rows on now's keyboard in one
// request, which names every keycode from the first to the last of them:
// the ones between go back as now has them, so now must have been read
// under the same server grab. False when the server has no XKB, could not
// be asked, or refused.
bool writeKeyRows(Connection &connection, const KeyRows &now, const std::map<int, KeyRow> &changes);
// The same for the core keyboard's master and every keyboard attached to
// it, read under the same grab (master first), each with changes of its
// own: the master's request, which the server makes to every keyboard,
// then one for each keyboard whose rows that left other than it should be.
bool writeKeyboards(Connection &connection, const std::vector<KeyRows> &now,
                    const std::vector<std::map<int, KeyRow>> &changes);

// A key type of the core keyboard's map that picks four levels by Shift
// and one other real modifier, the third level's (XKB's FOUR_LEVEL, found
// by what it does, as any map may name and number its types its own way).
struct FourLevelType {
  std::uint8_t index = 0;
  // The real modifier that picks the third level.
  std::uint8_t levelThreeMask = 0;
};
std::optional<FourLevelType> findFourLevelType(Connection &connection);

// The core keyboard's key types: each type's modifiers and the level each
// active combination of them picks.
std::optional<std::vector<x11input::LiveKeyboard::Type>> readKeyTypes(Connection &connection);

// The core keyboard's state as a key press meets it: the effective group
// (the sum of the base, latched and locked ones, brought into the
// keyboard's groups), the locked one, and the modifiers down (held,
// latched) and locked; the base and latched groups last. None when it
// cannot be asked.
struct KeyboardState {
  int group = 0, lockedGroup = 0;
  std::uint8_t baseMods = 0, latchedMods = 0, lockedMods = 0;
  int baseGroup = 0, latchedGroup = 0;
  bool operator==(const KeyboardState &) const = default;
};
std::optional<KeyboardState> readKeyboardState(Connection &connection);
// Locks the core keyboard's group (no answer is waited for).
void lockKeyboardGroup(Connection &connection, int group);
// Turns the server's auto-repeat of the keycodes on or off, in one XKB
// request (the server passes it on to every keyboard attached to the
// core keyboard, and tells each client once a keyboard: the core request
// takes a key at a time, a notice per key). False when XKB cannot be
// asked.
bool setKeysRepeat(Connection &connection, const std::vector<int> &keycodes, bool on);
// Sets the core keyboard's locked modifiers of mask to those of locked.
void lockKeyboardModifiers(Connection &connection, std::uint8_t mask, std::uint8_t locked);

}  // namespace q7::x11
