#pragma once
// A timer on the process Clock for behaviour that waits (how long a message
// stays, when an overlay hides): tests move a ManualClock instead of waiting,
// and QML's Timer, which follows the wall clock, is left to pure animation.
//
// `ClockTimer` (`src/design`) is a QML timer on `Clock`, so the views' waits
// (copy labels, transient messages) run in virtual time in tests.
//
// Endless motions (`ThinkingDots`, `SpinnerRing`) keep their phase in a
// property of their own and draw phase 0 whenever their animation does not run,
// so under reduced motion they rest where a cycle ends, also when the setting
// turns on mid-cycle.

#include <QObject>
#include <QtQml/qqml.h>

#include <memory>

#include "core/util/stop_token.h"

namespace q7::ui {

class ClockTimer : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int interval READ interval WRITE setInterval NOTIFY intervalChanged)
  Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
  Q_PROPERTY(bool repeat READ repeat WRITE setRepeat NOTIFY repeatChanged)

 public:
  explicit ClockTimer(QObject *parent = nullptr);
  ~ClockTimer() override;

  int interval() const { return interval_; }
  void setInterval(int ms);
  bool running() const { return running_; }
  void setRunning(bool running);
  bool repeat() const { return repeat_; }
  void setRepeat(bool repeat);

  Q_INVOKABLE void start() { setRunning(true); }
  Q_INVOKABLE void stop() { setRunning(false); }
  // Starts the interval over, running or not.
  Q_INVOKABLE void restart();

 Q_SIGNALS:
  void triggered();
  void intervalChanged();
  void runningChanged();
  void repeatChanged();

 private:
  void arm();
  void disarm();

  int interval_ = 1000;
  bool running_ = false;
  bool repeat_ = false;
  // One per armed wait; a wait whose source was replaced or stopped ends
  // without firing.
  std::shared_ptr<StopSource> wait_;
};

}  // namespace q7::ui
