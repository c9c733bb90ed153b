#pragma once

#include "core/util/errors.h"

namespace q7 {

// Every refusal and start failure of a code runner: one complete Chinese
// sentence for the model or the user.
Q7_DECLARE_ERROR(CodeException);

}  // namespace q7
