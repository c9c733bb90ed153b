/*
 * Reads and rewrites the symbol rows of X keyboards through XKB, along with key types, per-key
 * repeat, and the locked group and modifiers. A read sends a map request and parses its reply into
 * rows, which keep the device id and keycode range that a later write sends back, so a write needs
 * a read from the same connection first. The row and type reads negotiate XKB through one answer
 * stored on the connection. Changes for several keyboards go to the master first, and then each
 * attached keyboard is put right where the master's request left it different.
 */
#include "services/platform/linux_desktop/key_rows.h"

#include "services/platform/linux_desktop/xcb_xkb.h"

#include <xcb/xinput.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace q7::x11 {

namespace {

// XKB's canonical key types, the same on every server.
constexpr std::uint8_t kOneLevel = 0, kTwoLevel = 1;
// A key's row on the wire: four type indices, group info, width, the
// keysym count, then the keysyms.
constexpr std::size_t kRowHeader = 8;

// XKB requires a client to negotiate before its other requests. The outcome, yes or no, is stored
// on the connection, so the round trip is made once and later callers get the stored answer.
bool usingXkb(Connection &connection) {
  if (const std::optional<bool> ready = connection.xkbReady()) return *ready;
  xcb_connection_t *c = connection.raw();
  const xcb_query_extension_reply_t *extension = xcb_get_extension_data(c, &xcb_xkb_id);
  bool ready = false;
  if (extension && extension->present) {
    const auto answer = reply(xcb_xkb_use_extension_reply(
        c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
    ready = answer && answer->supported;
  }
  // A connection that broke may answer later ones; nothing is kept for it.
  if (!connection.broken()) connection.xkbReady() = ready;
  return ready;
}

// Only sends the request; the caller collects the cookie with rowsAnswered, so several can be
// under way at once. Keycodes 8 to 255 ask for 248 rows.
xcb_xkb_get_map_cookie_t askRows(Connection &connection, xcb_xkb_device_spec_t device, int first, int last) {
  return xcb_xkb_get_map(connection.raw(), device, 0, XCB_XKB_MAP_PART_KEY_SYMS, 0, 0, xcb_keycode_t(first),
                         uint8_t(last - first + 1), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

// Walks the rows in the reply with a running offset. A missing reply, another keycode range than
// the one asked for, or a row running past the data gives nullopt, never a partial result.
std::optional<KeyRows> rowsAnswered(Connection &connection, xcb_xkb_get_map_cookie_t asked, int first, int last) {
  const auto answer = reply(xcb_xkb_get_map_reply(connection.raw(), asked, nullptr));
  if (!answer || answer->firstKeySym != first || answer->nKeySyms != last - first + 1) return std::nullopt;
  // The id is the one the server answered with, even when the request named the core keyboard. The
  // keycode range is kept because write must send it back unchanged.
  KeyRows found{answer->deviceID, answer->minKeyCode, answer->maxKeyCode, {}};
  const auto *data = reinterpret_cast<const std::uint8_t *>(xcb_xkb_get_map_map(answer.get()));
  // The reply's length counts four-byte units after its first 32 bytes, but the fixed struct is
  // longer than that, so the excess is taken off. With a 40-byte struct, a length of 100 leaves
  // 400 - 8 = 392 bytes of rows.
  const std::size_t size = std::size_t(answer->length) * 4 - (sizeof(xcb_xkb_get_map_reply_t) - 32);
  std::size_t at = 0;
  for (int keycode = first; keycode <= last; ++keycode) {
    if (at + kRowHeader > size) return std::nullopt;
    KeyRow row;
    std::memcpy(row.types.data(), data + at, 4);
    row.groupInfo = data[at + 4];
    row.width = data[at + 5];
    std::uint16_t count = 0;
    std::memcpy(&count, data + at + 6, 2);
    at += kRowHeader;
    // The count comes from the reply, so it is checked before the copy. A count of 4 needs 16 more
    // bytes, making that row 24 bytes in all.
    if (at + std::size_t(count) * 4 > size) return std::nullopt;
    row.symbols.resize(count);
    if (count > 0) std::memcpy(row.symbols.data(), data + at, std::size_t(count) * 4);
    at += std::size_t(count) * 4;
    // Keys without symbols get a row too: write needs one for every keycode between the first and
    // last it changes.
    found.rows.emplace(keycode, std::move(row));
  }
  return found;
}

// Keycodes travel as single bytes, so a range outside 0 to 255 would be cut short by the casts in
// askRows.
bool rangeFits(int first, int last) { return first <= last && first >= 0 && last <= 255; }

std::optional<KeyRows> read(Connection &connection, xcb_xkb_device_spec_t device, int first, int last) {
  if (!rangeFits(first, last) || !usingXkb(connection)) return std::nullopt;
  return rowsAnswered(connection, askRows(connection, device, first, last), first, last);
}

}  // namespace

// Builds a row from up to four symbols per group, zero meaning none. Groups beyond the type slots
// are dropped, and without a four-level type so are the third and fourth symbols. For {a, A, 0, 0}
// and {b, 0, 0, 0} with no such type, the width is 2, the types are two-level and one-level, and
// the symbols are a, A, b, 0.
KeyRow KeyRow::typing(const std::vector<std::array<std::uint32_t, 4>> &groups, std::optional<std::uint8_t> fourLevel) {
  KeyRow row;
  const std::size_t count = std::min<std::size_t>(groups.size(), row.types.size());
  row.groupInfo = std::uint8_t(count);
  const auto any = [&](std::size_t level) {
    return std::any_of(groups.begin(), groups.begin() + std::ptrdiff_t(count),
                       [level](const auto &group) { return group[level] != 0; });
  };
  // One group with a third or fourth symbol is enough to give all the kept groups the four-level
  // type.
  const bool four = fourLevel && (any(2) || any(3));
  row.width = four ? 4 : any(1) ? 2 : 1;
  row.types.fill(kOneLevel);
  for (std::size_t g = 0; g < count; ++g) {
    row.types[g] = four ? *fourLevel : groups[g][1] != 0 ? kTwoLevel : kOneLevel;
    // Each group fills the full width, zeros included, since group g's symbols are found at g
    // times the width.
    row.symbols.insert(row.symbols.end(), groups[g].begin(), groups[g].begin() + row.width);
  }
  // The types of groups the key lacks go out as its last group's, as the
  // server gives them back.
  for (std::size_t g = count; count > 0 && g < row.types.size(); ++g) row.types[g] = row.types[count - 1];
  return row;
}

// Uses the core protocol, so it works without XKB. The table is flat: with a minimum keycode of 8
// and 7 symbols per keycode, keycode 10 starts at index 14.
std::optional<x11input::Keymap> readCoreKeymap(Connection &connection) {
  const xcb_setup_t *setup = xcb_get_setup(connection.raw());
  const int count = setup->max_keycode - setup->min_keycode + 1;
  const auto answer = reply(xcb_get_keyboard_mapping_reply(
      connection.raw(), xcb_get_keyboard_mapping(connection.raw(), setup->min_keycode, static_cast<uint8_t>(count)),
      nullptr));
  if (!answer) return std::nullopt;
  x11input::Keymap map;
  map.minKeycode = setup->min_keycode;
  map.perKeycode = answer->keysyms_per_keycode;
  const xcb_keysym_t *symbols = xcb_get_keyboard_mapping_keysyms(answer.get());
  // The symbols lie inside the reply, so they are copied out before it goes away.
  map.symbols.assign(symbols, symbols + xcb_get_keyboard_mapping_keysyms_length(answer.get()));
  return map;
}

// With no device given, the core keyboard is read, and the result carries its real id, which
// writeKeyRows then addresses.
std::optional<KeyRows> readKeyRows(Connection &connection, std::optional<int> device) {
  const xcb_setup_t *setup = xcb_get_setup(connection.raw());
  return read(connection, device ? xcb_xkb_device_spec_t(*device) : xcb_xkb_device_spec_t(XCB_XKB_ID_USE_CORE_KBD),
              setup->min_keycode, setup->max_keycode);
}

// Sends all the requests before waiting for the first answer, so the wait does not grow by a round
// trip per keyboard. Results keep the order of the devices, and one failed read discards them all.
std::optional<std::vector<KeyRows>> readKeyboardsRows(Connection &connection, const std::vector<int> &devices) {
  const xcb_setup_t *setup = xcb_get_setup(connection.raw());
  const int first = setup->min_keycode, last = setup->max_keycode;
  if (!rangeFits(first, last) || !usingXkb(connection)) return std::nullopt;
  std::vector<xcb_xkb_get_map_cookie_t> asked;
  for (const int device : devices) asked.push_back(askRows(connection, xcb_xkb_device_spec_t(device), first, last));
  std::vector<KeyRows> found;
  bool whole = true;
  // Every answer is taken, read or not, so none is left waiting in xcb.
  for (const xcb_xkb_get_map_cookie_t cookie : asked) {
    std::optional<KeyRows> rows = rowsAnswered(connection, cookie, first, last);
    if (rows && whole) found.push_back(std::move(*rows));
    else whole = false;
  }
  return whole ? std::optional(std::move(found)) : std::nullopt;
}

// Puts the master's id first, then the slave keyboards attached to it, the order writeKeyboards
// relies on. Without XInput 2 the list is the master alone, but a failed device query gives
// nullopt rather than a list that looks complete.
std::optional<std::vector<int>> coreKeyboards(Connection &connection) {
  xcb_connection_t *c = connection.raw();
  // A single row is enough here, as only the device id in the reply is used.
  const std::optional<KeyRows> master = read(connection, XCB_XKB_ID_USE_CORE_KBD, 8, 8);
  if (!master) return std::nullopt;
  const xcb_query_extension_reply_t *extension = xcb_get_extension_data(c, &xcb_input_id);
  if (!extension || !extension->present) return std::vector<int>{master->device};
  const auto version = reply(xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 0), nullptr));
  if (!version || version->major_version < 2) return std::vector<int>{master->device};
  const auto devices =
      reply(xcb_input_xi_query_device_reply(c, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL), nullptr));
  if (!devices) return std::nullopt;
  std::vector<int> found{master->device};
  for (auto it = xcb_input_xi_query_device_infos_iterator(devices.get()); it.rem; xcb_input_xi_device_info_next(&it))
    if (it.data->type == XCB_INPUT_DEVICE_TYPE_SLAVE_KEYBOARD && it.data->attachment == master->device)
      found.push_back(it.data->deviceid);
  return found;
}

namespace {

// One request covers a contiguous range, so unchanged keys between the first and last change are
// sent again from the rows read earlier. Changes to 24 and 26 also send 25 as it was read; stale
// rows would therefore undo someone else's change to 25.
bool write(Connection &connection, xcb_xkb_device_spec_t device, const KeyRows &now,
           const std::map<int, KeyRow> &changes) {
  if (changes.empty()) return true;
  const int first = changes.begin()->first, last = changes.rbegin()->first;
  if (first < now.minKeycode || last > now.maxKeycode) return false;
  QByteArray values;
  std::uint32_t total = 0;
  for (int keycode = first; keycode <= last; ++keycode) {
    const auto changed = changes.find(keycode);
    const auto kept = now.rows.find(keycode);
    // A gap with no known row cannot be filled, so the write is given up before anything is sent.
    if (changed == changes.end() && kept == now.rows.end()) return false;
    const KeyRow &row = changed != changes.end() ? changed->second : kept->second;
    char header[kRowHeader];
    std::memcpy(header, row.types.data(), 4);
    header[4] = char(row.groupInfo);
    header[5] = char(row.width);
    const auto count = std::uint16_t(row.symbols.size());
    std::memcpy(header + 6, &count, 2);
    values.append(header, kRowHeader);
    if (count > 0) values.append(reinterpret_cast<const char *>(row.symbols.data()), qsizetype(count) * 4);
    total += count;
  }
  // The read made XKB usable on this connection.
  if (total > 0xffff) return false;
  xcb_connection_t *c = connection.raw();
  // The keycode range must be the keyboard's own: another would ask the
  // server to change it.
  const xcb_void_cookie_t cookie = xcb_xkb_set_map_checked(
      c, device, XCB_XKB_MAP_PART_KEY_SYMS, 0, xcb_keycode_t(now.minKeycode),
      xcb_keycode_t(now.maxKeycode), 0, 0, xcb_keycode_t(first), uint8_t(last - first + 1), uint16_t(total), 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, values.constData());
  // Waits until the server has handled the request. No error also comes back when the connection
  // has died, hence the second test in the return.
  xcb_generic_error_t *error = xcb_request_check(c, cookie);
  const bool refused = error != nullptr;
  std::free(error);
  return !refused && !connection.broken();
}

}  // namespace

bool writeKeyRows(Connection &connection, const KeyRows &now, const std::map<int, KeyRow> &changes) {
  return write(connection, xcb_xkb_device_spec_t(now.device), now, changes);
}

// Entry i of both vectors describes the same keyboard, and entry 0 must be the master. Nothing is
// rolled back: on false, the master and some keyboards may already hold their new rows.
bool writeKeyboards(Connection &connection, const std::vector<KeyRows> &now,
                    const std::vector<std::map<int, KeyRow>> &changes) {
  if (now.empty() || now.size() != changes.size()) return false;
  const KeyRows &master = now.front();
  const std::map<int, KeyRow> &written = changes.front();
  // Named by its own id, the master would be told of its change twice.
  if (!write(connection, XCB_XKB_ID_USE_CORE_KBD, master, written)) return false;
  for (std::size_t i = 1; i < now.size(); ++i) {
    // What the master's request left on this keyboard, against what it
    // should hold.
    const auto left = [&](int keycode) -> const KeyRow * {
      // Outside the range sent for the master, this keyboard still has its own rows; with no
      // master changes, that is all of them.
      if (written.empty() || keycode < written.begin()->first || keycode > written.rbegin()->first) {
        const auto own = now[i].rows.find(keycode);
        return own == now[i].rows.end() ? nullptr : &own->second;
      }
      // Inside the range, the master's rows are taken to have replaced this keyboard's, including
      // the unchanged ones sent to fill gaps. If the master changed 24 and 26, a keyboard whose 25
      // differed needs its own 25 written back.
      if (const auto change = written.find(keycode); change != written.end()) return &change->second;
      const auto kept = master.rows.find(keycode);
      return kept == master.rows.end() ? nullptr : &kept->second;
    };
    // Starts from the requested changes and gains each row that the master's request left wrong.
    // It is sent only if some row differs.
    std::map<int, KeyRow> fixes = changes[i];
    bool differs = false;
    for (const auto &[keycode, row] : now[i].rows) {
      const auto change = changes[i].find(keycode);
      const KeyRow &wanted = change != changes[i].end() ? change->second : row;
      const KeyRow *found = left(keycode);
      if (found && *found == wanted) continue;
      fixes[keycode] = wanted;
      differs = true;
    }
    if (differs && !writeKeyRows(connection, now[i], fixes)) return false;
  }
  return true;
}

// Locks the group alone: the zero masks leave modifiers and latches as they are. XKB must already
// be in use on the connection.
void lockKeyboardGroup(Connection &connection, int group) {
  xcb_xkb_latch_lock_state(connection.raw(), XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, std::uint8_t(group), 0, 0, 0);
}

namespace {

// A type as the wire has it: its real modifiers, level count, whether it
// preserves modifiers, and its active entries (real modifiers, level).
struct WireType {
  std::uint8_t mask = 0, levels = 0;
  bool preserves = false;
  // Counts inactive entries as well, so it can exceed the size of active.
  std::uint8_t entries = 0;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> active;
};

// Types keep the server's order, so a position in the result is the index that a row's types refer
// to.
std::optional<std::vector<WireType>> readTypes(Connection &connection) {
  if (!usingXkb(connection)) return std::nullopt;
  xcb_connection_t *c = connection.raw();
  // Types are asked for through the full mask, which returns them all, whereas askRows uses the
  // partial mask because it names a range.
  const auto answer = reply(xcb_xkb_get_map_reply(
      c,
      xcb_xkb_get_map(c, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_MAP_PART_KEY_TYPES, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                      0, 0),
      nullptr));
  if (!answer) return std::nullopt;
  const auto *data = reinterpret_cast<const std::uint8_t *>(xcb_xkb_get_map_map(answer.get()));
  const std::size_t size = std::size_t(answer->length) * 4 - (sizeof(xcb_xkb_get_map_reply_t) - 32);
  // A type on the wire: its real modifiers, level count, entry count and
  // whether it preserves modifiers, then its entries (active, real
  // modifiers, level), then what each preserves.
  constexpr std::size_t kTypeHeader = 8, kEntry = 8, kPreserve = 4;
  std::vector<WireType> types;
  std::size_t at = 0;
  for (int index = 0; index < answer->nTypes; ++index) {
    if (at + kTypeHeader > size) return std::nullopt;
    WireType type{data[at], data[at + 4], data[at + 6] != 0, data[at + 5], {}};
    const std::size_t first = at + kTypeHeader;
    // Moves past the whole type before its entries are read, so the one check below covers them.
    // Three entries take 24 bytes after the header, or 36 when the type preserves modifiers.
    at = first + type.entries * (kEntry + (type.preserves ? kPreserve : 0));
    if (at > size) return std::nullopt;
    for (std::size_t e = 0; e < type.entries; ++e) {
      const std::uint8_t *entry = data + first + e * kEntry;
      if (entry[0] != 0) type.active.emplace_back(entry[1], entry[2]);
    }
    types.push_back(std::move(type));
  }
  return types;
}

}  // namespace

std::optional<std::vector<x11input::LiveKeyboard::Type>> readKeyTypes(Connection &connection) {
  const std::optional<std::vector<WireType>> wire = readTypes(connection);
  if (!wire) return std::nullopt;
  std::vector<x11input::LiveKeyboard::Type> types;
  for (const WireType &type : *wire) types.push_back({type.mask, type.active});
  return types;
}

// The final request is sent unchecked, so true means the change was sent or not needed, not that
// the server accepted it. Keycodes outside 0 to 255 are skipped.
bool setKeysRepeat(Connection &connection, const std::vector<int> &keycodes, bool on) {
  if (keycodes.empty()) return true;
  if (!usingXkb(connection)) return false;
  xcb_connection_t *c = connection.raw();
  const auto controls =
      reply(xcb_xkb_get_controls_reply(c, xcb_xkb_get_controls(c, XCB_XKB_ID_USE_CORE_KBD), nullptr));
  if (!controls) return false;
  std::array<std::uint8_t, 32> repeating;
  std::memcpy(repeating.data(), controls->perKeyRepeat, repeating.size());
  const std::array<std::uint8_t, 32> before = repeating;
  for (const int keycode : keycodes) {
    if (keycode < 0 || keycode > 255) continue;
    // One bit per keycode, 256 in 32 bytes: keycode 38 is bit 6 of byte 4.
    const auto bit = std::uint8_t(1u << (keycode % 8));
    repeating[std::size_t(keycode / 8)] = on ? repeating[std::size_t(keycode / 8)] | bit
                                             : repeating[std::size_t(keycode / 8)] & std::uint8_t(~bit);
  }
  if (repeating == before) return true;
  // Only the per-key repeat changes; the rest goes back as read.
  xcb_xkb_set_controls(c, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 0, 0, 0, 0, 0, 0, controls->mouseKeysDfltBtn,
                       controls->groupsWrap, controls->accessXOption, 0, 0, XCB_XKB_CONTROL_PER_KEY_REPEAT,
                       controls->repeatDelay, controls->repeatInterval, controls->slowKeysDelay,
                       controls->debounceDelay, controls->mouseKeysDelay, controls->mouseKeysInterval,
                       controls->mouseKeysTimeToMax, controls->mouseKeysMaxSpeed, controls->mouseKeysCurve,
                       controls->accessXTimeout, controls->accessXTimeoutMask, controls->accessXTimeoutValues,
                       controls->accessXTimeoutOptionsMask, controls->accessXTimeoutOptionsValues, repeating.data());
  return true;
}

// Only modifiers in the mask change: mask 0x12 with locked 0x02 locks 0x02, unlocks 0x10 and
// leaves the others and the group alone.
void lockKeyboardModifiers(Connection &connection, std::uint8_t mask, std::uint8_t locked) {
  xcb_xkb_latch_lock_state(connection.raw(), XCB_XKB_ID_USE_CORE_KBD, mask, std::uint8_t(locked & mask), 0, 0, 0, 0, 0);
}

// Finds the first type where Shift and one other modifier choose among four levels. Its index can
// serve as the four-level type in KeyRow::typing.
std::optional<FourLevelType> findFourLevelType(Connection &connection) {
  const std::optional<std::vector<WireType>> types = readTypes(connection);
  if (!types) return std::nullopt;
  constexpr std::uint8_t kShift = XCB_MOD_MASK_SHIFT;
  for (std::size_t index = 0; index < types->size(); ++index) {
    const WireType &type = (*types)[index];
    // What remains without Shift must be a single bit: a mask of 0x81 leaves 0x80, which passes,
    // while 0x91 leaves 0x90, which is two modifiers.
    const std::uint8_t third = std::uint8_t(type.mask & ~kShift);
    // Exactly Shift and one modifier that no text-changing key (Lock,
    // Control) already means.
    if (type.levels != 4 || type.entries != 3 || type.preserves || !(type.mask & kShift) || third == 0 ||
        (third & (third - 1)) != 0 || (third & (XCB_MOD_MASK_LOCK | XCB_MOD_MASK_CONTROL)) != 0)
      continue;
    // As a map, the entries compare equal whatever order the server lists them in. Levels count
    // from zero, and the first has no entry because it is what no modifier gives.
    const std::map<std::uint8_t, std::uint8_t> levelOf(type.active.begin(), type.active.end());
    if (levelOf == std::map<std::uint8_t, std::uint8_t>{{kShift, 1}, {third, 2}, {std::uint8_t(kShift | third), 3}})
      return FourLevelType{std::uint8_t(index), third};
  }
  return std::nullopt;
}

// All the fields come from one reply, so the effective group and its base, latched and locked
// parts belong to the same moment.
std::optional<KeyboardState> readKeyboardState(Connection &connection) {
  if (!usingXkb(connection)) return std::nullopt;
  xcb_connection_t *c = connection.raw();
  const auto state = reply(xcb_xkb_get_state_reply(c, xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD), nullptr));
  if (!state) return std::nullopt;
  return KeyboardState{state->group,       state->lockedGroup, state->baseMods,    state->latchedMods,
                       state->lockedMods,  state->baseGroup,   state->latchedGroup};
}

}  // namespace q7::x11
