#pragma once
// What the danger judge found in a command or script: the id of the first
// rule that fired and its one-line Chinese reason, or nothing.

#include <QString>

#include <optional>

namespace q7 {

struct DangerVerdict {
  std::optional<QString> reason;
  std::optional<QString> rule;

  // Callers test the rule: the empty verdict has neither field.
  bool isDanger() const { return rule.has_value(); }
  bool operator==(const DangerVerdict &) const = default;

  // The one shared empty verdict.
  static const DangerVerdict &none() {
    static const DangerVerdict empty;
    return empty;
  }
};

}  // namespace q7
