/*
 * Decides when a field's caret is drawn, from the time since its last change. Focus, typing and
 * caret moves in the bound field lead to restart(), which stamps changedAtMs_ and calls update().
 * That sets shown_ and arms one timer for the next flip, and the timer calls update() again.
 */
#include "design/caret_blink.h"

#include <QGuiApplication>
#include <QStyleHints>

#include <algorithm>
#include <limits>

#include "core/util/clock.h"
#include "design/theme.h"

namespace q7::ui {

namespace {

view::CaretTiming currentTiming() {
  return view::caretTiming(Theme::instance()->caretBlinking(), CaretBlink::toolkitCycleMs());
}

}  // namespace

int CaretBlink::toolkitCycleMs() {
  // The cycle must be read before it is set to 0, and only once: a second read would return the 0
  // set here.
  static const int cycle = [] {
    QStyleHints *hints = QGuiApplication::styleHints();
    const int platform = hints->cursorFlashTime();
    hints->setCursorFlashTime(0);
    return platform;
  }();
  return cycle;
}

CaretBlink::CaretBlink(QObject *parent) : QObject(parent), timing_(currentTiming()) {
  connect(Theme::instance(), &Theme::changed, this, &CaretBlink::onDesktopChanged);
  connect(&nextChange_, &ClockTimer::triggered, this, &CaretBlink::update);
}

void CaretBlink::setField(QObject *field) {
  if (field == field_) return;
  // Otherwise edits in the previous field would go on restarting the blink of the new one.
  for (const QMetaObject::Connection &connection : connections_) disconnect(connection);
  connections_.clear();
  field_ = field;
  if (field_) {
    // TextInput and TextEdit both have these; what a field lacks is skipped.
    const QMetaObject *meta = field_->metaObject();
    const int slot = metaObject()->indexOfSlot("onFieldChanged()");
    for (const char *signal : {"cursorVisibleChanged(bool)", "cursorPositionChanged()", "textChanged()",
                               "preeditTextChanged()"}) {
      const int index = meta->indexOfSignal(signal);
      if (index >= 0) connections_.append(QMetaObject::connect(field_, index, this, slot));
    }
  }
  restart();
  Q_EMIT changed();
}

bool CaretBlink::fieldShowsCaret() const { return field_ && field_->property("cursorVisible").toBool(); }

void CaretBlink::restart() {
  changedAtMs_ = Clock::instance().nowMillis();
  update();
}

void CaretBlink::onFieldChanged() { restart(); }

void CaretBlink::onDesktopChanged() {
  const view::CaretTiming timing = currentTiming();
  // A theme change that leaves the timing alone must not disturb the blink phase.
  if (timing == timing_) return;
  timing_ = timing;
  restart();
}

void CaretBlink::update() {
  nextChange_.stop();
  bool shown = false;
  if (fieldShowsCaret()) {
    const qint64 since = Clock::instance().nowMillis() - changedAtMs_;
    shown = view::caretShown(timing_, since);
    // With no further change due the timer stays stopped. setInterval takes an int, so a longer
    // wait is cut to the largest int and update() then works out the rest from changedAtMs_.
    if (const std::optional<qint64> next = view::caretChangeIn(timing_, since)) {
      nextChange_.setInterval(int(std::min<qint64>(*next, std::numeric_limits<int>::max())));
      nextChange_.start();
    }
  }
  if (shown == shown_) return;
  shown_ = shown;
  Q_EMIT changed();
}

}  // namespace q7::ui
