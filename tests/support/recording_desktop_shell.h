#pragma once
// A desktop shell that records the notifications it is asked to show and
// offers no hot key; `failing` makes every notification throw.

#include <QList>
#include <QPair>
#include <QString>

#include <stdexcept>

#include "core/desktop/desktop_shell.h"

namespace q7::test {

class RecordingDesktopShell final : public DesktopShell {
 public:
  QCoro::Task<bool> isLocked() override { co_return false; }
  QCoro::Task<std::optional<std::chrono::milliseconds>> lastHumanInput() override { co_return std::nullopt; }
  QCoro::Task<bool> registerHotkey() override { co_return false; }
  QCoro::Task<> unregisterHotkey() override { co_return; }
  QCoro::AsyncGenerator<HotkeyPress> hotkeyPressed(StopToken) override { co_return; }
  QCoro::Task<bool> showNotification(QString title, QString body) override {
    ++asked;
    if (failing) throw std::runtime_error("notification service gone");
    notifications.append({title, body});
    co_return true;
  }
  QCoro::Task<> keepAwake(bool) override { co_return; }

  QList<QPair<QString, QString>> notifications;
  int asked = 0;
  bool failing = false;
};

}  // namespace q7::test
