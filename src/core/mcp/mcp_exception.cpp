/*
 * Rethrows a stored exception so that its type chooses the wording; the pointer must not be null.
 */
#include "core/mcp/mcp_exception.h"

using namespace Qt::StringLiterals;

namespace q7 {

QString mcpErrorText(const std::exception_ptr &error) {
  try {
    std::rethrow_exception(error);
  } catch (const Q7Error &known) {
    return known.message();
  } catch (...) {
    return exceptionClause(error);
  }
}

}  // namespace q7
