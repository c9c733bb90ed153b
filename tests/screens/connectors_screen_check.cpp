// The connectors and hooks pages in a real window over a booted runtime,
// the chat's model a scripted server: a server killed in the middle of a
// call, a save with an empty command, and a press on a tile's switch.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <functional>

#include "core/view/hook_editor.h"
#include "providers/chat_provider.h"
#include "providers/connectors_page_state.h"
#include "providers/qml_registration.h"
#include "providers/settings_provider.h"
#include "screen.h"
#include "services/runtime/q7_runtime.h"
#include "services/runtime/runtime_chat_host.h"
#include "support/booted_chat_fixture.h"
#include "support/outside_programs.h"
#include "support/paths.h"
#include "support/runtime_fixture.h"
#include "support/wait.h"

namespace q7::test {
namespace {

using namespace Qt::StringLiterals;

// Every item of that name under root, in the order they are drawn: the
// tiles of a list are delegates without an object parent.
void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &found) {
  if (!item) return;
  if (item->objectName() == name && item->isVisible()) found.append(item);
  for (QQuickItem *child : item->childItems()) collect(child, name, found);
}

QList<QQuickItem *> itemsNamed(QQuickView &view, const QString &name) {
  QList<QQuickItem *> found;
  collect(view.contentItem(), name, found);
  return found;
}

QString textOf(QQuickItem *item) { return item ? item->property("text").toString() : QString(); }

// The wire names of the tools a request to the model offered.
QStringList offeredTools(const RecordedRequest &request) {
  QStringList names;
  const std::optional<Json> body = parseJson(QByteArrayView(request.body));
  if (!body) return names;
  for (const Json &tool : body->value("tools", Json::array()))
    names << fromStd(tool.value("function", Json::object()).value("name", std::string()));
  return names;
}

class ConnectorsScreen : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { registerStateQmlTypes(); }

  void SetUp() override {
    fixture_.options.platform = platformWithoutDraftServer();
    rt = fixture_.boot();
    fixture_.useModelAt(server.url(u"/v1"_s));
    chat = std::make_unique<ChatProvider>(rt, std::make_shared<RuntimeChatHost>(rt), rt->messageStore(),
                                          rt->conversationStore());
    settings = std::make_unique<SettingsProvider>(rt->secureStore(), rt->settings());
    settings->setSessionControl(chat.get());
  }
  void TearDown() override {
    settings.reset();
    chat->dispose();
    chat.reset();
  }

  std::unique_ptr<Screen> show(const QString &page, const QString &mode = u"light"_s) {
    return showPage(page, mode,
                    {{u"settings"_s, QVariant::fromValue<QObject *>(settings.get())},
                     {u"chat"_s, QVariant::fromValue<QObject *>(chat.get())}});
  }

  // A press and release at the item's centre, or at a point of it.
  static void click(QQuickView &view, QQuickItem *item, std::optional<QPointF> at = std::nullopt) {
    ASSERT_TRUE(item);
    const QPointF local = at.value_or(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&view, Qt::LeftButton, {}, item->mapToScene(local).toPoint());
  }

  // The tile's item of that name, by the server's name in the tile.
  static QQuickItem *tilePart(QQuickView &view, const QString &server, const QString &part) {
    const QList<QQuickItem *> names = itemsNamed(view, u"tileName"_s);
    const QList<QQuickItem *> parts = itemsNamed(view, part);
    for (qsizetype i = 0; i < names.size() && i < parts.size(); ++i)
      if (textOf(names[i]) == server) return parts[i];
    return nullptr;
  }

  static QString summaryOf(QQuickView &view) { return textOf(itemsNamed(view, u"connectorsSummary"_s).value(0)); }

  // The fake server with a tool that never answers; marks names the folder
  // where it writes its process id and says when that tool was called.
  static McpServerConfig heldServer(const QString &id, const QString &name, const QString &marks = {}) {
    QStringList args{fixturePath(u"mcp/fake_server.py"_s), u"held"_s};
    if (!marks.isEmpty()) args << marks;
    return McpServerConfig{id, name, outsideProgram(u"python3"_s), args, true};
  }

  ScriptedHttpServer server;
  TestRuntime fixture_;
  std::shared_ptr<Q7Runtime> rt;
  std::unique_ptr<ChatProvider> chat;
  std::unique_ptr<SettingsProvider> settings;
};

