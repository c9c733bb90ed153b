#pragma once
// What the engine asks of the desktop it runs on: whether the screen is
// locked and how long ago a person last touched the keyboard or mouse. The
// unattended runner pauses on either. The desktop channel that answers these
// lives with the desktop services; tests hand in a fake.

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

namespace q7 {

class DesktopShell {
 public:
  virtual ~DesktopShell() = default;

  // Time since the last keyboard or mouse input; none when the desktop
  // cannot tell (no channel, an error, a missing or negative value). Never
  // throws.
  virtual QCoro::Task<std::optional<std::chrono::milliseconds>> lastHumanInput() = 0;
  // False when the desktop cannot tell. Never throws.
  virtual QCoro::Task<bool> isLocked() = 0;
};

}  // namespace q7
