#pragma once
// Functions that multiply without end, for the shell reading: one that
// calls itself (or a function that calls it back) twice, once at the same
// time as its caller (":(){ :|:& };:"). Internal to the shell reading.

#include <QStringList>

#include <deque>

#include "core/code/shell_command.h"

namespace q7::shell_command {

// `functions`: the names the line defines, by index; each command knows
// the function whose body holds it and, once settled, its command word.
bool multiplies(const QStringList &functions, const std::deque<Simple> &commands);

}  // namespace q7::shell_command
