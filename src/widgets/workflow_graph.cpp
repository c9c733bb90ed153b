/*
 * Paints the graph from back to front: the run's arcs or the resting ring, the spokes, the hub,
 * the flash ring, then each station with its halo, disc and label. The setters store a value and
 * go through `changed`, which tells QML and schedules a repaint; `paint` then works the whole
 * picture out again from the stored inputs, the item's size and the current palette. Positions
 * come from `view::graphLayout`, and `indexOf` ties a node to its place in `states_`.
 */
#include "widgets/workflow_graph.h"

#include <QFontMetricsF>

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

#include "core/view/workbench.h"
#include "design/theme.h"

namespace q7::ui {

using namespace Qt::StringLiterals;
using std::numbers::pi;

namespace {

// Scales the colour's own alpha instead of replacing it: 0.5 on a colour already at 0.5 gives
// 0.25.
QColor withAlpha(QColor color, double opacity) {
  color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
  return color;
}

// Angles clockwise from the positive x axis, y down; Qt's arcs run the other
// way and in sixteenths of a degree.
void strokeArc(QPainter *painter, QPointF centre, double radius, double start, double sweep) {
  const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
  // A sweep of 0.72 pi is 129.6 degrees, so Qt gets -2074 sixteenths; the minus sign makes it run
  // clockwise.
  painter->drawArc(box, qRound(-start * 180 / pi * 16), qRound(-sweep * 180 / pi * 16));
}

// These numbers are the order of the `states` property, so whoever fills that list must keep to
// the same order.
int indexOf(WorkflowNode node) {
  switch (node) {
    case WorkflowNode::goal: return 0;
    case WorkflowNode::tools: return 1;
    case WorkflowNode::subagent: return 2;
    case WorkflowNode::verify: return 3;
    case WorkflowNode::plan: return 4;
  }
  return 0;
}

}  // namespace

WorkflowGraph::WorkflowGraph(QQuickItem *parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  // Nothing of the palette is kept here, so a repaint is enough to take up new colours.
  connect(Theme::instance(), &Theme::changed, this, [this] { update(); });
}

void WorkflowGraph::changed() {
  Q_EMIT inputsChanged();
  update();
}

void WorkflowGraph::setRunning(bool running) {
  if (running == running_) return;
  running_ = running;
  changed();
}

void WorkflowGraph::setSpin(double spin) {
  // An exact comparison is enough: it only has to stop a repeated value from causing a repaint.
  if (spin == spin_) return;
  spin_ = spin;
  changed();
}

void WorkflowGraph::setFlash(double flash) {
  if (flash == flash_) return;
  flash_ = flash;
  changed();
}

void WorkflowGraph::setStates(const QStringList &states) {
  if (states == states_) return;
  states_ = states;
  changed();
}

void WorkflowGraph::paint(QPainter *painter) {
  ++paints_;
  const view::Q7Colors &colors = Theme::instance()->colors();
  const view::GraphLayout layout = view::graphLayout(size());
  const QPointF c = layout.centre;
  const double r = layout.radius;
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setBrush(Qt::NoBrush);

  if (running_) {
    painter->setPen(QPen(withAlpha(colors.accent, 0.5), 1.6, Qt::SolidLine, Qt::RoundCap));
    // Two whole turns per spin period, so the arc meets its start when spin goes from 1 back to 0;
    // at 0.25 it is half a turn round.
    strokeArc(painter, c, 0.92 * r, 2 * pi * spin_ * 2, 0.72 * pi);
    painter->setPen(QPen(withAlpha(colors.accent, 0.22), 1.0, Qt::SolidLine, Qt::RoundCap));
    strokeArc(painter, c, 1.08 * r, 2 * pi * spin_ * -0.7, 0.72 * pi);
  } else {
    painter->setPen(QPen(colors.line, 1.0));
    painter->drawEllipse(c, r, r);
  }

  painter->setPen(QPen(colors.line, 1.0));
  // Spokes come before the hub, whose filled disc then covers their inner ends.
  for (const view::GraphNode &node : layout.nodes) painter->drawLine(c, node.at);

  painter->setPen(Qt::NoPen);
  painter->setBrush(running_ ? colors.accent : colors.textTertiary);
  painter->drawEllipse(c, 4.0, 4.0);

  if (flash_ < 1) {
    // Unlike the station loop below, this looks a node up by position, so the layout must list its
    // nodes in the order of `indexOf`.
    const QPointF tools = layout.nodes[indexOf(WorkflowNode::tools)].at;
    // The ring grows from 7 to 25 while it fades out: at 0.5 its radius is 16 and its opacity
    // 0.275. At 1 nothing is drawn.
    const double radius = 7 + 18 * flash_;
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(withAlpha(colors.accent, 0.55 * (1 - flash_)), 1.4));
    painter->drawEllipse(tools, radius, radius);
  }

  Theme *theme = Theme::instance();
  QFont font = theme->font(10.5);
  painter->setFont(font);
  const QFontMetricsF metrics(font);
  for (const view::GraphNode &node : layout.nodes) {
    const int i = indexOf(node.node);
    // A list that is short or not yet set leaves the remaining stations idle.
    const QString state = i < states_.size() ? states_[i] : u"idle"_s;
    const bool idle = state == u"idle"_s;
    const QColor tone = idle ? colors.textTertiary : state == u"attention"_s ? colors.warning : colors.accent;
    if (state == u"active"_s) {
      // Swings between 9 and 15 once per spin period, with the peak at 0.25; a stopped spin leaves
      // it at a fixed size.
      const double halo = 12 + 3 * std::sin(2 * pi * spin_);
      painter->setPen(Qt::NoPen);
      painter->setBrush(withAlpha(tone, 0.16));
      painter->drawEllipse(node.at, halo, halo);
    }
    if (idle) {
      painter->setBrush(Qt::NoBrush);
      painter->setPen(QPen(colors.textTertiary, 1.2));
    } else {
      painter->setPen(Qt::NoPen);
      painter->setBrush(tone);
    }
    painter->drawEllipse(node.at, 5.5, 5.5);
    if (state == u"done"_s) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(QColor::fromRgba(0xFF0B1510));
      painter->drawEllipse(node.at, 2.0, 2.0);
    }
    painter->setPen(idle ? colors.textTertiary : colors.textPrimary);
    // Measured with the font set on the painter above; the two must stay the same for the box to
    // fit the label.
    const QRectF box = view::graphLabelBox(node, {metrics.horizontalAdvance(node.label), metrics.height()});
    painter->drawText(box, Qt::AlignCenter | Qt::TextDontClip, node.label);
  }
}

}  // namespace q7::ui
