#pragma once

#include <QStringList>

namespace q7 {

// The skills that ship with Q7, in the order they are released and read.
// A skill folder of one of these names is the built-in one, never an extra.
const QStringList &builtinSkillIds();

}  // namespace q7
