// The program's window over a booted runtime and the scripted model, walked
// as a user walks a day's chat: a message, a command allowed and one refused
// at the approval dialog, a question answered, another conversation and
// back, an unattended run started from the chip and stopped from its banner,
// then the program shut down and started again over the same folder. What
// the window showed before the restart, what it shows after it and what the
// SQLite file holds must be the same conversation.

#include <gtest/gtest.h>

#include <QFile>
#include <QQuickItem>
#include <QRegularExpression>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "app/ui_engine.h"
#include "design/theme.h"
#include "providers/app_state.h"
#include "providers/chat_provider.h"
#include "providers/qml_registration.h"
#include "screen.h"
#include "support/booted_chat_fixture.h"
#include "support/paths.h"

namespace q7::test {
namespace {

using namespace Qt::StringLiterals;

class ChatWalk : public BootedChatTest<ChatProvider> {
 protected:
  static void SetUpTestSuite() { registerStateQmlTypes(); }

  void SetUp() override {
    BootedChatTest::SetUp();
    ASSERT_TRUE(scratch.isValid());
    open();
  }
  void TearDown() override {
    if (state) shutDown();
    close();
    BootedChatTest::TearDown();
  }
  // The desktop is the one under the test's own X server: an unattended run
  // needs one it can drive.
  void configure(PlatformFactories &factories) override {
    const PlatformFactories screen = platformWithoutDraftServer();
    factories = screen;
    std::shared_ptr<RecordingDesktopShell> recorder = shell;
    factories.desktopShell = [recorder] { return recorder; };
  }

  // The application page in a window, as the program shows it once booted.
  void open() {
    screenAppearance->set(false, false);
    ui::Theme::instance()->setMode(u"light"_s);
    state = std::make_unique<AppState>(runtime);
    AppState::install(state.get());
    view = std::make_unique<QQuickView>();
    ui::prepareEngine(*view->engine());
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->resize(1280, 820);
    view->setSource(QUrl(u"qrc:/qt/qml/Q7/shell/Q7App.qml"_s));
    ASSERT_EQ(view->status(), QQuickView::Ready) << view->errors().value(0).toString().toStdString();
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    view->requestActivate();
    ASSERT_TRUE(waitFor([&] { return !chat()->loading() && find(u"composerField"_s) != nullptr; }));
    QTest::qWait(300);
  }
  void close() {
    view.reset();
    AppState::install(nullptr);
    state.reset();
  }
  // The program's way out, with its window still up as the program's is:
  // the chat's writes stored, the runtime disposed, and what the window
  // started (a switch's settings write) settled before the window goes.
  void shutDown() {
    QCoro::Task<> ending = state->shutdownChat();
    await(std::move(ending));
    fixture.shutDown();
    QTest::qWait(200);
  }
  // Out, and a new start over the same data folder.
  void restart() {
    shutDown();
    close();
    reboot();
    open();
  }

