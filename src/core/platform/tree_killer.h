#pragma once

#include <QString>

#include <memory>

#include <QCoro/QCoroTask>

namespace q7 {

// Ends a process and every process it started.
class TreeKiller {
 public:
  virtual ~TreeKiller() = default;
  // Completes with an empty text when the tree is gone, else with what went
  // wrong (most often: it had already exited).
  virtual QCoro::Task<QString> killTree(qint64 pid) = 0;
};

std::shared_ptr<TreeKiller> defaultTreeKiller();

}  // namespace q7
