#include "widgets/chat_follow.h"

#include <QEasingCurve>
#include <QTimer>

#include <algorithm>

#include "design/theme.h"

namespace q7::ui {

ChatFollow::ChatFollow(QObject *parent) : QObject(parent) {
  animation_.setPropertyName("contentY");
  animation_.setDuration(view::kJumpToLatestMs);
  animation_.setEasingCurve(QEasingCurve::OutCubic);
  // The end was worked out from row heights estimated before the rows were
  // made; the last step lands on the real one.
  connect(&animation_, &QPropertyAnimation::finished, this, [this] {
    if (follow_.sticky()) jumpNow();
  });
}

void ChatFollow::setList(QQuickItem *list) {
  if (list_ == list) return;
  animation_.stop();
  if (list_) disconnect(list_, nullptr, this, nullptr);
  list_ = list;
  animation_.setTargetObject(list);
  if (list_) {
    // By name: Flickable's class is private to Qt Quick.
    connect(list_, SIGNAL(contentYChanged()), this, SLOT(onScrolled()));
    connect(list_, SIGNAL(movingChanged()), this, SLOT(onScrolled()));
    connect(list_, SIGNAL(contentHeightChanged()), this, SLOT(onResized()));
    connect(list_, SIGNAL(originYChanged()), this, SLOT(onResized()));
    connect(list_, SIGNAL(heightChanged()), this, SLOT(onResized()));
    connect(list_, SIGNAL(visibleChanged()), this, SLOT(onResized()));
    followSoon();
  }
  Q_EMIT listChanged();
}

view::ScrollSpan ChatFollow::span() const {
  view::ScrollSpan span;
  if (!list_) return span;
  span.contentY = list_->property("contentY").toDouble();
  span.originY = list_->property("originY").toDouble();
  span.contentHeight = list_->property("contentHeight").toDouble();
  span.viewHeight = list_->height();
  span.topMargin = list_->property("topMargin").toDouble();
  span.bottomMargin = list_->property("bottomMargin").toDouble();
  return span;
}

// Drags, flicks and the wheel move the list; the scroll bar only shows
// where it stands.
bool ChatFollow::byUser() const { return list_ && list_->property("moving").toBool(); }

void ChatFollow::onScrolled() {
  if (!list_) return;
  const bool user = byUser();
  // The user takes over from the jump button's scroll.
  if (user && animation_.state() == QAbstractAnimation::Running) animation_.stop();
  if (follow_.scrolled(span(), user)) Q_EMIT stickyChanged();
  if (!follow_.sticky()) {
    followAfterMove_ = false;
    checkOlder();
  } else if (!user && followAfterMove_) {
    // The user's move ended within reach of the end: what grew meanwhile
    // is followed now.
    followAfterMove_ = false;
    followSoon();
  }
}

// While it follows, the list is only asked about older messages once a
// change has been laid out: a conversation coming in passes through states
// where the rows seem to fit the window.
void ChatFollow::onResized() {
  if (follow_.sticky()) followSoon();
  else checkOlder();
}

void ChatFollow::checkOlder() {
  if (olderCheckPending_) return;
  olderCheckPending_ = true;
  // On the state the change leaves: rows going in above pass through a
  // layout at the top before the list puts the row looked at back.
  QTimer::singleShot(0, this, [this] {
    olderCheckPending_ = false;
    askForOlder();
  });
}

void ChatFollow::askForOlder() {
  const view::ScrollSpan now = span();
  const bool wanted = list_ && list_->isVisible() && follow_.wantsOlder(now);
  // Asked once per arrival near the top; once more after the content
  // changed (a page came in and the view is still near the top).
  if (wanted && (!olderWanted_ || now.contentHeight != olderAskedAt_)) {
    olderAskedAt_ = now.contentHeight;
    olderWanted_ = true;
    Q_EMIT olderWanted();
    return;
  }
  olderWanted_ = wanted;
}

void ChatFollow::stopFlick() {
  // A flick or a wheel's glide still under way would carry the list off
  // the end again, as the user's own move.
  if (list_ && list_->metaObject()->indexOfMethod("cancelFlick()") >= 0) QMetaObject::invokeMethod(list_, "cancelFlick");
}

void ChatFollow::returnToEnd() {
  animation_.stop();
  stopFlick();
  if (follow_.returnToEnd()) Q_EMIT stickyChanged();
  followSoon();
}

void ChatFollow::jumpToLatest() {
  if (follow_.returnToEnd()) Q_EMIT stickyChanged();
  if (!list_) return;
  stopFlick();
  const Theme *theme = Theme::instance();
  if (theme && theme->reducedMotion()) {
    jumpNow();
    return;
  }
  animation_.stop();
  const view::ScrollSpan now = span();
  // Past the rows the list holds the end is only an estimate: the scroll
  // stops where they end and the last step goes on from there.
  const std::optional<double> madeTo = madeRowsEnd();
  animation_.setStartValue(now.contentY);
  animation_.setEndValue(madeTo ? std::min(now.endY(), *madeTo - list_->height() / 2) : now.endY());
  animation_.start();
}

void ChatFollow::followSoon() {
  if (followPending_) return;
  followPending_ = true;
  // After the change has been laid out: rows that grew this turn of the
  // event loop are measured by then.
  QTimer::singleShot(0, this, [this] {
    followPending_ = false;
    if (!follow_.sticky() || animation_.state() == QAbstractAnimation::Running) return;
    // A jump now would cancel the user's own flick or wheel glide in its
    // first steps, still within reach of the end, and take the list back
    // there: the move decides first.
    if (byUser()) {
      followAfterMove_ = true;
      return;
    }
    jumpNow();
    askForOlder();
  });
}

std::optional<double> ChatFollow::madeRowsEnd() const {
  if (!list_ || list_->metaObject()->indexOfMethod("itemAtIndex(int)") < 0) return std::nullopt;
  const int count = list_->property("count").toInt();
  // More rows than a window holds of the shortest. Rows pushed away below
  // a growing one were in the window, so they are fewer; farther from the
  // end, the view's own jump is cheaper than making every row on the way.
  constexpr int kNearRows = 24;
  for (int row = count - 1; row >= 0 && row >= count - 1 - kNearRows; --row) {
    QQuickItem *item = nullptr;
    QMetaObject::invokeMethod(list_, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, row));
    if (!item) continue;
    if (row == count - 1) return std::nullopt;
    return item->y() + item->height();
  }
  return std::nullopt;
}

void ChatFollow::jumpNow() {
  if (!list_ || !list_->isVisible()) return;
  // Short of the last row, the list goes down to the rows it holds, which
  // makes the rows after them there; their growth calls the follow again.
  // The view's own jump would drop every row it holds to make the last ones
  // afresh, and a long answer made again above them at its first height
  // pushes them away once more as it takes its real one, for ever.
  if (const std::optional<double> madeTo = madeRowsEnd()) {
    const view::ScrollSpan now = span();
    const double within = std::max(*madeTo - now.viewHeight / 2, now.originY - now.topMargin);
    if (list_->property("contentY").toDouble() != within) {
      list_->setProperty("contentY", within);
      if (madeRowsEnd()) return;
    }
  }
  // The view's own jump makes and measures the last rows but stops at the
  // last row's end; the end of the range lies the bottom margin further,
  // where the user's own scroll to the end stops.
  if (list_->metaObject()->indexOfMethod("positionViewAtEnd()") >= 0)
    QMetaObject::invokeMethod(list_, "positionViewAtEnd");
  const double end = span().endY();
  if (list_->property("contentY").toDouble() != end) list_->setProperty("contentY", end);
}

}  // namespace q7::ui
