// The sidebar and the conversations dialog over the real chat state: a
// booted runtime whose SQLite file the sqlite3 program fills and reads back.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include "app/ui_engine.h"
#include "providers/chat_provider.h"
#include "shell/conversation_list_model.h"
#include "find_item.h"
#include "support/runtime_fixture.h"
#include "support/wait.h"
#include "../services/storage/storage_test_support.h"
#include "services/runtime/runtime_chat_host.h"

namespace q7::ui {
namespace {

using namespace Qt::StringLiterals;
using test::await;

// A bound for "never": the sidebar and the store work beside whatever else
// the machine runs.
constexpr int kWaitMs = 60'000;

qint64 localNoon(int daysAgo) {
  return QDateTime(QDate::currentDate().addDays(-daysAgo), QTime(12, 0)).toMSecsSinceEpoch();
}

class ConversationsOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime = fixture.boot();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Written by another program, as an earlier run of the application
    // would have left them.
    sql(u"INSERT INTO conversations (id, title, created_at, updated_at) VALUES "
        "('c-today', '', %1, %1), ('c-yday', '周报', %2, %2), ('c-old', '爬虫调研', %3, %3);"_s
            .arg(now)
            .arg(localNoon(1))
            .arg(localNoon(10)));
    await(runtime->messageStore()->append({ChatMessage::user(u"上周的周报"_s)}, u"c-yday"_s));
    chat = std::make_unique<ChatProvider>(runtime, std::make_shared<RuntimeChatHost>(runtime),
                                          runtime->messageStore(), runtime->conversationStore());
    await(chat->loadAsync());

    prepareEngine(engine);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Q7\n"
                      "Item { id: root; width: 1000; height: 700; property alias sidebar: s;"
                      " ConversationSidebar { id: s; height: 700 }"
                      " function showConversations(chat) { ShellDialogs.showConversationsDialog(root, chat) } }",
                      QUrl(u"file:///conversations.qml"_s));
    root.reset(qobject_cast<QQuickItem *>(component.create()));
    ASSERT_TRUE(root) << component.errorString().toStdString();
    root->setParentItem(window.contentItem());
    window.resize(1000, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    sidebar = root->property("sidebar").value<QQuickItem *>();
  }
  void TearDown() override {
    root.reset();
    if (chat) chat->dispose();
    chat.reset();
    fixture.shutDown();
  }

  QString sql(const QString &query) { return test::sqliteValue(fixture.databasePath(), query); }
  QString storedTitle(const QString &id) {
    return sql(u"SELECT title FROM conversations WHERE id = '%1';"_s.arg(id));
  }
  QStringList storedIds() {
    return sql(u"SELECT id FROM conversations ORDER BY updated_at DESC, id DESC;"_s).split('\n', Qt::SkipEmptyParts);
  }

  template <typename T = QQuickItem>
  T *named(QObject *under, const QString &name) const {
    return test::findNamed<T>(under, name);
  }
  void click(QQuickItem *item) {
    ASSERT_TRUE(item);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
  }
  // Answers the name or delete dialog the way a user would.
  QObject *waitForDialog(const QString &name) {
    QObject *dialog = nullptr;
    const bool open = QTest::qWaitFor(
        [&] { return (dialog = root->findChild<QObject *>(name)) && dialog->property("opened").toBool(); }, kWaitMs);
    return open ? dialog : nullptr;
  }
  bool sidebarBusy() const { return sidebar->property("busy").toBool(); }
  // A property of a row, or nothing while the row is not made (the lists
  // remake rows when the file's list changes).
  QVariant rowProperty(QObject *under, const QString &name, const char *property) const {
    QObject *row = test::findNamed<QObject>(under, name);
    return row ? row->property(property) : QVariant();
  }

