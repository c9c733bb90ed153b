#pragma once
// The message of the CodeException a code runner operation ends with.

#include <QString>

#include "core/code/code_exception.h"
#include "support/wait.h"

namespace q7::test {

template <typename T>
QString refusal(QCoro::Task<T> task) {
  try {
    test::await(std::move(task));
  } catch (const CodeException &error) {
    return error.message();
  }
  return QStringLiteral("<no refusal>");
}

}  // namespace q7::test
