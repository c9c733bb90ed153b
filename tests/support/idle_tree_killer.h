#pragma once
// A tree killer that kills nothing and remembers whom it was asked to kill.

#include <vector>

#include "core/platform/tree_killer.h"

namespace q7::test {

class IdleTreeKiller final : public TreeKiller {
 public:
  QCoro::Task<QString> killTree(qint64 pid) override {
    pids.push_back(pid);
    co_return QString();
  }
  std::vector<qint64> pids;
};

}  // namespace q7::test