  // Sidebar rows as "header:label" and "id" entries, top to bottom.
  QStringList sidebarRows() const {
    auto *model = sidebar->findChild<ConversationListModel *>();
    QStringList rows;
    if (!model) return rows;
    for (int i = 0; i < model->rowCount(); ++i) {
      const QModelIndex index = model->index(i);
      rows << (model->data(index, ConversationListModel::KindRole).toString() == u"header"_s
                   ? u"header:"_s + model->data(index, ConversationListModel::LabelRole).toString()
                   : model->data(index, ConversationListModel::ConversationIdRole).toString());
    }
    return rows;
  }

  test::TestRuntime fixture;
  std::shared_ptr<Q7Runtime> runtime;
  std::unique_ptr<ChatProvider> chat;
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> root;
  QQuickItem *sidebar = nullptr;
};

TEST_F(ConversationsOnDisk, TheSidebarListsTheFileOpensOneAtATimeRenamesAndDeletes) {
  sidebar->setProperty("chat", QVariant::fromValue<QObject *>(chat.get()));
  QTRY_COMPARE_WITH_TIMEOUT(sidebarRows(), (QStringList{u"header:今天"_s, u"c-today"_s, u"header:昨天"_s, u"c-yday"_s,
                                                        u"header:更早"_s, u"c-old"_s}),
                            kWaitMs);
  EXPECT_EQ(chat->conversationId(), u"c-today"_s);
  QTRY_VERIFY_WITH_TIMEOUT(rowProperty(sidebar, u"tile:c-today"_s, "active").toBool(), kWaitMs);
  EXPECT_EQ(rowProperty(sidebar, u"tile:c-today"_s, "title").toString(), u"没起名"_s);

  // Two taps before the first open has answered: only the first opens.
  QSignalSpy went(sidebar, SIGNAL(go(int)));
  QMetaObject::invokeMethod(sidebar, "open", Q_ARG(QVariant, u"c-yday"_s));
  QMetaObject::invokeMethod(sidebar, "open", Q_ARG(QVariant, u"c-old"_s));
  EXPECT_TRUE(sidebarBusy());
  QTRY_VERIFY_WITH_TIMEOUT(!sidebarBusy(), kWaitMs);
  EXPECT_EQ(chat->conversationId(), u"c-yday"_s);
  EXPECT_EQ(went.count(), 1);
  ASSERT_EQ(chat->itemList().size(), 1);
  QTRY_VERIFY_WITH_TIMEOUT(rowProperty(sidebar, u"tile:c-yday"_s, "active").toBool(), kWaitMs);
  QTRY_COMPARE_WITH_TIMEOUT(runtime->settings()->lastConversationId(), u"c-yday"_s, kWaitMs);

  // Rename through the row menu's dialog: the stored title is trimmed; a
  // blank one changes nothing.
  const struct {
    QString typed, stored;
  } renames[] = {{u"  周报二期  "_s, u"周报二期"_s}, {u"   "_s, u"周报二期"_s}};
  for (const auto &c : renames) {
    SCOPED_TRACE(c.typed.toStdString());
    QMetaObject::invokeMethod(sidebar, "rename", Q_ARG(QVariant, u"c-yday"_s), Q_ARG(QVariant, storedTitle(u"c-yday"_s)));
    QObject *dialog = waitForDialog(u"conversationNameDialog"_s);
    ASSERT_TRUE(dialog);
    named<QObject>(dialog, u"nameField"_s)->setProperty("text", c.typed);
    // The chat state's rename runs as the sidebar's one action: busy, then
    // free again.
    QSignalSpy busy(sidebar, SIGNAL(busyChanged()));
    click(named(dialog->property("contentItem").value<QQuickItem *>(), u"confirm"_s));
    QTRY_VERIFY_WITH_TIMEOUT(busy.count() >= 2 && !sidebarBusy(), kWaitMs);
    EXPECT_EQ(storedTitle(u"c-yday"_s), c.stored);
  }
  QTRY_COMPARE_WITH_TIMEOUT(rowProperty(sidebar, u"tile:c-yday"_s, "title").toString(), u"周报二期"_s, kWaitMs);

  // Delete: "算了" keeps the row, "删掉" takes it out of the file and the list.
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes);
    QMetaObject::invokeMethod(sidebar, "remove", Q_ARG(QVariant, u"c-old"_s), Q_ARG(QVariant, u"爬虫调研"_s));
    QObject *dialog = waitForDialog(u"deleteConversationDialog"_s);
    ASSERT_TRUE(dialog);
    QMetaObject::invokeMethod(dialog, "finish", Q_ARG(QVariant, QVariant(yes)));
    QTRY_VERIFY_WITH_TIMEOUT(!root->findChild<QObject *>(u"deleteConversationDialog"_s), kWaitMs);
    if (yes) QTRY_COMPARE_WITH_TIMEOUT(storedIds().size(), 2, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!sidebarBusy(), kWaitMs);
  }
  EXPECT_EQ(storedIds(), (QStringList{u"c-today"_s, u"c-yday"_s}));
  QTRY_COMPARE_WITH_TIMEOUT(sidebarRows(),
                            (QStringList{u"header:今天"_s, u"c-today"_s, u"header:昨天"_s, u"c-yday"_s}), kWaitMs);
  EXPECT_EQ(chat->conversationId(), u"c-yday"_s);
}

