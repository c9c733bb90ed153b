#pragma once
// The symbols of keycodes as XKB keeps them, read and written a range at a
// time. Typing remaps its spare keycodes with these: one XKB request per
// round names every keycode between the first and the last it changes, and
// writes the ones it does not change back exactly as it read them, types
// and all (the core request would have the server guess each key's types
// again, and real keys come back changed).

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

// Writes the rows in one request; false when the server has no XKB, could
// not be asked, or refused. Rows in between are read just before and
// written back as they were.
bool writeKeyRows(Connection &connection, const std::map<int, KeyRow> &rows);
// The rows of the keycodes as the server has them now; none when it cannot
// be asked.
std::optional<std::map<int, KeyRow>> readKeyRows(Connection &connection, int first, int last);

}  // namespace q7::x11
