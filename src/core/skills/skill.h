#pragma once

#include <QString>

namespace q7 {

// A working manual the assistant reads before a certain kind of job.
struct Skill {
  QString name;         // never empty; compared exactly
  QString description;  // one line, never empty
  QString body;         // the manual, trimmed; may be empty

  friend bool operator==(const Skill &, const Skill &) = default;
};

}  // namespace q7
