#pragma once
// The channel's control-tree and background-action methods ("subtree",
// "elementAt", "invokeAt", "typeAt") over AT-SPI2, with X11 telling which
// window is in front or under a point. The pointer and the focus never
// move: actions go through the control's own accessible action or value,
// and only when allowed fall back to events sent to the window's client.
//
// Control trees ("subtree", "elementAt", "invokeAt", "typeAt", `ControlTree`)
// speak AT-SPI2 over Qt D-Bus on the event loop (`atspi::Client`; not libatspi,
// which blocks and runs a GLib loop). The accessibility bus comes from
// `org.a11y.Bus.GetAddress` on a session connection of our own (made at first
// use). Qt programs expose their tree only when they find
// `org.a11y.Status.IsEnabled` set as they start, and the bus launcher keeps
// that flag as the user's GNOME setting: `AccessibilitySwitch` sets it at start
// only when it was off, puts it back on `aboutToQuit` (or when the host goes),
// keeps a marker in `$XDG_STATE_HOME/Q7` meanwhile so the next run mends a
// crash, and the host tells the user once, by a notification, why programs
// started before Q7 show no tree. The foreground window comes from X11 (the
// window list); the topmost one at a point from the root's stacking
// (`windowAt`), popups (override-redirect menus and lists) included. Its
// `_NET_WM_PID` (a popup's owner's when it names none) picks the application
// (`GetConnectionUnixProcessID`), its title and frame the top-level
// (`pickTopLevel`); a popup's accessible is the showing element that fills its
// window (`pickPopup`: a top-level of its own in Qt, nested under its combo box
// in GTK, found breadth first); one that cannot be found is reported, never
// looked through. Walks go breadth first with each level's questions (role,
// states, name, screen extents, interfaces, children, then actions) sent at
// once; every call has a 1.5 s time-out, a walk 2,000 elements and 6 s
// ("truncated"). A program that does not answer for its top-level gives
// "timeout"; no accessibility bus or registry "unavailable". `atspi_model`
// (pure) maps roles to the UI Automation control types and states to the flags.
// "invokeAt" runs the first action that is not "SetFocus" (route "uia"), else,
// when allowed, a button press and release sent (`xcb_send_event`, empty mask:
// to the window's own client) to the deepest X window at the point ("message");
// "typeAt" sets the text through `EditableText`, else key events for characters
// on the keyboard map ("keyboard"). Pointer and focus never move.

#include <QByteArray>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <memory>


namespace q7 {

namespace atspi {
class Client;
struct Described;
}  // namespace atspi

class ControlTree {
 public:
  struct Limits {
    // Elements a walk looks at before it answers "truncated".
    int nodes = 2000;
    // Time a walk may take before it answers "truncated".
    int budgetMs = 6000;
    // Elements looked at, and the time taken, for a popup's accessible
    // nested inside its program's window (GTK's menus hang under their
    // combo box).
    int popupNodes = 1500;
    int popupBudgetMs = 3000;
  };

  ControlTree(QByteArray display, Limits limits);
  explicit ControlTree(QByteArray display) : ControlTree(std::move(display), Limits{}) {}
  ~ControlTree();

  QCoro::Task<QVariantMap> subtree();
  QCoro::Task<QVariantMap> elementAt(qint64 x, qint64 y, qint64 depth);
  QCoro::Task<QVariantMap> invokeAt(qint64 x, qint64 y, bool fallback);
  QCoro::Task<QVariantMap> typeAt(qint64 x, qint64 y, QString text, bool fallback);

 private:
  struct Located;
  struct Path;
  QCoro::Task<Located> locate(QVariantMap window);
  // The accessible of a popup window; see atspi::pickPopup.
  QCoro::Task<Located> locatePopup(QVariantMap window);
  QCoro::Task<Path> pathAt(qint64 x, qint64 y);
  struct Reach;
  // The walk from the innermost element at (x, y) outward to the first that
  // `serves` an action ("invokeAt", "typeAt").
  QCoro::Task<Reach> reachAt(qint64 x, qint64 y, bool fallback, bool (*serves)(const atspi::Described &));

  QByteArray display_;
  Limits limits_;
  // Shared with the calls in flight, which may outlive a host being closed.
  std::shared_ptr<atspi::Client> client_;
};

}  // namespace q7
