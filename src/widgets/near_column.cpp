#include "widgets/near_column.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QElapsedTimer>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>

namespace q7::ui {
namespace {

// Columns placing their rows now, on the interface thread: a column made
// in one of those rows places its own at once.
int placingNow = 0;

// What one frame spends on rows made ahead (near the window, not in it), in
// every column together: the rest come in the frames after. A column that
// grows by a screen at a time (a streamed answer followed at its end) then
// never holds a frame for rows no one sees yet.
constexpr qint64 kAheadNs = 4'000'000;
qint64 aheadSpentNs = 0;

// Counts a row made ahead against this frame's time: a frame's polish and
// animation step is one turn of the event loop, so the count starts again
// at the next.
void spentAhead(qint64 ns) {
  if (aheadSpentNs == 0) QTimer::singleShot(0, [] { aheadSpentNs = 0; });
  aheadSpentNs += std::max<qint64>(ns, 1);
}

}  // namespace

NearColumn::NearColumn(QQuickItem *parent) : QQuickItem(parent), shelf_(new QQuickItem(this)) {}

NearColumn::~NearColumn() {
  disconnect(frame_);
  for (QQuickItem *item : items_) delete item;
}

void NearColumn::setModel(QAbstractItemModel *model) {
  if (model == model_) return;
  for (const QMetaObject::Connection &connection : std::as_const(modelConnections_)) disconnect(connection);
  modelConnections_.clear();
  model_ = model;
  if (model_) {
    modelConnections_ = {
        connect(model_, &QAbstractItemModel::rowsInserted, this, &NearColumn::onInserted),
        connect(model_, &QAbstractItemModel::rowsRemoved, this, &NearColumn::onRemoved),
        connect(model_, &QAbstractItemModel::dataChanged, this, &NearColumn::onChanged),
        connect(model_, &QAbstractItemModel::modelReset, this, &NearColumn::reset),
        connect(model_, &QAbstractItemModel::layoutChanged, this, &NearColumn::reset),
        connect(model_, &QAbstractItemModel::rowsMoved, this, &NearColumn::reset),
    };
  }
  reset();
  Q_EMIT modelChanged();
}

void NearColumn::setDelegate(QQmlComponent *delegate) {
  if (delegate == delegate_) return;
  delegate_ = delegate;
  reset();
  Q_EMIT delegateChanged();
}

void NearColumn::setRowHeight(double height) {
  if (height == rowHeight_) return;
  rowHeight_ = height;
  places_.estimateWith(height);
  polish();
  Q_EMIT rowHeightChanged();
}

int NearColumn::madeCount() const { return int(madeRows_.size()); }

QQuickItem *NearColumn::itemAt(int row) const {
  return row >= 0 && size_t(row) < items_.size() ? items_[size_t(row)] : nullptr;
}

void NearColumn::reset() {
  for (const int row : std::vector<int>(madeRows_.begin(), madeRows_.end())) release(row);
  items_.clear();
  places_.clear();
  widest_ = 0;
  filled_ = false;
  growing_ = false;
  roles_ = model_ ? model_->roleNames() : QHash<int, QByteArray>{};
  const int rows = model_ ? model_->rowCount() : 0;
  items_.resize(size_t(rows), nullptr);
  places_.insert(0, rows);
  polish();
}

void NearColumn::onInserted(const QModelIndex &parent, int first, int last) {
  if (parent.isValid()) return;
  const int count = last - first + 1;
  items_.insert(items_.begin() + first, size_t(count), nullptr);
  places_.insert(first, count);
  shiftMade(first, count);
  if (filled_ && last == int(items_.size()) - 1) growing_ = true;
  polish();
}

void NearColumn::onRemoved(const QModelIndex &parent, int first, int last) {
  if (parent.isValid()) return;
  for (int row = first; row <= last; ++row) release(row);
  items_.erase(items_.begin() + first, items_.begin() + last + 1);
  places_.remove(first, last - first + 1);
  shiftMade(last + 1, first - last - 1);
  polish();
}

void NearColumn::shiftMade(int from, int by) {
  std::vector<int> moved(madeRows_.lower_bound(from), madeRows_.end());
  madeRows_.erase(madeRows_.lower_bound(from), madeRows_.end());
  // The rows after a change keep their items under their new index.
  for (const int row : moved) {
    madeRows_.insert(row + by);
    items_[size_t(row + by)]->setProperty("index", row + by);
  }
}

void NearColumn::onChanged(const QModelIndex &from, const QModelIndex &to, const QList<int> &roles) {
  for (int row = from.row(); row <= to.row() && row < int(items_.size()); ++row)
    if (QQuickItem *item = items_[size_t(row)]) setRoles(item, row, roles);
}

void NearColumn::setRoles(QQuickItem *item, int row, const QList<int> &roles) const {
  const QModelIndex index = model_->index(row, 0);
  for (auto role = roles_.cbegin(); role != roles_.cend(); ++role) {
    if (!roles.isEmpty() && !roles.contains(role.key())) continue;
    if (const int at = item->metaObject()->indexOfProperty(role.value().constData()); at >= 0)
      item->setProperty(role.value().constData(), roleValue(item->metaObject()->property(at), index, role.key()));
  }
}

// A role a row does not have reads as the property's empty value, as a
// view's required property would.
QVariant NearColumn::roleValue(const QMetaProperty &property, const QModelIndex &index, int role) const {
  QVariant value = model_->data(index, role);
  if (!value.isValid() && property.metaType() != QMetaType::fromType<QVariant>()) return QVariant(property.metaType());
  return value;
}

QQuickItem *NearColumn::make(int row) {
  QQmlContext *context = delegate_->creationContext();
  if (!context) context = qmlContext(this);
  QObject *object = delegate_->beginCreate(context);
  auto *item = qobject_cast<QQuickItem *>(object);
  if (!item) {
    if (object) {
      delegate_->completeCreate();
      delete object;
    }
    qWarning() << "NearColumn: the delegate is not an item" << delegate_->errorString();
    return nullptr;
  }
  // Only the roles the delegate declares: any other would be an error.
  QVariantMap initial{{QStringLiteral("index"), row}};
  const QModelIndex index = model_->index(row, 0);
  for (auto role = roles_.cbegin(); role != roles_.cend(); ++role)
    if (const int at = item->metaObject()->indexOfProperty(role.value().constData()); at >= 0)
      initial.insert(QString::fromUtf8(role.value()), roleValue(item->metaObject()->property(at), index, role.key()));
  if (item->metaObject()->indexOfProperty("index") < 0) initial.remove(QStringLiteral("index"));
  delegate_->setInitialProperties(item, initial);
  QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
  item->setParent(this);
  item->setParentItem(shelf_);
  // In place before it completes, so a column inside it finds its band.
  item->setY(places_.top(row) - shelf_->y());
  delegate_->completeCreate();
  connect(item, &QQuickItem::heightChanged, this, &QQuickItem::polish);
  connect(item, &QQuickItem::implicitWidthChanged, this, &QQuickItem::polish);
  madeRows_.insert(row);
  return item;
}

void NearColumn::release(int row) {
  QQuickItem *&item = items_[size_t(row)];
  if (!item) return;
  disconnect(item, nullptr, this, nullptr);
  item->setVisible(false);
  item->setParentItem(nullptr);
  item->deleteLater();
  item = nullptr;
  madeRows_.erase(row);
}

bool NearColumn::holdsFocus(QQuickItem *item) const {
  const QQuickWindow *shown = window();
  for (QQuickItem *at = shown ? shown->activeFocusItem() : nullptr; at; at = at->parentItem())
    if (at == item) return true;
  return false;
}

view::Band NearColumn::band() const {
  const QQuickWindow *shown = window();
  if (!shown || shown->height() <= 0) return {};
  const QRectF rect = mapRectFromScene(QRectF(0, 0, shown->width(), shown->height()));
  return {rect.top(), rect.bottom()};
}

void NearColumn::placeRows() {
  if (placing_ || !model_ || !delegate_) return;
  placing_ = true;
  ++placingNow;
  const int madeBefore = madeCount();
  const view::Band shown = band();
  const bool placed = shown.bottom > shown.top;
  const double reach = placed ? window()->height() : 0;

  // The first made row the window shows, or the first below it when it
  // shows none (rows near it are made a few at a time): it stays where it
  // is on screen, and the rows made above it move instead.
  int anchor = -1;
  double anchorY = 0;
  if (placed && shown.top > 0) {
    const qsizetype first = places_.overlapping(shown.top, shown.bottom).first;
    for (auto row = madeRows_.lower_bound(int(first)); row != madeRows_.end() && anchor < 0; ++row)
      if (QQuickItem *item = items_[size_t(*row)]; shelf_->y() + item->y() + item->height() > shown.top) {
        anchor = *row;
        anchorY = shelf_->y() + item->y();
      }
  }

  for (const int row : madeRows_) places_.measure(row, items_[size_t(row)]->height());
  if (placed) {
    // What the window shows is made in this frame. Made rows find their
    // heights at once, which moves the rows after them: a few rounds
    // settle what shows; the next frame does the rest.
    for (int round = 0; round < 4; ++round) {
      const auto [first, last] = places_.overlapping(shown.top, shown.bottom);
      bool grew = false;
      for (int row = int(first); row < int(last); ++row) {
        if (items_[size_t(row)]) continue;
        if (!makeAt(row)) break;
        grew = true;
      }
      if (!grew) break;
    }
    // Then the rows near it, nearest first: for as long as the frame's time
    // for them lasts in a column that grew at its end since it was first
    // placed (an answer streaming), else all of them at once. A column just
    // made or beside the window has its height at once, and a finished one
    // (a stored answer opened) settles in the frame that shows it, so a
    // list following its end is not pushed away over the frames after.
    const bool spread = growing_ && shown.bottom > 0 && shown.top < places_.total();
    bool behind = false;
    for (int row = nearestUnmade(shown, reach); row >= 0; row = nearestUnmade(shown, reach)) {
      if (spread && aheadSpentNs >= kAheadNs) {
        behind = true;
        break;
      }
      QElapsedTimer making;
      making.start();
      const bool made = makeAt(row);
      spentAhead(making.nsecsElapsed());
      if (!made) break;
    }
    for (const int row : std::vector<int>(madeRows_.begin(), madeRows_.end())) {
      const double top = places_.top(row);
      if (!view::rowDrawn(true, top, top + places_.height(row), shown, reach) && !holdsFocus(items_[size_t(row)]))
        release(row);
    }
    if (behind) window()->update();
    filled_ = true;
  }
  const double origin = madeRows_.empty() ? 0 : places_.top(*madeRows_.begin());
  shelf_->setY(origin);
  for (const int row : madeRows_) {
    items_[size_t(row)]->setY(places_.top(row) - origin);
    widest_ = std::max(widest_, items_[size_t(row)]->implicitWidth());
  }
  setImplicitHeight(places_.total());
  setImplicitWidth(widest_);

  if (anchor >= 0 && items_[size_t(anchor)]) {
    const double moved = shelf_->y() + items_[size_t(anchor)]->y() - anchorY;
    QQuickItem *flick = parentItem();
    while (flick && !flick->inherits("QQuickFlickable")) flick = flick->parentItem();
    if (flick && moved != 0) flick->setProperty("contentY", flick->property("contentY").toDouble() + moved);
  }
  placing_ = false;
  --placingNow;
  if (madeCount() != madeBefore) Q_EMIT madeCountChanged();
}

bool NearColumn::makeAt(int row) {
  QQuickItem *item = make(row);
  if (!item) return false;
  items_[size_t(row)] = item;
  places_.measure(row, item->height());
  return true;
}

// The row not made nearest to the shown band within reach of it, or -1.
int NearColumn::nearestUnmade(const view::Band &shown, double reach) const {
  const auto [first, last] = places_.overlapping(shown.top, shown.bottom);
  const auto [from, to] = places_.overlapping(shown.top - reach, shown.bottom + reach);
  int below = int(last);
  while (below < int(to) && items_[size_t(below)]) ++below;
  int above = int(first) - 1;
  while (above >= int(from) && items_[size_t(above)]) --above;
  const bool hasBelow = below < int(to);
  const bool hasAbove = above >= int(from);
  if (!hasBelow || !hasAbove) return hasBelow ? below : hasAbove ? above : -1;
  const double downBy = places_.top(below) - shown.bottom;
  const double upBy = shown.top - (places_.top(above) + places_.height(above));
  return downBy <= upBy ? below : above;
}

void NearColumn::updatePolish() { placeRows(); }

void NearColumn::componentComplete() {
  QQuickItem::componentComplete();
  // Made in a row of another column, as that one makes its rows for a
  // frame: the polish of this frame is over, so its rows come now, and the
  // row that holds it has its height at once.
  if (window() && placingNow > 0) placeRows();
}

void NearColumn::geometryChange(const QRectF &next, const QRectF &old) {
  QQuickItem::geometryChange(next, old);
  // Rows take their width from their parent's.
  shelf_->setWidth(next.width());
  if (next.width() != old.width()) polish();
}

void NearColumn::itemChange(ItemChange change, const ItemChangeData &data) {
  QQuickItem::itemChange(change, data);
  if (change == ItemSceneChange) follow(data.window);
}

void NearColumn::follow(QQuickWindow *window) {
  disconnect(frame_);
  // After the items are polished and before the scene is synchronised, so
  // rows a scroll brings near are made in the very frame that moved them.
  if (window) frame_ = connect(window, &QQuickWindow::afterAnimating, this, &NearColumn::placeRows);
  polish();
}

}  // namespace q7::ui
