/*
 * Joins two sources for QML: `state_` decides whether the overlay is drawn or expanded and counts
 * flashes, while the texts are read from the workflow's snapshot at the moment they are asked for.
 * `setWorkflow` starts a new state for each workflow, and from then on the view's `changed` signal
 * runs `rebuild`, which feeds the state and works out which animations are due. Without a workflow
 * the texts are empty.
 */
#include "widgets/workflow_overlay_model.h"

#include "core/view/workbench.h"
#include "providers/chat_provider.h"

namespace q7::ui {

namespace {

// The values are matched by position, so their order must follow `view::OverlayInput`.
view::OverlayInput inputOf(const WorkflowSnapshot &s) {
  return {s.startedAt.has_value(), s.running, s.todoTotal, s.toolsStarted, s.verdict};
}

}  // namespace

WorkflowOverlayModel::WorkflowOverlayModel(QObject *parent) : QObject(parent) {}

WorkflowOverlayModel::~WorkflowOverlayModel() = default;

// Defined here because the header only declares `WorkflowView`, and turning its pointer into a
// QObject needs the full type.
QObject *WorkflowOverlayModel::workflow() const { return workflow_.data(); }

void WorkflowOverlayModel::setWorkflow(QObject *workflow) {
  auto *view = qobject_cast<WorkflowView *>(workflow);
  // An object of another type casts to null, so it clears the workflow just as null does.
  if (view == workflow_) return;
  // Without this the old view would go on calling `rebuild`, which would then run for changes that
  // are not the current workflow's.
  if (workflow_) disconnect(workflow_, nullptr, this, nullptr);
  workflow_ = view;
  state_.reset();
  if (view) {
    // The overlay is made now: what it finds is its starting point.
    state_ = std::make_unique<view::WorkflowOverlayState>(inputOf(view->snapshot()));
    state_->changed = [this] { Q_EMIT changed(); };
    connect(view, &WorkflowView::changed, this, &WorkflowOverlayModel::rebuild);
  }
  Q_EMIT workflowChanged();
  // Sent for a null workflow too, so that bindings drop the previous workflow's texts.
  Q_EMIT changed();
}

void WorkflowOverlayModel::rebuild() {
  // The QPointer becomes null when the view is destroyed, while `state_` stays behind, so both are
  // tested.
  if (!state_ || !workflow_) return;
  const WorkflowSnapshot &s = workflow_->snapshot();
  // These three must be read before `update`, which moves the state on; afterwards there would be
  // nothing to compare with.
  const bool orbShown = state_->drawn() && !state_->expanded();
  const bool wasRunning = state_->running();
  const int flashes = state_->flashes();
  state_->update(inputOf(s));
  if (state_->flashes() != flashes) Q_EMIT flashesChanged();
  // An orb already on screen swells when a new run begins.
  if (orbShown && !wasRunning && s.running && !state_->expanded()) {
    ++beats_;
    Q_EMIT beatsChanged();
  }
}

void WorkflowOverlayModel::setExpanded(bool expanded) {
  // Ignored without a workflow. The signal for QML comes from the state's own `changed` callback.
  if (state_) state_->setExpanded(expanded);
}

bool WorkflowOverlayModel::running() const { return workflow_ && workflow_->snapshot().running; }

QString WorkflowOverlayModel::status() const {
  if (!workflow_) return {};
  return view::overlayStatus(workflow_->snapshot().running, workflow_->snapshot().verdict);
}

QString WorkflowOverlayModel::tools() const {
  if (!workflow_) return {};
  const WorkflowSnapshot &s = workflow_->snapshot();
  // Finished over started: three done of five gives "3/5".
  return QString::number(s.toolsFinished) + u'/' + QString::number(s.toolsStarted);
}

QString WorkflowOverlayModel::todos() const {
  if (!workflow_) return {};
  return view::overlayTodos(workflow_->snapshot().todoDone, workflow_->snapshot().todoTotal);
}

QString WorkflowOverlayModel::subagents() const {
  return workflow_ ? QString::number(workflow_->snapshot().subagents) : QString();
}

QString WorkflowOverlayModel::output() const {
  return workflow_ ? view::overlayTokens(workflow_->snapshot().completionTokens) : QString();
}

QString WorkflowOverlayModel::footer() const {
  return workflow_ ? view::overlayFooter(workflow_->snapshot()) : QString();
}

QString WorkflowOverlayModel::elapsed() const {
  // Empty until the workflow has started, so an unstarted one shows no zero time.
  return workflow_ && workflow_->started() ? view::compactElapsed(workflow_->elapsed()) : QString();
}

QStringList WorkflowOverlayModel::states() const {
  if (!workflow_) return {};
  const WorkflowSnapshot &s = workflow_->snapshot();
  QStringList states;
  // `WorkflowGraph` finds a state by its position alone, so this order must match its `indexOf`.
  for (const WorkflowNode node :
       {WorkflowNode::goal, WorkflowNode::tools, WorkflowNode::subagent, WorkflowNode::verify, WorkflowNode::plan})
    states << view::nodeStateName(s.stateOf(node));
  return states;
}

}  // namespace q7::ui
