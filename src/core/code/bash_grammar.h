#pragma once
// The bash grammar as the shell reading hands it to tree-sitter: the same
// language, its parse table laid out for reading by index.

#include <tree_sitter/api.h>

namespace q7 {

// Built once, on the first call; lives as long as the process.
const TSLanguage *bashGrammar();

}  // namespace q7
