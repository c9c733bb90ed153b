/*
 * Paints the mark as one filled path. The setters skip unchanged values, schedule a repaint and
 * share one signal; size only feeds the implicit size, while painting follows the item's actual
 * width and height.
 */
#include "design/q7_mark.h"

#include <QPainter>

#include "core/view/motion.h"
#include "core/view/palette.h"

namespace q7::ui {

Q7Mark::Q7Mark(QQuickItem *parent) : QQuickPaintedItem(parent), color_(QColor::fromRgba(view::brandColor)) {
  setAntialiasing(true);
  setImplicitSize(size_, size_);
}

void Q7Mark::setSize(double size) {
  if (size == size_) return;
  size_ = size;
  setImplicitSize(size, size);
  update();
  Q_EMIT changed();
}

void Q7Mark::setColor(const QColor &color) {
  // An invalid colour falls back to the brand colour before the comparison, so resetting twice
  // signals once.
  const QColor next = color.isValid() ? color : QColor::fromRgba(view::brandColor);
  if (next == color_) return;
  color_ = next;
  update();
  Q_EMIT changed();
}

void Q7Mark::paint(QPainter *painter) {
  const double side = std::min(width(), height());
  if (side <= 0) return;
  painter->setRenderHint(QPainter::Antialiasing);
  painter->fillPath(view::markPath(side), color_);
}

}  // namespace q7::ui
