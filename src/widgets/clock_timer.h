#pragma once
// A QML timer on the process clock, so tests move the screens' waits (copy
// labels, hides, tickers) in virtual time.

#include <QObject>
#include <QtQml/qqml.h>

#include <memory>

#include "core/util/stop_token.h"

namespace q7::ui {

class ClockTimer : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int interval READ interval WRITE setInterval NOTIFY intervalChanged)
  Q_PROPERTY(bool repeat READ repeat WRITE setRepeat NOTIFY repeatChanged)
  Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)

 public:
  explicit ClockTimer(QObject *parent = nullptr) : QObject(parent) {}
  ~ClockTimer() override;

  int interval() const { return interval_; }
  void setInterval(int ms);
  bool repeat() const { return repeat_; }
  void setRepeat(bool repeat);
  bool running() const { return running_; }
  void setRunning(bool running);

  Q_INVOKABLE void start() { setRunning(true); }
  Q_INVOKABLE void stop() { setRunning(false); }
  // Starts the wait again from now, running or not.
  Q_INVOKABLE void restart();

 Q_SIGNALS:
  void triggered();
  void intervalChanged();
  void repeatChanged();
  void runningChanged();

 private:
  void arm();
  void disarm();

  int interval_ = 1000;
  bool repeat_ = false;
  bool running_ = false;
  std::unique_ptr<StopSource> wait_;
};

}  // namespace q7::ui
