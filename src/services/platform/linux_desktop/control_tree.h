#pragma once
// The channel's control-tree and background-action methods ("subtree",
// "elementAt", "invokeAt", "typeAt") over AT-SPI2, with X11 telling which
// window is in front or under a point. The pointer and the focus never
// move: actions go through the control's own accessible action or value,
// and only when allowed fall back to events sent to the window's client.

#include <QByteArray>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <memory>


namespace q7 {

namespace atspi {
class Client;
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

  QByteArray display_;
  Limits limits_;
  // Shared with the calls in flight, which may outlive a host being closed.
  std::shared_ptr<atspi::Client> client_;
};

}  // namespace q7
