#pragma once
// `LauncherLocator` finds the Windows script launcher (none on POSIX; tests
// inject a fake).

#include <QString>

#include <memory>
#include <optional>

namespace q7 {

// Finds the windowless script launcher (q7_run) that starts scripts without
// a console window. Platforms without one answer none.
class LauncherLocator {
 public:
  virtual ~LauncherLocator() = default;
  virtual std::optional<QString> launcherPath() const = 0;
};

// A fixed answer: no launcher, or a given program (tests use a fake one).
class FixedLauncherLocator final : public LauncherLocator {
 public:
  explicit FixedLauncherLocator(std::optional<QString> path = std::nullopt) : path_(std::move(path)) {}
  std::optional<QString> launcherPath() const override { return path_; }

 private:
  std::optional<QString> path_;
};

// The launcher file beside the running executable, when it exists at the
// moment of asking.
class BesideExecutableLauncherLocator final : public LauncherLocator {
 public:
  explicit BesideExecutableLauncherLocator(QString fileName) : fileName_(std::move(fileName)) {}
  std::optional<QString> launcherPath() const override;

 private:
  QString fileName_;
};

// The locator of this platform: beside the executable where the platform
// has a launcher, else none.
std::shared_ptr<LauncherLocator> defaultLauncherLocator();

}  // namespace q7
