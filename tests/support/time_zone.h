#pragma once
// Pins the process's time zone while it lives; the zone in force before
// (or none) comes back afterwards.
//
// Tests run with `TZ=Asia/Shanghai` unless they pin their own zone.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace q7::test {

class ScopedZone {
 public:
  ScopedZone() {
    if (const char *current = std::getenv("TZ")) saved_ = current;
  }
  explicit ScopedZone(const char *zone) : ScopedZone() { pin(zone); }
  ~ScopedZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedZone(const ScopedZone &) = delete;
  ScopedZone &operator=(const ScopedZone &) = delete;

  void pin(const char *zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

}  // namespace q7::test
