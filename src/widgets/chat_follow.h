#pragma once
// Keeps the chat's message list at its newest content while it follows:
// watches a ListView's scroll position and size, jumps to its end after
// growth, a resize or a send, and scrolls there for the jump button; says
// when older messages should come in above. What counts as "at the end"
// and "near the top" is view::ScrollFollow's.

#include <QObject>
#include <QPointer>
#include <QPropertyAnimation>
#include <QQuickItem>
#include <QtQml/qqml.h>

#include "core/view/chat_follow.h"

namespace q7::ui {

class ChatFollow : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The ListView to follow.
  Q_PROPERTY(QQuickItem *list READ list WRITE setList NOTIFY listChanged)
  Q_PROPERTY(bool sticky READ sticky NOTIFY stickyChanged)
  Q_PROPERTY(bool jumpShown READ jumpShown NOTIFY stickyChanged)

 public:
  explicit ChatFollow(QObject *parent = nullptr);

  QQuickItem *list() const { return list_; }
  void setList(QQuickItem *list);
  bool sticky() const { return follow_.sticky(); }
  bool jumpShown() const { return follow_.jumpShown(); }

  // A send: back to the end at once.
  Q_INVOKABLE void returnToEnd();
  // The jump button: back to following, scrolling to the end over 260 ms.
  Q_INVOKABLE void jumpToLatest();
  // Where the list stands now.
  view::ScrollSpan span() const;

 Q_SIGNALS:
  void listChanged();
  void stickyChanged();
  // The view came near the top of what it holds (again, or with other
  // content since the last time): the page asks for older messages.
  void olderWanted();

 private Q_SLOTS:
  void onScrolled();
  void onResized();

 private:
  bool byUser() const;
  void stopFlick();
  void followSoon();
  void jumpNow();
  void checkOlder();
  void askForOlder();

  QPointer<QQuickItem> list_;
  view::ScrollFollow follow_;
  bool followPending_ = false;
  // Growth came while the user was moving the list.
  bool followAfterMove_ = false;
  bool olderWanted_ = false;
  bool olderCheckPending_ = false;
  double olderAskedAt_ = -1;
  QPropertyAnimation animation_;
};

}  // namespace q7::ui