// The model calls a tool of "errs"; its server is killed while the call
// waits. The tile, the count and the open sheet say so as it happens, and the
// model's next request offers the tools of the server still there and none of
// the dead one's.
TEST_F(ConnectorsScreen, AServerKilledMidCallIsShownGoneAndItsToolsLeaveTheModel) {
  QTemporaryDir marks;
  ASSERT_TRUE(marks.isValid());
  await(settings->setMcpServersAsync({heldServer(u"e"_s, u"errs"_s, marks.path()), heldServer(u"o"_s, u"others"_s)}));
  ASSERT_EQ(rt->mcpConnections().size(), 2) << rt->mcpErrors().value(u"errs"_s).toStdString();

  auto screen = show(u"connectors"_s);
  QQuickView &view = screen->view();
  ASSERT_TRUE(pumpUntil([&] { return summaryOf(view) == u"已连上 2 / 2 台"_s; })) << summaryOf(view).toStdString();
  EXPECT_EQ(textOf(tilePart(view, u"errs"_s, u"tileStatus"_s)), u"已连上 · 2 个工具"_s);

  // The sheet of errs, open before anything happens.
  click(view, tilePart(view, u"errs"_s, u"tileName"_s));
  QObject *sheet = screen->root()->findChild<QObject *>(u"detailSheet"_s);
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(pumpUntil([&] { return sheet->property("opened").toBool(); }));
  EXPECT_TRUE(itemsNamed(view, u"detailError"_s).isEmpty());
  QTest::qWait(300);
  screen->grab(u"connectors-sheet-before-kill"_s);

  server.enqueue(toolCallAnswer(u"mcp_errs_hold"_s, Json::object()));
  server.enqueue(chatAnswer({chatText(u"errs 不在了，我换个办法。"_s)}));
  QCoro::Task<> sending = chat->sendAsync(u"调一下 errs"_s);
  const QString called = QDir(marks.path()).filePath(u"called"_s);
  ASSERT_TRUE(waitFor([&] { return QFile::exists(called); })) << "the call never reached the server";

  QFile pidFile(QDir(marks.path()).filePath(u"pid"_s));
  ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
  const qint64 pid = pidFile.readAll().trimmed().toLongLong();
  ASSERT_GT(pid, 1);
  QElapsedTimer sinceKill;
  sinceKill.start();
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);

  // No refresh: the page follows the runtime.
  ASSERT_TRUE(pumpUntil([&] {
    return summaryOf(view) == u"已连上 1 / 2 台"_s && textOf(tilePart(view, u"errs"_s, u"tileStatus"_s)) == u"没连上"_s;
  })) << summaryOf(view).toStdString();
  const qint64 shownAfterMs = sinceKill.elapsed();
  RecordProperty("shown_after_kill_ms", static_cast<int>(shownAfterMs));
  std::printf("the page said so %lld ms after the kill\n", static_cast<long long>(shownAfterMs));
  EXPECT_EQ(textOf(tilePart(view, u"others"_s, u"tileStatus"_s)), u"已连上 · 2 个工具"_s);

  // The sheet opened before follows: the reason in the server's words.
  ASSERT_TRUE(pumpUntil([&] { return !itemsNamed(view, u"detailError"_s).isEmpty(); }));
  const QString reason = textOf(itemsNamed(view, u"detailError"_s).value(0));
  EXPECT_TRUE(reason.startsWith(u"errs 已经退出了（"_s)) << reason.toStdString();
  EXPECT_TRUE(reason.contains(u"holding call"_s)) << reason.toStdString();
  QTest::qWait(300);
  screen->grab(u"connectors-sheet-after-kill"_s);

  await(std::move(sending), kLongWait);
  ASSERT_EQ(server.requestCount(), 2);
  const QStringList before = offeredTools(server.requests()[0]);
  const QStringList after = offeredTools(server.requests()[1]);
  EXPECT_TRUE(before.contains(u"mcp_errs_hold"_s)) << before.join(u' ').toStdString();
  EXPECT_TRUE(before.contains(u"mcp_others_hold"_s));
  EXPECT_FALSE(after.contains(u"mcp_errs_hold"_s)) << after.join(u' ').toStdString();
  EXPECT_FALSE(after.contains(u"mcp_errs_echo"_s));
  EXPECT_TRUE(after.contains(u"mcp_others_echo"_s)) << after.join(u' ').toStdString();
  EXPECT_TRUE(QString::fromUtf8(server.requests()[1].body).contains(u"errs 在调用工具时退出了"_s));

  // A later run, in the same session: still not offered.
  server.enqueue(chatAnswer({chatText(u"好。"_s)}));
  await(chat->sendAsync(u"再来"_s), kLongWait);
  ASSERT_EQ(server.requestCount(), 3);
  EXPECT_FALSE(offeredTools(server.requests()[2]).contains(u"mcp_errs_echo"_s));

  QMetaObject::invokeMethod(sheet, "close");
  QTest::qWait(300);
  screen->grab(u"connectors-after-kill"_s);
}

