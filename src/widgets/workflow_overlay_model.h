#pragma once
// The workflow overlay's state for QML: whether it shows, as orb or card,
// and every text it draws, read from the chat's live snapshot at each
// change of the chat state.
//
// `WorkflowOverlay` (QML) sits at the top right of the message area over
// `WorkflowOverlayModel` (`src/widgets`), which wraps the state on the chat
// state's `workflow` (`WorkflowView`, whose `snapshot()`/`elapsed()` it reads
// in C++) and gives every text. `flashesChanged`/`beatsChanged` are signals of
// their own so a handler plays each animation once. The graph is
// `WorkflowGraph`, a QQuickPaintedItem that repaints only when an input or the
// palette changes; its spin runs only while a run goes on, the card shows and
// motion is allowed, so an idle chat draws no frames. The orb and the card are
// made only while the overlay is drawn.

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqml.h>

#include <memory>

#include "core/view/workflow_overlay.h"

namespace q7 {
class WorkflowView;
}

namespace q7::ui {

class WorkflowOverlayModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The chat state's `workflow`.
  Q_PROPERTY(QObject *workflow READ workflow WRITE setWorkflow NOTIFY workflowChanged)
  Q_PROPERTY(bool drawn READ drawn NOTIFY changed)
  Q_PROPERTY(bool expanded READ expanded WRITE setExpanded NOTIFY changed)
  Q_PROPERTY(bool attention READ attention NOTIFY changed)
  Q_PROPERTY(bool running READ running NOTIFY changed)
  // Grow by one for each flash and each swell of the orb.
  // Signals of their own: a handler plays the animation once per step.
  Q_PROPERTY(int flashes READ flashes NOTIFY flashesChanged)
  Q_PROPERTY(int beats READ beats NOTIFY beatsChanged)
  Q_PROPERTY(QString status READ status NOTIFY changed)
  Q_PROPERTY(QString tools READ tools NOTIFY changed)
  Q_PROPERTY(QString todos READ todos NOTIFY changed)
  Q_PROPERTY(QString subagents READ subagents NOTIFY changed)
  Q_PROPERTY(QString output READ output NOTIFY changed)
  Q_PROPERTY(QString footer READ footer NOTIFY changed)
  Q_PROPERTY(QString elapsed READ elapsed NOTIFY changed)
  // In the graph's order: goal, tools, subagent, verify, plan.
  Q_PROPERTY(QStringList states READ states NOTIFY changed)

 public:
  explicit WorkflowOverlayModel(QObject *parent = nullptr);
  ~WorkflowOverlayModel() override;

  QObject *workflow() const;
  void setWorkflow(QObject *workflow);
  bool drawn() const { return state_ && state_->drawn(); }
  bool expanded() const { return state_ && state_->expanded(); }
  void setExpanded(bool expanded);
  bool attention() const { return state_ && state_->attention(); }
  bool running() const;
  int flashes() const { return state_ ? state_->flashes() : 0; }
  int beats() const { return beats_; }
  QString status() const;
  QString tools() const;
  QString todos() const;
  QString subagents() const;
  QString output() const;
  QString footer() const;
  QString elapsed() const;
  QStringList states() const;

 Q_SIGNALS:
  void workflowChanged();
  void changed();
  void flashesChanged();
  void beatsChanged();

 private:
  void rebuild();

  QPointer<WorkflowView> workflow_;
  std::unique_ptr<view::WorkflowOverlayState> state_;
  int beats_ = 0;
};

}  // namespace q7::ui