  ChatProvider *chat() const { return state->chat(); }
  QQuickItem *find(const QString &name) const { return findItem(view->contentItem(), name); }
  void settle() { QTest::qWait(60); }
  void click(const QString &name) {
    QQuickItem *target = nullptr;
    ASSERT_TRUE(waitFor([&] {
      target = find(name);
      return target && target->isVisible() && target->isEnabled() && target->width() > 0;
    })) << name.toStdString();
    // A popup's content slides in; its place is read once it stands.
    QTest::qWait(250);
    target = find(name);
    ASSERT_TRUE(target) << name.toStdString();
    QTest::mouseClick(view.get(), Qt::LeftButton, {},
                      target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
    settle();
  }
  void type(const QString &text) {
    QQuickItem *field = find(u"composerField"_s);
    ASSERT_TRUE(field);
    field->forceActiveFocus();
    field->setProperty("text", text);
  }
  void say(const QString &text) {
    type(text);
    QTest::keyClick(view.get(), Qt::Key_Return);
    settle();
  }
  void untilIdle() {
    ASSERT_TRUE(waitFor([&] { return !chat()->busy(); }));
    settle();
  }
  void shot(const QString &name) {
    QTest::qWait(150);
    view->grabWindow().save(screenshotPath(u"chat-walk-"_s + name));
  }

  // The rows the message list shows, read through the roles its delegates
  // read: a user's words, an answer's text and each of its calls with how it
  // ended.
  QStringList shownRows() const {
    QAbstractItemModel *items = chat()->itemsModel();
    const QHash<int, QByteArray> roles = items->roleNames();
    const auto role = [&](const QByteArray &name) { return roles.key(name); };
    QStringList rows;
    for (int i = 0; i < items->rowCount(); ++i) {
      const QModelIndex at = items->index(i, 0);
      const QString kind = items->data(at, role("kind")).toString();
      if (kind != u"user"_s && kind != u"assistant"_s) continue;
      QString row = kind + u":"_s + items->data(at, role("text")).toString();
      for (const QVariant &trace : items->data(at, role("traces")).toList()) {
        const QVariantMap call = trace.toMap();
        row += u" ["_s + call.value(u"name"_s).toString() + u" "_s +
               (call.value(u"ok"_s).toBool() ? u"ok"_s : u"failed"_s) + u"]"_s;
      }
      rows << row;
    }
    return rows;
  }
  // The words of the same conversation as the SQLite file holds them: each
  // user message, and each answer's text (an answer that called tools is
  // stored as one message per turn, and shown as one row).
  QStringList storedTexts(const QString &conversationId) {
    QStringList rows;
    const QList<Json> messages =
        sqlRows(u"SELECT role, content FROM messages WHERE conversation_id = '"_s + conversationId +
                u"' AND role IN ('user', 'assistant') ORDER BY seq;"_s);
    for (const Json &message : messages) {
      const QString role = QString::fromStdString(message["role"].get<std::string>());
      const QString content = message["content"].is_string() ? QString::fromStdString(message["content"].get<std::string>()) : QString();
      if (role == u"assistant"_s && !rows.isEmpty() && rows.last().startsWith(u"assistant:"_s)) rows.last() += content;
      else rows << role + u":"_s + content;
    }
    return rows;
  }
  // The conversation the rows tell: one answer per request, its words and
  // its calls in order. A run's answer is one row while it runs and one row
  // per model turn when read back from the file; an answer row with neither
  // words nor calls is not drawn.
  static QStringList told(const QStringList &shown) {
    // "assistant:words [call ok]…" as its words and its calls.
    const auto split = [](const QString &row) {
      const qsizetype calls = row.indexOf(u" ["_s);
      return calls < 0 ? std::pair{row, QString()} : std::pair{row.left(calls), row.mid(calls)};
    };
    QStringList rows;
    for (const QString &row : shown) {
      if (row == u"assistant:"_s) continue;
      if (row.startsWith(u"assistant:"_s) && !rows.isEmpty() && rows.last().startsWith(u"assistant:"_s)) {
        const auto [before, beforeCalls] = split(rows.last());
        const auto [words, calls] = split(row);
        rows.last() = before + words.mid(10) + beforeCalls + calls;
      } else {
        rows << row;
      }
    }
    return rows;
  }
  // The rows' words alone.
  static QStringList words(const QStringList &shown) {
    QStringList rows;
    for (const QString &row : told(shown)) {
      QString text = row;
      text.remove(QRegularExpression(u" \\[[a-z_]+ (ok|failed)\\]"_s));
      rows << text;
    }
    return rows;
  }

  // Approval or refusal of the one pending command, through its dialog.
  void answerApproval(const char *button, const QString &shotName) {
    ASSERT_TRUE(waitFor([&] { return chat()->pendingApproval().pending && find(u"approvalPreview"_s); }));
    shot(shotName);
    click(QString::fromLatin1(button));
    ASSERT_TRUE(waitFor([&] { return !chat()->pendingApproval().pending; }));
  }

  QTemporaryDir scratch;
  std::unique_ptr<AppState> state;
  std::unique_ptr<QQuickView> view;
};

TEST_F(ChatWalk, ADaysChatSurvivesARestartAsShownAndStored) {
  // A message and its answer.
  server.enqueue(chatAnswer({chatText(u"你好，我在。"_s)}));
  say(u"你好"_s);
  untilIdle();
  shot(u"message"_s);

  // A command allowed: it runs.
  const QString allowed = scratch.filePath(u"allowed.txt"_s);
  const QString refused = scratch.filePath(u"refused.txt"_s);
  for (const QString &path : {allowed, refused}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  server.enqueue(toolCallAnswer(u"run_command"_s, Json{{"command", toStd(u"rm -f "_s + allowed)}}));
  server.enqueue(chatAnswer({chatText(u"删掉了。"_s)}));
  say(u"删掉 allowed.txt"_s);
  answerApproval("allowButton", u"approval"_s);
  untilIdle();
  EXPECT_FALSE(QFile::exists(allowed));

  // One refused: it does not run, and the model is told.
  server.enqueue(toolCallAnswer(u"run_command"_s, Json{{"command", toStd(u"rm -f "_s + refused)}}));
  server.enqueue(chatAnswer({chatText(u"好，不删了。"_s)}));
  say(u"删掉 refused.txt"_s);
  answerApproval("denyButton", u"refusal"_s);
  untilIdle();
  EXPECT_TRUE(QFile::exists(refused));
  shot(u"approvals"_s);

  // A question answered in its dialog.
  server.enqueue(toolCallAnswer(
      u"ask_user"_s,
      Json{{"question", "周报用哪种格式？"}, {"options", Json::array({{{"label", "Word"}}, {{"label", "PDF"}}})}}));
  server.enqueue(chatAnswer({chatText(u"那就做成 PDF。"_s)}));
  say(u"帮我写周报"_s);
  ASSERT_TRUE(waitFor([&] { return chat()->pendingQuestion().pending; }));
  shot(u"question"_s);
  // One choice of one: the choice is the answer.
  click(u"option-PDF"_s);
  ASSERT_TRUE(waitFor([&] { return !chat()->pendingQuestion().pending; }));
  untilIdle();
  const QString first = chat()->conversationId();
  const QStringList firstShown = shownRows();
  ASSERT_EQ(firstShown.size(), 8) << firstShown.join(u'\n').toStdString();
  EXPECT_TRUE(firstShown[3].contains(u"[run_command ok]"_s)) << firstShown[3].toStdString();
  EXPECT_TRUE(firstShown[5].contains(u"[run_command failed]"_s)) << firstShown[5].toStdString();
  EXPECT_TRUE(firstShown[7].contains(u"[ask_user ok]"_s)) << firstShown[7].toStdString();
  const QString toModel = QString::fromUtf8(server.requests().back().body);
  EXPECT_TRUE(toModel.contains(u"PDF"_s)) << "the answer reaches the model";

  // Another conversation, then back to the first through the sidebar.
  click(u"newConversation"_s);
  ASSERT_TRUE(waitFor([&] { return chat()->conversationId() != first && chat()->itemList().isEmpty(); }));
  server.enqueue(chatAnswer({chatText(u"另一件事，记下了。"_s)}));
  say(u"另一件事"_s);
  untilIdle();
  const QString second = chat()->conversationId();
  const QStringList secondShown = shownRows();
  shot(u"second"_s);
  click(u"tile:"_s + first);
  ASSERT_TRUE(waitFor([&] { return chat()->conversationId() == first && !chat()->loading(); }));
  settle();
  EXPECT_EQ(told(shownRows()), told(firstShown)) << "the first conversation comes back as it was";

  // An unattended run from the chip, stopped from its banner while its
  // model still thinks.
  ASSERT_TRUE(chat()->unattendedAvailable()) << "the test's X server is a desktop to drive";
  ScriptedResponse slow;
  slow.delay(60'000).header("Content-Type", "text/event-stream").event(chatText(u"在看桌面。"_s)).event("[DONE]");
  server.enqueue(slow);
  type(u"整理下载目录"_s);
  click(u"unattendedChip"_s);
  ASSERT_TRUE(waitFor([&] { return chat()->unattendedRun() != nullptr && find(u"unattendedBanner"_s); }));
  shot(u"unattended"_s);
  click(u"bannerStop"_s);
  ASSERT_TRUE(waitFor([&] { return chat()->unattendedRun() == nullptr && !chat()->busy(); }));
  ASSERT_TRUE(waitFor([&] {
    QQuickItem *banner = find(u"unattendedBanner"_s);
    return !banner || !banner->isVisible();
  })) << "the banner goes with the run";
  settle();
  const QStringList beforeRestart = shownRows();
  ASSERT_GT(beforeRestart.size(), firstShown.size()) << "the unattended run's goal is in the chat";
  shot(u"stopped"_s);

  // The program again, over the same folder: the open conversation and the
  // other one as they were shown, and as the file holds them.
  restart();
  ASSERT_TRUE(waitFor([&] { return chat()->conversationId() == first && !chat()->loading(); }));
  QTest::qWait(300);
  // The stopped run's report, a card when it stopped, comes back as the
  // run's last words rather than as a goal left unanswered.
  const QStringList afterRestart = told(shownRows());
  ASSERT_EQ(afterRestart.size(), told(beforeRestart).size() + 1) << afterRestart.join(u'\n').toStdString();
  EXPECT_EQ(afterRestart.mid(0, afterRestart.size() - 1), told(beforeRestart));
  EXPECT_TRUE(afterRestart.last().startsWith(u"assistant:"_s) && afterRestart.last().contains(u"你按了停"_s))
      << afterRestart.last().toStdString();
  shot(u"restarted"_s);
  EXPECT_EQ(storedTexts(first), words(afterRestart));
  // The refusal reached the file as the refused call's result.
  EXPECT_EQ(sql(u"SELECT count(*) FROM messages WHERE conversation_id = '"_s + first +
                u"' AND role = 'tool' AND tool_name = 'run_command' AND content LIKE '%拒绝%';"_s),
            u"1"_s);
  click(u"tile:"_s + second);
  ASSERT_TRUE(waitFor([&] { return chat()->conversationId() == second && !chat()->loading(); }));
  settle();
  EXPECT_EQ(told(shownRows()), told(secondShown));
  EXPECT_EQ(storedTexts(second), words(secondShown));
}

}  // namespace
}  // namespace q7::test