// 保存 with an empty command, in the hook editor and in the connector's edit
// dialog: the dialog stays, the field says why, and nothing is stored.
TEST_F(ConnectorsScreen, SavingAnEmptyCommandSaysWhyAndStoresNothing) {
  {
    auto screen = show(u"hooks"_s);
    QQuickView &view = screen->view();
    click(view, itemsNamed(view, u"addHookButton"_s).value(0));
    QObject *editor = screen->root()->findChild<QObject *>(u"hookEditor"_s);
    ASSERT_TRUE(editor);
    ASSERT_TRUE(pumpUntil([&] { return editor->property("opened").toBool(); }));
    QQuickItem *dialog = editor->property("contentItem").value<QQuickItem *>()->parentItem();
    QQuickItem *name = findItem(dialog, u"hookName"_s);
    QQuickItem *command = findItem(dialog, u"hookCommand"_s);
    ASSERT_TRUE(name && command);
    name->setProperty("text", u"压缩"_s);
    command->setProperty("text", u"   "_s);
    click(view, findItem(dialog, u"confirmButton"_s));
    QQuickItem *hint = findItem(dialog, u"commandHint"_s);
    ASSERT_TRUE(hint);
    ASSERT_TRUE(pumpUntil([&] { return hint->isVisible(); }));
    EXPECT_EQ(textOf(hint), QString::fromUtf16(view::kHookCommandMissing));
    EXPECT_TRUE(command->property("error").toBool());
    EXPECT_TRUE(editor->property("opened").toBool());
    QTest::qWait(300);
    screen->grab(u"hooks-empty-command"_s);
    EXPECT_TRUE(settings->toolHooks().isEmpty());
    EXPECT_TRUE(rt->settings()->toolHooks().isEmpty());
    // Typing takes the hint away.
    command->forceActiveFocus();
    QTest::keyClick(&view, Qt::Key_P);
    EXPECT_TRUE(pumpUntil([&] { return !hint->isVisible(); }));
  }
  {
    await(settings->setMcpServersAsync({McpServerConfig{u"b"_s, u"坏的"_s, u"q7-no-such-server"_s, {u"x"_s}, true}}));
    auto screen = show(u"connectors"_s);
    QQuickView &view = screen->view();
    QObject *edit = screen->root()->findChild<QObject *>(u"editDialog"_s);
    ASSERT_TRUE(edit);
    // As the sheet's 编辑 opens it.
    QMetaObject::invokeMethod(edit, "openFor", Q_ARG(QVariant, u"b"_s));
    ASSERT_TRUE(pumpUntil([&] { return edit->property("opened").toBool(); }));
    QQuickItem *dialog = edit->property("contentItem").value<QQuickItem *>()->parentItem();
    QQuickItem *command = findItem(dialog, u"editCommand"_s);
    ASSERT_TRUE(command);
    EXPECT_EQ(textOf(command), u"q7-no-such-server"_s);
    command->setProperty("text", QString());
    click(view, findItem(dialog, u"confirmButton"_s));
    QQuickItem *hint = findItem(dialog, u"commandHint"_s);
    ASSERT_TRUE(hint);
    ASSERT_TRUE(pumpUntil([&] { return hint->isVisible(); }));
    EXPECT_EQ(textOf(hint), QString::fromUtf16(ConnectorsPageState::kCommandMissing));
    EXPECT_TRUE(edit->property("opened").toBool());
    QTest::qWait(300);
    screen->grab(u"connectors-empty-command"_s);
    EXPECT_EQ(settings->mcpServers().value(0).command, u"q7-no-such-server"_s);
    EXPECT_EQ(rt->settings()->mcpServers().value(0).command, u"q7-no-such-server"_s);
  }
}

// A press on a tile's switch changes the setting and opens nothing; a press
// on the rest of the tile opens its sheet.
TEST_F(ConnectorsScreen, TheSwitchOnlySwitches) {
  await(settings->setMcpServersAsync({heldServer(u"o"_s, u"others"_s)}));
  auto screen = show(u"connectors"_s);
  QQuickView &view = screen->view();
  QObject *sheet = screen->root()->findChild<QObject *>(u"detailSheet"_s);
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(pumpUntil([&] { return summaryOf(view) == u"已连上 1 / 1 台"_s; })) << summaryOf(view).toStdString();

  QPointer<QQuickItem> toggle = tilePart(view, u"others"_s, u"connectorSwitch"_s);
  ASSERT_TRUE(toggle);
  bool sheetSeen = false;
  const auto watch = [&] {
    sheetSeen = sheetSeen || sheet->property("visible").toBool();
  };
  click(view, toggle);
  ASSERT_TRUE(pumpUntil([&] {
    watch();
    return !settings->mcpServers().value(0).enabled && summaryOf(view) == u"1 台都关掉了"_s &&
           textOf(tilePart(view, u"others"_s, u"tileStatus"_s)) == u"已关掉"_s;
  })) << summaryOf(view).toStdString();
  QTest::qWait(300);
  watch();
  EXPECT_FALSE(sheetSeen) << "the switch opened the sheet";
  screen->grab(u"connectors-switched-off"_s);

  click(view, tilePart(view, u"others"_s, u"tileName"_s));
  EXPECT_TRUE(pumpUntil([&] { return sheet->property("opened").toBool(); })) << "the tile opens no sheet";
  EXPECT_FALSE(settings->mcpServers().value(0).enabled);
}

}  // namespace
}  // namespace q7::test
