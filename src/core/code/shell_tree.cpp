/*
 * Lets a caller walk a tree-sitter tree without an allocation for each node. Both forms of
 * childrenOf go through one cursor kept by the thread, and the children are copied into a vector
 * before the caller sees them, so a nested call may move the cursor freely. Type and field tests
 * compare names, and textIn cuts the source by the node's byte range.
 */
#include "core/code/shell_tree.h"

#include <algorithm>
#include <cstring>

namespace q7::shell_tree {

namespace {

// One cursor a thread, moved to each node asked about: a new one allocates.
struct ThreadCursor {
  TSTreeCursor cursor{};
  bool made = false;
  ThreadCursor() = default;
  ThreadCursor(const ThreadCursor &) = delete;
  ThreadCursor &operator=(const ThreadCursor &) = delete;
  ~ThreadCursor() {
    if (made) ts_tree_cursor_delete(&cursor);
  }
  // The returned pointer is the same on later calls, so asking about another node ends the walk of
  // the one before.
  TSTreeCursor *at(TSNode n) {
    if (made) {
      ts_tree_cursor_reset(&cursor, n);
    } else {
      cursor = ts_tree_cursor_new(n);
      made = true;
    }
    return &cursor;
  }
};

}  // namespace

bool typeIs(const char *type, const char *name) { return type[0] == name[0] && std::strcmp(type, name) == 0; }

bool isType(TSNode n, const char *type) { return typeIs(ts_node_type(n), type); }

std::vector<Child> childrenOf(TSNode n) {
  std::vector<Child> out;
  out.reserve(ts_node_child_count(n));
  childrenOf(n, out);
  return out;
}

void childrenOf(TSNode n, std::vector<Child> &out) {
  out.clear();
  thread_local ThreadCursor cursors;
  TSTreeCursor *cursor = cursors.at(n);
  if (ts_tree_cursor_goto_first_child(cursor)) {
    do {
      out.push_back({ts_tree_cursor_current_node(cursor), ts_tree_cursor_current_field_name(cursor)});
    } while (ts_tree_cursor_goto_next_sibling(cursor));
  }
}

bool fieldIs(const Child &c, const char *name) { return c.field && std::strcmp(c.field, name) == 0; }

QStringView textIn(TSNode n, QStringView source) {
  // Tree-sitter counts bytes and a UTF-16 unit takes two: bytes 6 to 10 are units 3 to 5.
  const qsizetype start = ts_node_start_byte(n) / 2;
  const qsizetype end = ts_node_end_byte(n) / 2;
  return source.mid(start, std::max<qsizetype>(0, end - start));
}

}  // namespace q7::shell_tree
