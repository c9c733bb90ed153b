#pragma once
// The file picker's folder (`widgets/FilePicker.qml`): the entries of one
// folder as a list model, read by `view::listFolder` on the shared worker
// pool, whose threads are all made at the start. So the picker lists even
// where no thread can be made any more (the user's process limit), and it
// costs nothing until it is first opened. A later folder or filter wins over
// a listing still under way; the model keeps the last folder it showed, where
// the next opening starts.
//
// Rows: name, path, folder (bool), size ("" for a folder, else as the file
// pane writes it). `nameFilters` are the desktop dialogs' "图片 (*.png …)"
// strings; `filterLabels` their labels for the choice between them.

#include <QAbstractListModel>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include "core/view/folder_listing.h"

namespace q7 {

class FolderModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString folder READ folder NOTIFY changed)
  Q_PROPERTY(bool atRoot READ atRoot NOTIFY changed)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  // Why the folder shows nothing; "" when it was read.
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(QStringList nameFilters READ nameFilters WRITE setNameFilters NOTIFY changed)
  Q_PROPERTY(QStringList filterLabels READ filterLabels NOTIFY changed)
  Q_PROPERTY(int filterIndex READ filterIndex WRITE setFilterIndex NOTIFY changed)

 public:
  enum Role { nameRole = Qt::UserRole + 1, pathRole, folderRole, sizeRole };

  explicit FolderModel(QObject *parent = nullptr);

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  QString folder() const { return folder_; }
  bool atRoot() const;
  bool loading() const { return loading_; }
  QString error() const { return error_; }
  QStringList nameFilters() const { return nameFilters_; }
  void setNameFilters(const QStringList &filters);
  QStringList filterLabels() const;
  int filterIndex() const { return filterIndex_; }
  void setFilterIndex(int index);

  // Lists the folder (a path or a file URL); "" lists the last folder shown,
  // or the working folder the first time.
  Q_INVOKABLE void open(const QString &folder = {});
  Q_INVOKABLE void up();
  Q_INVOKABLE void home();
  Q_INVOKABLE QUrl urlAt(int row) const;
  Q_INVOKABLE QString pathAt(int row) const;
  Q_INVOKABLE bool isFolderAt(int row) const;

 Q_SIGNALS:
  void changed();

 private:
  QCoro::Task<> list(QString folder);

  QString folder_;
  std::vector<view::FolderEntry> entries_;
  bool loading_ = false;
  QString error_;
  QStringList nameFilters_;
  int filterIndex_ = 0;
  quint64 generation_ = 0;
};

}  // namespace q7
