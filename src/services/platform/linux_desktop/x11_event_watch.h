#pragma once
// The part of the X11 host that listens: the stop hot key (Ctrl+Alt+Esc,
// grabbed on the root) and the time of the last input a person made (XI2
// raw events, from the screen saver's idle time on). Lives on the event
// loop with its own connection; events come through a socket notifier.
//
// `EventWatch` (event loop, its own connection, a `QSocketNotifier`; the xcb
// queue is drained after every round trip) grabs Ctrl+Alt+Esc with the Num Lock
// and Caps Lock variants (BadAccess releases what was taken and answers false)
// and keeps the time of the last human input: the screen saver's idle time at
// start, then XI2 raw key, button and motion events on the root; the notifier
// goes off once the connection breaks (a closed socket would wake the loop for
// good). Events from an XTest device (device property "XTEST Device") are ours
// only as far as `InjectionLedger` wrote them down before injecting (kind and
// keycode or button, kept 5 s); XTest from another client (a remote desktop) is
// a person's. "setCursor" to where the pointer already stands injects nothing:
// the server may still report a raw motion for it, which no ledger entry could
// answer for safely.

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
