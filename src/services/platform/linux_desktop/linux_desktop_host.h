#pragma once
// The desktop channel's native side on Linux, inside the engine. The screen,
// windows, input, hot key and idle time need an X11 display that answers
// and a session that is not Wayland (there XTest and the root capture see
// only X clients): elsewhere the driver's methods answer not implemented,
// while the shell's answer their "cannot tell" values, because one
// not-implemented answer would switch the whole shell to its defaults.
//
// `LinuxDesktopHost` (`services/platform/linux_desktop/`) answers the channel
// inside the engine (not a library of its own: `libq7app.so` already carries
// the static engine, and a second copy would duplicate its singletons).
//
// X11 only, through xcb (never Xlib: its macros break the Qt headers) on
// connections of our own. The screen, window and input methods need a display
// that answers and a session that is not Wayland; elsewhere they answer not
// implemented, while "registerHotkey", "unregisterHotkey" and
// "lastHumanInputMs" answer false, null and −1 (one not-implemented answer
// would switch the whole shell to its defaults).
//
// "screenRect", "capture", "windowList", "setCursor" and "send" run on
// QtConcurrent workers, each over a fresh connection, so a long typing batch
// holds neither the event loop nor other calls. Capture is `xcb_get_image` of
// the root (only 32-bit B, G, R, X pixels; X set to 255). Windows come from
// EWMH (`_NET_CLIENT_LIST_STACKING`, topmost first; frame rectangles from
// `_NET_FRAME_EXTENTS`), or without a window manager from the mapped top-level
// children of the root.
//
// Invariants: nothing here blocks the event loop (X round trips that may wait
// run on workers over connections of their own); a typing batch goes in whole
// or answers a platform error, never types into a window that lost the focus,
// and gives back every spare keycode it remapped and lets go of every key it
// pressed however it ends (what a batch killed meanwhile left, text or keys
// alone, is written down first for the next start); another
// client's keyboard rows are never undone; our own injected input is never
// taken for a person's.

#include <QByteArray>
#include <QMetaObject>
#include <QString>

#include <memory>

#include "core/desktop/desktop_channel.h"
#include "services/platform/linux_desktop/input_plan.h"

namespace q7 {

namespace x11 {
class EventWatch;
class InjectionLedger;
class TypingControl;
}  // namespace x11

struct LinuxDesktopEnvironment {
  LinuxDesktopEnvironment(QByteArray display = {}, bool wayland = false, QString stateFolder = {})
      : display(std::move(display)), wayland(wayland), stateFolder(std::move(stateFolder)) {}

  // The X display to use; empty when there is none.
  QByteArray display;
  bool wayland = false;
  // Where what must outlive a run is kept (AccessibilitySwitch, the
  // keycodes a typing batch has remapped); empty keeps nothing.
  QString stateFolder;
  // How long a typing batch waits for the focused program to take its keys.
  int typingBudgetMs = x11input::kBatchBudgetMs;

  // From DISPLAY, WAYLAND_DISPLAY and XDG_SESSION_TYPE; the state folder is
  // Q7 in XDG_STATE_HOME (~/.local/state).
  static LinuxDesktopEnvironment ofProcess();
};

class LinuxDesktopHost final : public DesktopChannel {
 public:
  explicit LinuxDesktopHost(LinuxDesktopEnvironment environment = LinuxDesktopEnvironment::ofProcess());
  ~LinuxDesktopHost() override;

  QCoro::Task<QVariant> invoke(QString method, QVariant argument = {}) override;
  void setHandler(DesktopCallHandler handler) override;

  // Whether the screen, window and input methods work here.
  bool screenAvailable() const;

 private:
  struct Shared;
  QCoro::Task<QVariant> screenCall(QString method, QVariant argument);
  static QCoro::Task<QVariant> treeCall(std::shared_ptr<Shared> shared, QString method, QVariant argument);
  static QCoro::Task<> switchAccessibilityOn(std::shared_ptr<Shared> shared);
  static QCoro::Task<> recoverSpareKeys(QByteArray display);

  LinuxDesktopEnvironment environment_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<x11::EventWatch> watch_;
  QMetaObject::Connection quitting_;
};

}  // namespace q7
