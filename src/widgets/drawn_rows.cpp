#include "widgets/drawn_rows.h"

#include <QQuickWindow>

#include "core/view/drawn_rows.h"

namespace q7::ui {

void DrawnRows::setColumn(QQuickItem *column) {
  if (column == column_) return;
  if (column_) {
    disconnect(windowChanged_);
    for (QQuickItem *row : column_->childItems()) row->setOpacity(1);
  }
  column_ = column;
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
  for (QQuickItem *row : column_->childItems()) {
    if (row->height() <= 0) continue;
    const bool drawn = row->opacity() > 0;
    const bool next = view::rowDrawn(drawn, row->y(), row->y() + row->height(), band, reveal);
    if (next != drawn) row->setOpacity(next ? 1 : 0);
  }
}

}  // namespace q7::ui
