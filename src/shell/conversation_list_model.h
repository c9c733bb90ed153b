#pragma once
// The rows of a conversation list for QML: the chat state's conversations,
// searched, grouped by day (the sidebar) or flat (the conversations
// dialog), each with its label, time label and whether it is open.
//
// `src/shell/AppShell.qml` is the window's home (the application root loads
// it). It takes the chat and settings state objects as the properties `chat`
// and `settings` and hands them on.
//
// Tabs: `ChatPage`, `MemoryPage`, `SkillsPage`, `SettingsPage` in one
// `StackLayout`, only re-anchored when the window crosses 900 px (sidebar from
// 900, bottom bar below; the bottom bar is made only while the window is
// narrow). The chat page is made with the shell; the other tabs are made when
// first shown, so a start that stays on the chat makes only the chat
// (`page(index)` is null for a tab never shown). Once made, every tab is kept:
// the chat's draft, attachments and scroll position, the memory page's search
// and kind filter, an open skill detail survive every switch (`app_bench
// startEmptyAndVisitEveryTab` measures what the kept tabs cost at rest). The
// four tabs are declared one by one (`PageSlot`), never through a `Repeater`:
// the splash makes the shell asynchronously, and repeated delegates made that
// way could join the stack out of order, showing an empty tab. A page comes
// from `pageComponents` (name → Component; tests and the integrator), else from
// the module's `src/pages/<Name>.qml` (`ShellKit.pageUrl`), else a placeholder.
// On load the shell sets, where the page declares them: `chat` and `settings`
// (when unset), `openSettings` (a function that shows the settings tab: the
// chat page's way there) and, on the skills page, `root = true`. `go(index)`
// switches tabs; `page(index)` gives a page.
//
// `Q7Route.stack` is the shell's `Q7PageStack` (pushed pages cover the whole
// window, sidebar included); `TransientMessageHost` floats over all.
//
// `ConversationSidebar`: rows from `ConversationListModel` (C++, `source` = the
// chat's `conversations` as maps, gadgets or objects with `id`, `title`,
// `createdAt`, `updatedAt`; rows rebuilt only when the list really changed,
// since the chat state notifies for every streamed piece; `grouped` gives the
// day headers of `view::conversationRows`, which count calendar dates; a
// change reaches the view row by row, so a renamed or moved conversation
// leaves the other rows' delegates as they were). One
// action at a time (`busy`); continuations check `shown`, and `busy` always
// clears, because the sidebar lives on through a narrow spell. It calls the
// chat's `reloadConversations`, `openConversation`, `newConversation`,
// `renameConversation`, `deleteConversation` and reads `conversations`,
// `conversationId`; of the settings `fetchModels`, `modelsBusy`,
// `modelsFetched`, `models`, `modelsError`, `model`, `setModel` (which resets
// the session itself) and `setThemeMode`. Answers are awaited with `.then` only
// (a `QmlTask` or any thenable; a plain return counts as done).
//
// `ShellDialogs` (QML singleton): `askConversationName(context, title)`,
// `confirmDeleteConversation(context, title)`,
// `showConversationsDialog(context, chat)` and `pickModel(context, models,
// current)` return promises; dialogs are made from their files on first use
// (naming the types would make a cycle with the dialogs that use the singleton)
// and hang off `context` (a dialog's content item when called from a dialog).
// Texts and filters come from `core/view/conversation_list` through `ShellKit`.
//
// Tests: `tests/core/view/conversation_list_test.cpp` (day groups under
// Europe/Berlin across both 2025 changes, search, picker filter, texts),
// `tests/quick/tst_app_shell.qml` and `tst_conversation_dialogs.qml` over the
// fakes in `tests/quick/fakes` (thenables the test settles), `tests/shell` (the
// chip against the real `SettingsProvider` and a `ScriptedHttpServer`; the
// settings tab's model card through the same picker; the sidebar and the
// conversations dialog over a booted runtime whose SQLite file the sqlite3
// program fills and reads back), `tests/screens/shell_screen_check.cpp` (Xvfb).

#include <QVariant>
#include <QtQml/qqml.h>

#include "core/models/conversation.h"
#include "core/view/conversation_list.h"
#include "providers/keyed_list_model.h"

namespace q7::ui {

// A conversation as QML hands it over: a gadget or object with id, title,
// createdAt and updatedAt properties, or a map with those keys; times in
// milliseconds or as dates. Missing fields stay empty.
Conversation conversationFromVariant(const QVariant &value);

class ConversationListModel : public q7::KeyedListModel {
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
  void allRowsChanged();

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
