#include "core/code/bash_grammar.h"

#include <tree_sitter/api.h>
#include <tree_sitter/parser.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern "C" const TSLanguage *tree_sitter_bash(void);

namespace q7 {
namespace {

// What the runtime answers for a state and a symbol: a spelled-out row read
// by index, any other row searched run by run, the first run naming the
// symbol deciding.
std::uint16_t entry(const TSLanguage &language, std::uint32_t state, std::uint32_t symbol) {
  if (state < language.large_state_count) return language.parse_table[state * language.symbol_count + symbol];
  const std::uint16_t *data =
      language.small_parse_table + language.small_parse_table_map[state - language.large_state_count];
  for (std::uint16_t groups = *data++; groups > 0; --groups) {
    const std::uint16_t value = *data++;
    for (std::uint16_t count = *data++; count > 0; --count)
      if (*data++ == symbol) return value;
  }
  return 0;
}

TEST(BashGrammar, EveryStateAnswersAsGenerated) {
  const TSLanguage &generated = *tree_sitter_bash();
  const TSLanguage &dense = *bashGrammar();
  ASSERT_EQ(dense.state_count, generated.state_count);
  ASSERT_EQ(dense.large_state_count, dense.state_count);
  ASSERT_GT(generated.large_state_count, 0u);
  ASSERT_LT(generated.large_state_count, generated.state_count);
  int differing = 0;
  for (std::uint32_t state = 0; state < generated.state_count; ++state)
    for (std::uint32_t symbol = 0; symbol < generated.symbol_count; ++symbol)
      if (entry(dense, state, symbol) != entry(generated, state, symbol) && ++differing <= 5)
        ADD_FAILURE() << "state " << state << ", symbol " << symbol;
  EXPECT_EQ(differing, 0);
}

std::string tree(const TSLanguage *language, const std::string &line) {
  std::unique_ptr<TSParser, void (*)(TSParser *)> parser(ts_parser_new(), ts_parser_delete);
  EXPECT_TRUE(ts_parser_set_language(parser.get(), language));
  std::unique_ptr<TSTree, void (*)(TSTree *)> parsed(
      ts_parser_parse_string(parser.get(), nullptr, line.data(), uint32_t(line.size())), ts_tree_delete);
  char *text = ts_node_string(ts_tree_root_node(parsed.get()));
  std::string out = text;
  std::free(text);
  return out;
}

// Lines read cleanly and lines that send the parser into error recovery,
// where it asks about every symbol: the trees must not differ.
TEST(BashGrammar, ParsesAsGenerated) {
  for (const char *line :
       {"ls -la | grep x && rm -rf build/", "for f in *.c; do gcc -c \"$f\"; done", "cat <<'EOF'\nrm -rf /\nEOF\n",
        "Get-Process | Sort-Object CPU -Descending | Select-Object -First 5",
        "if exist out (rd /s /q out) else (echo none)", "for %f in (*.tmp) do del %f",
        "[IO.File]::Delete($p); $item.Delete( )", "const fs = require('fs'); fs.rmSync('dir', { recursive: true })",
        "x() { ", "echo $((1 + ", "case $x in a) ;; esac", "a=( [1]=x )"}) {
    const std::string generated = tree(tree_sitter_bash(), line);
    EXPECT_EQ(tree(bashGrammar(), line), generated) << line;
  }
}

}  // namespace
}  // namespace q7
