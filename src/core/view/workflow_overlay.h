#pragma once
// When the workflow overlay shows, as orb or card: it appears when a run
// starts (opened as a card when the run starts with a checklist) and goes
// 6 seconds of Clock time after the run ends, unless another run starts
// first. It acts on changes of the snapshot it remembers, because the
// snapshot is one live object changed in place.
//
// `WorkflowOverlayState` (`core/view/workflow_overlay.h`) decides when the
// workflow overlay shows: it compares each rebuild's snapshot values with the
// ones it remembered (the snapshot is one live object) and hides 6 s of `Clock`
// time after a run ends.

#include <QString>

#include <functional>

#include <memory>

#include "core/util/stop_token.h"

namespace q7::view {

struct OverlayInput {
  bool started = false;  // the snapshot has a startedAt
  bool running = false;
  int todoTotal = 0;
  int toolsStarted = 0;
  QString verdict;
};

class WorkflowOverlayState {
 public:
  static constexpr int kHideAfterMs = 6000;

  explicit WorkflowOverlayState(const OverlayInput &initial);
  ~WorkflowOverlayState();
  WorkflowOverlayState(const WorkflowOverlayState &) = delete;
  WorkflowOverlayState &operator=(const WorkflowOverlayState &) = delete;

  // Told after every change, the hide included.
  std::function<void()> changed;

  // Called at every rebuild with the snapshot's values.
  void update(const OverlayInput &input);
  void setExpanded(bool expanded);

  // Takes no space at all when false.
  bool drawn() const { return started_ && (running_ || shown_); }
  bool expanded() const { return expanded_; }
  // `running` as of the last update.
  bool running() const { return running_; }
  bool attention() const { return verdict_ == u"未完成" || verdict_ == u"出错"; }
  // Grows by one for every rebuild that saw new tool calls start.
  int flashes() const { return flashes_; }

 private:
  void cancelHide();

  bool started_ = false;
  bool running_ = false;
  bool wasRunning_ = false;
  bool shown_ = false;
  bool expanded_ = false;
  int toolsSeen_ = 0;
  int flashes_ = 0;
  QString verdict_;
  std::shared_ptr<StopSource> hide_;
  // Cleared when the state goes, so a hide that wakes later does nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace q7::view
