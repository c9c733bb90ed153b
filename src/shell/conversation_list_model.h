#pragma once
// The rows of a conversation list for QML: the chat state's conversations,
// searched, grouped by day (the sidebar) or flat (the conversations
// dialog), each with its label, time label and whether it is open.

#include <QAbstractListModel>
#include <QVariant>
#include <QtQml/qqml.h>

#include "core/models/conversation.h"
#include "core/view/conversation_list.h"

namespace q7::ui {

// A conversation as QML hands it over: a gadget or object with id, title,
// createdAt and updatedAt properties, or a map with those keys; times in
// milliseconds or as dates. Missing fields stay empty.
Conversation conversationFromVariant(const QVariant &value);

class ConversationListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  // The chat state's `conversations`: a list of conversations.
  Q_PROPERTY(QVariant source READ source WRITE setSource NOTIFY sourceChanged)
  Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
  Q_PROPERTY(QString activeId READ activeId WRITE setActiveId NOTIFY activeIdChanged)
  Q_PROPERTY(bool grouped READ grouped WRITE setGrouped NOTIFY groupedChanged)
  Q_PROPERTY(int count READ count NOTIFY rowsChanged)
  Q_PROPERTY(int conversationCount READ conversationCount NOTIFY rowsChanged)
  Q_PROPERTY(QString emptyText READ emptyText NOTIFY rowsChanged)

 public:
  enum Role {
    KindRole = Qt::UserRole + 1,
    LabelRole,
    ConversationIdRole,
    TitleRole,
    StoredTitleRole,
    TimeLabelRole,
    ActiveRole,
  };

  explicit ConversationListModel(QObject *parent = nullptr);

  QVariant source() const { return source_; }
  void setSource(const QVariant &source);
  QString query() const { return query_; }
  void setQuery(const QString &query);
  QString activeId() const { return activeId_; }
  void setActiveId(const QString &id);
  bool grouped() const { return grouped_; }
  void setGrouped(bool grouped);
  int count() const { return static_cast<int>(rows_.size()); }
  int conversationCount() const;
  QString emptyText() const;

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // Reads the clock's today again (a list left open past midnight).
  Q_INVOKABLE void refresh();

 Q_SIGNALS:
  void sourceChanged();
  void queryChanged();
  void activeIdChanged();
  void groupedChanged();
  void rowsChanged();

 private:
  void rebuild();

  QVariant source_;
  QList<Conversation> conversations_;
  QString query_;
  QString activeId_;
  bool grouped_ = true;
  QList<view::ConversationRow> rows_;
};

// Texts, filters and page look-up of the shell, for QML.
class ShellKit : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  Q_INVOKABLE QStringList filterModelIds(const QStringList &ids, const QString &filter) const {
    return view::filterModelIds(ids, filter);
  }
  Q_INVOKABLE QString modelPickerTitle(int count) const { return view::modelPickerTitle(count); }
  Q_INVOKABLE QString modelFetchFailureText(const QString &error) const { return view::modelFetchFailureText(error); }
  Q_INVOKABLE QString modelChipAccessibleName(const QString &model) const {
    return view::modelChipAccessibleName(model);
  }
  // The module's page file of that name ("ChatPage") as a URL, or "" while
  // no such page is built in.
  Q_INVOKABLE QString pageUrl(const QString &name) const;
  Q_INVOKABLE QString deleteConfirmText(const QString &title) const {
    return QStringLiteral("「") + title + QStringLiteral("」里的聊天记录会一起删掉，删了就找不回来。");
  }
};

}  // namespace q7::ui
