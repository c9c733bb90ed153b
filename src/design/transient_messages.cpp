/*
 * Shows one message at a time and hides it after a wait on the process Clock. show() replaces the
 * text and starts a detached wait with its own stop source and serial; expire() or dismiss() hides
 * it. The text stays set after hiding.
 */
#include "design/transient_messages.h"

#include <QPointer>

#include "core/util/clock.h"
#include "core/util/detached.h"

namespace q7::ui {

namespace {

// Parameters are taken by value because the detached coroutine outlives the call that started it.
QCoro::Task<> expireLater(QPointer<TransientMessages> messages, std::shared_ptr<StopSource> source, qint64 ms,
                          std::function<void()> expire) {
  auto slept = Clock::instance().sleep(ms, source->token());
  const bool elapsed = co_await std::move(slept);
  // The message object may be gone after the wait, and expire() dereferences it, so the null check
  // must come first.
  if (!elapsed || source->stopRequested() || messages.isNull()) co_return;
  expire();
}

}  // namespace

TransientMessages::TransientMessages(QObject *parent) : QObject(parent) {}

TransientMessages::~TransientMessages() {
  if (wait_) wait_->requestStop();
}

void TransientMessages::show(const QString &text, int durationMs) {
  if (text.trimmed().isEmpty()) return;
  // Ends the previous message's wait, which would otherwise run on beside the new one.
  if (wait_) wait_->requestStop();
  text_ = text;
  shown_ = true;
  const int serial = ++serial_;
  auto source = std::make_shared<StopSource>();
  wait_ = source;
  QPointer<TransientMessages> self(this);
  const int duration = durationMs > 0 ? durationMs : kDefaultDurationMs;
  runDetached(expireLater(self, source, duration, [self, serial] { self->expire(serial); }));
  Q_EMIT changed();
}

void TransientMessages::dismiss() {
  if (!shown_) return;
  if (wait_) wait_->requestStop();
  wait_.reset();
  shown_ = false;
  Q_EMIT changed();
}

void TransientMessages::expire(int serial) {
  // A wait for message 1 ending after message 2 was shown fails the serial test; dismiss() leaves
  // the serial alone, so shown_ covers that case.
  if (serial != serial_ || !shown_) return;
  wait_.reset();
  shown_ = false;
  Q_EMIT changed();
}

}  // namespace q7::ui
