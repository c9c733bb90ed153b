/*
 * Holds the splash's state as a set of flags and decides when the exit starts and when the
 * application is built. The intro's end and the boot's success may come in either order; the later
 * one starts the exit. The first outcome reported, success or failure, stands, and later ones are
 * ignored.
 */
#include "core/view/splash_gate.h"

namespace q7::view {

SplashGate::SplashGate(std::function<void()> build, QObject *parent) : QObject(parent), build_(std::move(build)) {}

SplashGate::Phase SplashGate::phase() const {
  if (done_) return Done;
  if (exiting_) return Exiting;
  // After a failure the phase falls back to Intro even with the intro over, which keeps breathing
  // false.
  if (introDone_ && !failed_) return Waiting;
  return Intro;
}

void SplashGate::set(double &field, double value) {
  if (field == value) return;
  field = value;
  Q_EMIT changed();
}

void SplashGate::setIntro(double value) { set(intro_, value); }
// Held at 0 during the exit, so a late write from the view cannot make the shrinking mark pulse.
void SplashGate::setBreath(double value) { set(breath_, exiting_ ? 0 : value); }
void SplashGate::setReveal(double value) { set(reveal_, value); }
void SplashGate::setPageReady(bool ready) {
  if (pageReady_ == ready) return;
  pageReady_ = ready;
  Q_EMIT changed();
}
void SplashGate::setViewWidth(double value) { set(size_.rwidth(), value); }
void SplashGate::setViewHeight(double value) { set(size_.rheight(), value); }

void SplashGate::setExit(double value) {
  set(exit_, value);
  if (!exiting_ || built_ || failed_ || value <= splash::buildAt) return;
  // Set before the call, so a setExit made from within build_ cannot build a second time.
  built_ = true;
  if (build_) build_();
  Q_EMIT changed();
}

splash::Frame SplashGate::frame() const { return splash::frameAt(intro_, exit_, breath_, reveal_, size_); }

void SplashGate::introCompleted() {
  if (introDone_) return;
  introDone_ = true;
  intro_ = 1;
  Q_EMIT changed();
  maybeStartExit();
}

void SplashGate::succeed() {
  if (result_ || failed_ || done_) return;
  result_ = true;
  Q_EMIT changed();
  maybeStartExit();
}

void SplashGate::fail(const QString &text) {
  if (failed_ || done_ || result_) return;
  failed_ = true;
  error_ = text;
  Q_EMIT changed();
}

void SplashGate::refuse(const QString &title, const QString &text) {
  if (failed_ || done_ || result_) return;
  // Stored before fail() emits changed(), so listeners see the title and the error together.
  refusalTitle_ = title;
  fail(text);
}

void SplashGate::exitCompleted() {
  if (!exiting_ || done_) return;
  // An exit animation that jumped to its end (reduced motion) never passed
  // through 0.28 on its way.
  setExit(1);
  done_ = true;
  Q_EMIT changed();
}

void SplashGate::maybeStartExit() {
  if (!introDone_ || !result_ || failed_ || exiting_) return;
  exiting_ = true;
  breath_ = 0;
  Q_EMIT changed();
  Q_EMIT exitStarted();
}

}  // namespace q7::view
