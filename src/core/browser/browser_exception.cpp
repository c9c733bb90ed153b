/*
 * Turns a caught failure into text by rethrowing it and sorting by type.
 */
#include "core/browser/browser_exception.h"

namespace q7 {

QString browserErrorText(const std::exception_ptr &error) {
  // Rethrowing a null pointer is undefined behaviour, so it is handled first.
  if (!error) return describeException(error);
  try {
    std::rethrow_exception(error);
  } catch (const BrowserException &e) {
    return e.message();
  } catch (...) {
    return exceptionClause(error);
  }
}

}  // namespace q7
