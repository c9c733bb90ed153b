#include "core/code/bash_grammar.h"

// The runtime's own description of a language, which a generated parser
// fills in: Debian's, so that the copy below has the layout the runtime reads.
#include <tree_sitter/parser.h>

#include <cstdint>
#include <memory>
#include <vector>

extern "C" const TSLanguage *tree_sitter_bash(void);

namespace q7 {

namespace {

// The generator spells out the rows of only the first few hundred states;
// every other row is a list of symbol runs that the runtime searches for
// each symbol it asks about. Error recovery asks about every symbol in
// every state it reaches, and a PowerShell or cmd line sends it there:
// such a line cost a million instructions of those searches. Spelled out,
// every row is read by index: the same answers, for 4.3 MB held once.
struct DenseBash {
  std::unique_ptr<std::uint16_t[]> table;
  TSLanguage language;

  DenseBash() : language(*tree_sitter_bash()) {
    const TSLanguage &bash = language;
    const std::size_t symbols = bash.symbol_count;
    table = std::make_unique<std::uint16_t[]>(std::size_t(bash.state_count) * symbols);
    std::copy(bash.parse_table, bash.parse_table + std::size_t(bash.large_state_count) * symbols, table.get());
    std::vector<bool> listed(symbols);
    for (std::uint32_t state = bash.large_state_count; state < bash.state_count; ++state) {
      std::uint16_t *row = table.get() + std::size_t(state) * symbols;
      const std::uint16_t *data =
          bash.small_parse_table + bash.small_parse_table_map[state - bash.large_state_count];
      std::fill(listed.begin(), listed.end(), false);
      // The runtime takes a symbol's first run: a later one never overrides it.
      for (std::uint16_t groups = *data++; groups > 0; --groups) {
        const std::uint16_t value = *data++;
        for (std::uint16_t count = *data++; count > 0; --count) {
          const std::uint16_t symbol = *data++;
          if (symbol >= symbols || listed[symbol]) continue;
          listed[symbol] = true;
          row[symbol] = value;
        }
      }
    }
    language.parse_table = table.get();
    language.large_state_count = language.state_count;
  }
};

}  // namespace

const TSLanguage *bashGrammar() {
  static const DenseBash dense;
  return &dense.language;
}

}  // namespace q7
