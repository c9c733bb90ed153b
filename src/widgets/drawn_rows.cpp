#include "widgets/drawn_rows.h"

#include <QQuickWindow>

#include <algorithm>

#include "core/view/drawn_rows.h"

namespace q7::ui {

void DrawnRows::setColumn(QQuickItem *column) {
  if (column == column_) return;
  if (column_) {
    disconnect(windowChanged_);
    for (QQuickItem *row : column_->childItems()) row->setOpacity(1);
  }
  column_ = column;
  lastFrom_ = lastTo_ = seen_ = 0;
  follow(column_ ? column_->window() : nullptr);
  if (column_) windowChanged_ = connect(column_, &QQuickItem::windowChanged, this, &DrawnRows::follow);
  Q_EMIT changed();
}

void DrawnRows::follow(QQuickWindow *window) {
  disconnect(frame_);
  // After the items are polished and before the scene is synchronised, so
  // a decision lands in the very frame that moved the rows.
  if (window) frame_ = connect(window, &QQuickWindow::afterAnimating, this, &DrawnRows::update);
}

void DrawnRows::update() {
  if (!column_ || !column_->window()) return;
  const QQuickWindow *window = column_->window();
  const QRectF shown = column_->mapRectFromScene(QRectF(0, 0, window->width(), window->height()));
  const view::Band band{shown.top(), shown.bottom()};
  // Half a window: more than any flick moves between two frames.
  const double reveal = window->height() / 2.0;
  // Rows are made again from two windows away and let go beyond four, so
  // a row is back well before a flick reaches it.
  const double keep = 2.0 * window->height();
  const auto decide = [&](QQuickItem *row) {
    if (row->height() <= 0) return;
    const bool drawn = row->opacity() > 0;
    const bool next = view::rowDrawn(drawn, row->y(), row->y() + row->height(), band, reveal);
    if (next != drawn) row->setOpacity(next ? 1 : 0);
    const QVariant parked = row->property("parked");
    if (!parked.isValid()) return;
    const bool kept = !parked.toBool();
    const bool keepNext = view::rowDrawn(kept, row->y(), row->y() + row->height(), band, keep);
    if (keepNext == kept) return;
    // The place the row took stays while its items are gone.
    if (!keepNext) row->setProperty("parkedHeight", row->height());
    row->setProperty("parked", !keepNext);
  };

  // Only rows near the band or near the last frame's band can change, and
  // rows new since the last frame: the rows lie in order down the column,
  // so a frame of a long answer looks at what the window shows, not at all
  // of its rows. Rows that went away or an unknown band look at them all.
  const QList<QQuickItem *> rows = column_->childItems();
  const auto firstReaching = [&](double y) {
    return qsizetype(std::partition_point(rows.begin(), rows.end(),
                                          [y](const QQuickItem *row) { return row->y() + row->height() < y; }) -
                     rows.begin());
  };
  const bool partial = band.bottom > band.top && rows.size() >= seen_;
  const qsizetype from = partial ? firstReaching(band.top - 2 * keep) : 0;
  const qsizetype to = partial ? std::min(rows.size(), firstReaching(band.bottom + 2 * keep) + 1) : rows.size();
  const qsizetype begin = partial ? std::min(from, lastFrom_) : 0;
  const qsizetype end = partial ? std::min(rows.size(), std::max(to, lastTo_)) : rows.size();
  const qsizetype fresh = partial ? std::max(seen_, end) : rows.size();
  lastFrom_ = from;
  lastTo_ = to;
  seen_ = rows.size();
  for (qsizetype at = begin; at < end; ++at) decide(rows[at]);
  for (qsizetype at = fresh; at < rows.size(); ++at) decide(rows[at]);
}

}  // namespace q7::ui
