#pragma once

#include <exception>

#include "core/util/errors.h"

namespace q7 {

// The one failure of the browser side: one complete Chinese sentence for the
// user or the model. Its text form is the sentence alone, so it can be
// embedded in another sentence unchanged.
Q7_DECLARE_ERROR(BrowserException);

// The text form of a failure met on the browser side: a BrowserException's
// sentence alone, anything else as describeException gives it.
QString browserErrorText(const std::exception_ptr &error);

}  // namespace q7
