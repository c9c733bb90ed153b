#pragma once
// The symbols of keycodes as XKB keeps them. Typing remaps its spare
// keycodes with these: one XKB request a round names every keycode between
// the first and the last it changes (spares lie scattered among the real
// keys: a request per run of them would tell every client of a dozen map
// changes a round) and writes the ones it does not change back exactly as
// they were read under the same server grab, types and all (the core
// request would have the server guess each key's types again, and real
// keys come back changed).

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "services/platform/linux_desktop/x11_connection.h"

namespace q7::x11 {

struct KeyRow {
  std::array<std::uint8_t, 4> types{};
  std::uint8_t groupInfo = 0;
  std::uint8_t width = 0;
  // Group by group, width keysyms each.
  std::vector<std::uint32_t> symbols;
  bool operator==(const KeyRow &) const = default;

  // A key of one group that types plain on its first level and, when
  // shifted is not 0, shifted on its second (the canonical ONE_LEVEL and
  // TWO_LEVEL types, which Caps Lock leaves alone).
  static KeyRow typing(std::uint32_t plain, std::uint32_t shifted);
  // A key with no symbol at all.
  static KeyRow empty() { return {}; }
};

// Every keycode's row as the server has it now, with the keyboard's
// keycode range; none when it cannot be asked.
struct KeyRows {
  int minKeycode = 0, maxKeycode = 0;
  std::map<int, KeyRow> rows;
};
std::optional<KeyRows> readKeyRows(Connection &connection);
// Gives the keycodes of changes their rows in one request, which names
// every keycode from the first to the last of them: the ones between go
// back as now has them, so now must have been read under the same server
// grab. False when the server has no XKB, could not be asked, or refused.
bool writeKeyRows(Connection &connection, const KeyRows &now, const std::map<int, KeyRow> &changes);

}  // namespace q7::x11
