/*
 * Finds functions that multiply without end. Commands inside a function body that name another
 * defined function become edges of a call graph, whose nodes are indices into the list of names.
 * Grouping the graph into strongly connected components tells which calls can lead back to their
 * caller, directly or through others. A function is reported when it makes two or more such calls
 * and at least one of them is concurrent.
 */
#include "core/code/shell_fork_bomb.h"

#include <QHash>

#include <algorithm>
#include <vector>

namespace q7::shell_command {

namespace {

// Strongly connected components (Tarjan's, without recursion).
std::vector<int> components(const std::vector<std::vector<int>> &edges) {
  const std::size_t n = edges.size();
  std::vector<int> index(n, -1), low(n, 0), component(n, -1);
  std::vector<bool> onStack(n, false);
  std::vector<int> stack;
  int counter = 0;
  int found = 0;
  struct Frame {
    int node;
    std::size_t next;
  };
  for (std::size_t start = 0; start < n; ++start) {
    if (index[start] >= 0) continue;
    std::vector<Frame> frames{{int(start), 0}};
    index[start] = low[start] = counter++;
    stack.push_back(int(start));
    onStack[start] = true;
    while (!frames.empty()) {
      // This reference dies when a frame is pushed, as the vector may move. So the node is copied
      // out and the edge counter advanced before the push, and the loop then starts afresh.
      Frame &f = frames.back();
      const std::size_t v = std::size_t(f.node);
      if (f.next < edges[v].size()) {
        const std::size_t w = std::size_t(edges[v][f.next++]);
        if (index[w] < 0) {
          index[w] = low[w] = counter++;
          stack.push_back(int(w));
          onStack[w] = true;
          frames.push_back({int(w), 0});
        } else if (onStack[w]) {
          low[v] = std::min(low[v], index[w]);
        }
        continue;
      }
      // A node that reaches nothing older on the stack is the root of its component: all above it
      // on the stack belongs to it.
      if (low[v] == index[v]) {
        for (;;) {
          const int w = stack.back();
          stack.pop_back();
          onStack[std::size_t(w)] = false;
          component[std::size_t(w)] = found;
          if (std::size_t(w) == v) break;
        }
        ++found;
      }
      frames.pop_back();
      if (!frames.empty()) {
        const std::size_t parent = std::size_t(frames.back().node);
        low[parent] = std::min(low[parent], low[v]);
      }
    }
  }
  return component;
}

}  // namespace

bool multiplies(const QStringList &functions, const std::deque<Simple> &commands) {
  const qsizetype count = functions.size();
  if (count == 0) return false;
  QHash<QString, int> byName;
  // A name defined twice keeps its last index, so calls resolve to the later definition.
  for (int f = 0; f < count; ++f) byName.insert(functions[f], f);
  struct Call {
    int caller;
    int callee;
    bool concurrent;
  };
  std::vector<Call> calls;
  std::vector<std::vector<int>> edges{std::size_t(count)};
  for (const Simple &s : commands) {
    if (s.function < 0 || s.head.isEmpty()) continue;
    const auto callee = byName.constFind(s.head);
    if (callee == byName.constEnd()) continue;
    calls.push_back({s.function, *callee, s.concurrent});
    edges[std::size_t(s.function)].push_back(*callee);
  }
  const std::vector<int> component = components(edges);
  std::vector<int> recursive(std::size_t(count), 0);
  std::vector<bool> concurrent(std::size_t(count), false);
  for (const Call &c : calls) {
    // A call into another component can never come back, so it adds no growth.
    if (component[std::size_t(c.caller)] != component[std::size_t(c.callee)]) continue;
    ++recursive[std::size_t(c.caller)];
    concurrent[std::size_t(c.caller)] = concurrent[std::size_t(c.caller)] || c.concurrent;
  }
  // Two calls from function 0 to itself, one concurrent, give a count of 2 and a set flag: true. A
  // single recursive call only loops, and two without concurrency run one after the other.
  for (qsizetype f = 0; f < count; ++f)
    if (recursive[std::size_t(f)] >= 2 && concurrent[std::size_t(f)]) return true;
  return false;
}

}  // namespace q7::shell_command