TEST_F(ConversationsOnDisk, TheDialogDeletesTheOpenConversationStaysOpenThenStartsANewOne) {
  await(chat->openConversationAsync(u"c-yday"_s));
  QMetaObject::invokeMethod(root.get(), "showConversations", Q_ARG(QVariant, QVariant::fromValue<QObject *>(chat.get())));
  QObject *dialog = waitForDialog(u"conversationsDialog"_s);
  ASSERT_TRUE(dialog);
  QTRY_VERIFY_WITH_TIMEOUT(rowProperty(dialog, u"row:c-yday"_s, "active").toBool(), kWaitMs);

  QMetaObject::invokeMethod(dialog, "remove", Q_ARG(QVariant, u"c-yday"_s), Q_ARG(QVariant, u"周报"_s));
  QObject *confirm = waitForDialog(u"deleteConversationDialog"_s);
  ASSERT_TRUE(confirm);
  click(named(confirm->property("contentItem").value<QQuickItem *>(), u"confirm"_s));

  // The chat state opened a new conversation in place of the deleted one;
  // the dialog shows the file's new list with it marked.
  QTRY_VERIFY_WITH_TIMEOUT(chat->conversationId().startsWith(u"conv"_s), kWaitMs);
  const QString fresh = chat->conversationId();
  QTRY_VERIFY_WITH_TIMEOUT(rowProperty(dialog, u"row:"_s + fresh, "active").toBool(), kWaitMs);
  EXPECT_EQ(rowProperty(dialog, u"row:"_s + fresh, "title").toString(), u"新对话"_s);
  QTRY_VERIFY_WITH_TIMEOUT(!named<QObject>(dialog, u"row:c-yday"_s), kWaitMs);
  EXPECT_TRUE(dialog->property("opened").toBool());
  // The new row goes to the file through the chat's write queue, after the
  // list already shows it.
  QTRY_COMPARE_WITH_TIMEOUT(storedIds(), (QStringList{fresh, u"c-today"_s, u"c-old"_s}), kWaitMs);
  EXPECT_EQ(storedTitle(fresh), u"新对话"_s);
  EXPECT_EQ(sql(u"SELECT count(*) FROM messages WHERE conversation_id = 'c-yday';"_s), u"0"_s);

  // "新对话" starts another one and closes the dialog once it is open.
  click(named(dialog, u"newConversation"_s));
  QTRY_VERIFY_WITH_TIMEOUT(!root->findChild<QObject *>(u"conversationsDialog"_s), kWaitMs);
  EXPECT_NE(chat->conversationId(), fresh);
  QTRY_COMPARE_WITH_TIMEOUT(storedIds().size(), 4, kWaitMs);
  EXPECT_TRUE(storedIds().contains(chat->conversationId()));
}

}  // namespace
}  // namespace q7::ui
