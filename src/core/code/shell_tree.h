#pragma once
// The bash grammar's tree as the shell reading walks it: node types, a
// node's children with their fields, a node's text. Internal to the
// shell reading.

#include <tree_sitter/api.h>

#include <QStringView>

#include <vector>

namespace q7::shell_tree {

// A node's type against a name: most differ in their first letter, which
// costs no call.
bool typeIs(const char *type, const char *name);
bool isType(TSNode n, const char *type);

struct Child {
  TSNode node;
  const char *field;
};

// A node's children and their fields, read with one cursor a thread; into
// `out`, for a walk that keeps one buffer for every node it visits.
std::vector<Child> childrenOf(TSNode n);
void childrenOf(TSNode n, std::vector<Child> &out);
bool fieldIs(const Child &c, const char *name);

// The node's text in the UTF-16 source it was parsed from.
QStringView textIn(TSNode n, QStringView source);

}  // namespace q7::shell_tree
