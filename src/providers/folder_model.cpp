/*
 * Lists one folder at a time for a view, reading on a pool thread and swapping the rows in as a
 * model reset. Opening, going up, going home and changing the name filter all end in list(), where
 * a generation counter lets the latest request win. Until a listing arrives, the previous folder
 * and its entries stay in place.
 */
#include "providers/folder_model.h"

#include <QDir>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include "core/util/detached.h"
#include "core/view/chat_formats.h"

namespace q7 {

using namespace Qt::StringLiterals;

FolderModel::FolderModel(QObject *parent) : QAbstractListModel(parent) {}

int FolderModel::rowCount(const QModelIndex &parent) const {
  // The list is flat, so no row has children.
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant FolderModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const view::FolderEntry &entry = entries_[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case nameRole: return entry.name;
    case pathRole: return entry.path;
    case folderRole: return entry.folder;
    case sizeRole: return entry.folder ? QString() : view::prettySize(entry.size);
    default: return {};
  }
}

QHash<int, QByteArray> FolderModel::roleNames() const {
  return {{nameRole, "name"}, {pathRole, "path"}, {folderRole, "folder"}, {sizeRole, "size"}};
}

// False before the first listing, when there is no folder yet; afterwards an empty parent marks
// the root.
bool FolderModel::atRoot() const { return !folder_.isEmpty() && view::parentFolder(folder_).isEmpty(); }

void FolderModel::setNameFilters(const QStringList &filters) {
  if (filters == nameFilters_) return;
  nameFilters_ = filters;
  // The old index may not exist in the new filters, so selection returns to the first one.
  filterIndex_ = 0;
  Q_EMIT changed();
  if (!folder_.isEmpty()) runDetached(list(folder_));
}

QStringList FolderModel::filterLabels() const {
  QStringList labels;
  for (const QString &filter : nameFilters_) labels << view::nameFilterLabel(filter);
  return labels;
}

// Labels keep the order of the filters, so an index into filterLabels() fits here. An index out of
// range is ignored.
void FolderModel::setFilterIndex(int index) {
  if (index == filterIndex_ || index < 0 || index >= nameFilters_.size()) return;
  filterIndex_ = index;
  Q_EMIT changed();
  if (!folder_.isEmpty()) runDetached(list(folder_));
}

// Takes a "file:" URL or a plain path. An empty one lists the current folder again, or the working
// directory if nothing has been listed.
void FolderModel::open(const QString &folder) {
  QString path = folder.startsWith(u"file:"_s) ? QUrl(folder).toLocalFile() : folder;
  if (path.isEmpty()) path = folder_.isEmpty() ? QDir::currentPath() : folder_;
  runDetached(list(path));
}

void FolderModel::up() {
  const QString above = view::parentFolder(folder_);
  if (!above.isEmpty()) runDetached(list(above));
}

void FolderModel::home() { runDetached(list(QDir::homePath())); }

QUrl FolderModel::urlAt(int row) const {
  if (row < 0 || row >= rowCount()) return {};
  return QUrl::fromLocalFile(entries_[static_cast<size_t>(row)].path);
}

QString FolderModel::pathAt(int row) const {
  return row >= 0 && row < rowCount() ? entries_[static_cast<size_t>(row)].path : QString();
}

bool FolderModel::isFolderAt(int row) const {
  return row >= 0 && row < rowCount() && entries_[static_cast<size_t>(row)].folder;
}

// The folder is taken by value because the coroutine may outlive the caller's string.
QCoro::Task<> FolderModel::list(QString folder) {
  const quint64 generation = ++generation_;
  loading_ = true;
  Q_EMIT changed();
  // With no filters set, value() returns an empty string instead of reading out of range.
  const QStringList patterns = view::namePatterns(nameFilters_.value(filterIndex_));
  QPointer<FolderModel> self(this);
  // The global pool's threads are made at the start: a listing needs no new
  // thread, which the user's process limit could refuse.
  QFuture<view::FolderListing> reading = QtConcurrent::run(view::listFolder, folder, patterns);
  view::FolderListing listing = co_await reading;
  // An overtaken listing leaves loading_ alone; the newer one clears it.
  if (!self || self->generation_ != generation) co_return;
  // Entries change only between the begin and end calls, so views drop their old indexes before
  // rows are read again. The folder is the one the listing reports, not the one requested.
  beginResetModel();
  entries_ = std::move(listing.entries);
  folder_ = listing.folder;
  error_ = listing.error;
  loading_ = false;
  endResetModel();
  Q_EMIT changed();
}

}  // namespace q7
