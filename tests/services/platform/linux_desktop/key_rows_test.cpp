#include "services/platform/linux_desktop/key_rows.h"

#include <gtest/gtest.h>

namespace q7::x11 {
namespace {

// A spare's row as the server gives it back: the types of the groups it
// lacks are its last group's. A row written otherwise reads back other
// than written, and the batch takes its own spare for another program's.
TEST(SpareKeyRow, GroupsPastTheCharactersCountTakeTheLastGroupsType) {
  struct Case {
    const char *what;
    std::vector<std::array<std::uint32_t, 4>> groups;
    std::optional<std::uint8_t> fourLevel;
    std::array<std::uint8_t, 4> types;
    std::uint8_t width;
  };
  const Case cases[] = {
      {"one plain character", {{0x1004e00, 0, 0, 0}}, std::nullopt, {0, 0, 0, 0}, 1},
      {"a shifted one in the second of two groups", {{0x1004e00, 0, 0, 0}, {0x1004e01, 0x1004e02, 0, 0}}, std::nullopt,
       {0, 1, 1, 1}, 2},
      {"a shifted one in the first of two groups", {{0x1004e00, 0x1004e01, 0, 0}, {0x1004e02, 0, 0, 0}}, std::nullopt,
       {1, 0, 0, 0}, 2},
      {"four levels in three groups", {{1, 0, 0, 0}, {2, 0, 3, 0}, {4, 0, 0, 0}}, std::uint8_t(7), {7, 7, 7, 7}, 4},
  };
  for (const Case &c : cases) {
    const KeyRow row = KeyRow::typing(c.groups, c.fourLevel);
    EXPECT_EQ(row.types, c.types) << c.what;
    EXPECT_EQ(row.groupInfo, c.groups.size()) << c.what;
    EXPECT_EQ(row.width, c.width) << c.what;
    EXPECT_EQ(row.symbols.size(), c.groups.size() * c.width) << c.what;
  }
}

}  // namespace
}  // namespace q7::x11
