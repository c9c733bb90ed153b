#pragma once

#include <QString>

#include <exception>

#include "core/util/errors.h"

namespace q7 {

// Every failure of an MCP connection, with one Chinese message that names
// the server and, where it wrote any, ends with its last error output.
Q7_DECLARE_ERROR(McpException);

// The text of a failure as messages quote it: a Q7Error's own message, or
// what() of any other exception.
QString mcpErrorText(const std::exception_ptr &error);

}  // namespace q7
