#pragma once

#include <QString>

namespace q7 {

// What an errno value means for a file the user was told about, as a
// Chinese clause ("磁盘满了"); for a value without one, the system's text
// in brackets after a plain clause.
QString errnoClause(int error);

}  // namespace q7
