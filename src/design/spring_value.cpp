/*
 * Moves a value towards its target on a damped spring. springTo() sets the target and starts the
 * ticker, whose clock ticks call advance() until the spring settles and the ticker stops; jumpTo()
 * cuts this short. Value, velocity and target share one change signal.
 */
#include "design/spring_value.h"

namespace q7::ui {

class SpringValue::Ticker : public QAbstractAnimation {
 public:
  explicit Ticker(SpringValue *owner) : QAbstractAnimation(owner), owner_(owner) {}
  // A duration of -1 means undefined, so the animation runs until it is stopped.
  int duration() const override { return -1; }

 protected:
  void updateCurrentTime(int currentTime) override {
    const int elapsed = currentTime - last_;
    last_ = currentTime;
    // A stall is cut to 100 ms: after a 250 ms gap the spring moves on by 0.1 s, not 0.25 s.
    if (elapsed > 0) owner_->advance(std::min(elapsed, 100) / 1000.0);
  }
  void updateState(State newState, State) override {
    // The animation's time begins at 0 again on each start, so a stale last_ would make the first
    // steps negative and drop them.
    if (newState == Running) last_ = 0;
    Q_EMIT owner_->runningChanged();
  }

 private:
  SpringValue *owner_;
  int last_ = 0;
};

SpringValue::SpringValue(QObject *parent) : QObject(parent), ticker_(new Ticker(this)) {}

// Stopped here because updateState() emits a signal of the owner, which must still be a whole
// SpringValue; the ticker itself is deleted later as a child.
SpringValue::~SpringValue() { ticker_->stop(); }

bool SpringValue::running() const { return ticker_->state() == QAbstractAnimation::Running; }

void SpringValue::setMass(double mass) {
  // Zero or a negative mass becomes 1.
  spring_.mass = mass > 0 ? mass : 1;
  Q_EMIT parametersChanged();
}

void SpringValue::setStiffness(double stiffness) {
  spring_.stiffness = stiffness;
  Q_EMIT parametersChanged();
}

void SpringValue::setDamping(double damping) {
  spring_.damping = damping;
  Q_EMIT parametersChanged();
}

void SpringValue::springTo(double target) {
  spring_.target = target;
  // Already at rest by the spring's own measure: the ticker is not started, but the new target is
  // still announced.
  if (spring_.settled()) {
    Q_EMIT valueChanged();
    return;
  }
  if (!running()) ticker_->start();
  Q_EMIT valueChanged();
}

void SpringValue::jumpTo(double value) {
  ticker_->stop();
  spring_.value = spring_.target = value;
  spring_.velocity = 0;
  Q_EMIT valueChanged();
}

void SpringValue::advance(double seconds) {
  spring_.step(seconds);
  if (spring_.settled()) {
    // Snaps the remainder away, so the motion ends exactly on the target and at rest.
    spring_.value = spring_.target;
    spring_.velocity = 0;
    ticker_->stop();
  }
  Q_EMIT valueChanged();
}

}  // namespace q7::ui
