#pragma once
// The part of the X11 host that listens: the stop hot key (Ctrl+Alt+Esc,
// grabbed on the root) and the time of the last input a person made (XI2
// raw events, from the screen saver's idle time on). Lives on the event
// loop with its own connection; events come through a socket notifier.

#include <QObject>
#include <QSet>
#include <QSocketNotifier>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "services/platform/linux_desktop/injection_ledger.h"
#include "services/platform/linux_desktop/x11_connection.h"

namespace q7::x11 {

class EventWatch final : public QObject {
 public:
  // None when no X server answers.
  static std::unique_ptr<EventWatch> open(const QByteArray &display, std::shared_ptr<InjectionLedger> injection,
                                          std::function<void()> onHotkey);
  ~EventWatch() override;

  // False when another client holds any of the grabs; those already taken
  // are released then.
  bool registerHotkey();
  void unregisterHotkey();
  // Milliseconds since a person last pressed a key or button or moved the
  // pointer; -1 when that cannot be told.
  qint64 lastHumanInputMs();

 private:
  EventWatch(std::unique_ptr<Connection> connection, std::shared_ptr<InjectionLedger> injection,
             std::function<void()> onHotkey);

  void start();
  // Events read while waiting for a reply sit in xcb's queue where the
  // notifier never sees them, so every round trip is followed by this.
  void drain();
  void handle(xcb_generic_event_t *event);
  bool fromSyntheticDevice(int deviceId);
  std::vector<std::uint16_t> hotkeyModifierSets();

  std::unique_ptr<Connection> connection_;
  std::shared_ptr<InjectionLedger> injection_;
  std::function<void()> onHotkey_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::optional<std::uint8_t> inputOpcode_;
  std::optional<qint64> lastHumanMs_;
  QSet<int> syntheticDevices_;
  QSet<int> knownDevices_;
  xcb_keycode_t escape_ = 0;
  std::vector<std::uint16_t> grabbed_;
};

}  // namespace q7::x11
