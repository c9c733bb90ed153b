#pragma once
// The desktop channel's native side on Linux, inside the engine. The screen,
// windows, input, hot key and idle time need an X11 display that answers
// and a session that is not Wayland (there XTest and the root capture see
// only X clients): elsewhere the driver's methods answer not implemented,
// while the shell's answer their "cannot tell" values, because one
// not-implemented answer would switch the whole shell to its defaults.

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
