#pragma once
// A desktop shell that records what an unattended run asks of it (the hot
// key's registration, keep-awake, notifications); the test presses the hot
// key, and may hold a registration until it answers.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

#include "core/desktop/desktop_shell.h"
#include "core/util/async.h"

namespace q7::test {

class HotkeyRecordingShell final : public DesktopShell {
 public:
  QCoro::Task<bool> isLocked() override { co_return false; }
  QCoro::Task<std::optional<std::chrono::milliseconds>> lastHumanInput() override { co_return std::nullopt; }
  QCoro::Task<bool> registerHotkey() override {
    calls.append(QStringLiteral("register"));
    if (registration) {
      auto waiting = registration->wait();
      co_await waiting;
    }
    co_return hotkeyFree;
  }
  QCoro::Task<> unregisterHotkey() override {
    calls.append(QStringLiteral("unregister"));
    co_return;
  }
  QCoro::AsyncGenerator<HotkeyPress> hotkeyPressed(StopToken stop) override {
    while (!stop.stopRequested()) {
      const OneShot<bool> next;
      presses.push_back(next);
      const std::optional<bool> pressed = co_await next.wait(stop);
      if (!pressed) co_return;
      HotkeyPress press;
      co_yield press;
    }
  }
  QCoro::Task<bool> showNotification(QString title, QString body) override {
    notices.append({title, body});
    co_return true;
  }
  QCoro::Task<> keepAwake(bool on) override {
    calls.append(on ? QStringLiteral("awake") : QStringLiteral("asleep"));
    co_return;
  }

  void press() {
    for (OneShot<bool> &waiting : std::exchange(presses, {})) waiting.set(true);
  }
  bool listening() const { return !presses.empty(); }

  bool hotkeyFree = true;
  // While set, a registration waits for it.
  std::optional<OneShot<bool>> registration;
  QStringList calls;
  QList<std::pair<QString, QString>> notices;
  std::vector<OneShot<bool>> presses;
};

}  // namespace q7::test
